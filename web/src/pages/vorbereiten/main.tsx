import { mountPage } from "../mount";
import { VorbereitenPage } from "../../components/vorbereiten/VorbereitenPage";

mountPage(<VorbereitenPage />);
