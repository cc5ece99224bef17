import { mountPage } from "../mount";
import { ToasterPage } from "../../prototypes/toaster/ToasterPage";

mountPage(<ToasterPage />);
