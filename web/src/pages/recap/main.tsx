import { mountPage } from "../mount";
import { RecapPage } from "../../components/recap/RecapPage";

mountPage(<RecapPage />);
