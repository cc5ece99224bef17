import { mountPage } from "../mount";
import { MeetingToastPage } from "../../meeting/MeetingToastPage";

mountPage(<MeetingToastPage />);
