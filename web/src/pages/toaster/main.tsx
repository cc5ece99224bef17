import { mountPage } from "../mount";
import { ToasterPage } from "../../components/meeting/ToasterPage";

mountPage(<ToasterPage />);
