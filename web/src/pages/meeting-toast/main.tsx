import { mountPage } from "../mount";
import { MeetingToastPage } from "../../components/meeting/MeetingToastPage";

mountPage(<MeetingToastPage />);
