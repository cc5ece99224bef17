import { mountPage } from "../mount";
import { VorbereitenPage } from "../../meeting/VorbereitenPage";

mountPage(<VorbereitenPage />);
