import { mountPage } from "../mount";
import { HomePage } from "../../components/HomePage";

mountPage(<HomePage />);
