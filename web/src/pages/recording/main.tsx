import { mountPage } from "../mount";
import { RecordingPage } from "../../recording/RecordingPage";

mountPage(<RecordingPage />);
