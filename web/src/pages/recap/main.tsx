import { mountPage } from "../mount";
import { RecapPage } from "../../recap/RecapPage";

mountPage(<RecapPage />);
