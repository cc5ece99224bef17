import { mountPage } from "../mount";
import { ViewerPage } from "../../preview/ViewerPage";

mountPage(<ViewerPage />);
