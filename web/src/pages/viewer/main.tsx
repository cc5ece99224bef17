import { mountPage } from "../mount";
import { ViewerPage } from "./ViewerPage";

mountPage(<ViewerPage />);
