import { mountPage } from "../mount";
import { RecordingPage } from "../../components/recording/RecordingPage";

mountPage(<RecordingPage />);
