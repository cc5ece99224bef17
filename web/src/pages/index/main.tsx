import { mountPage } from "../mount";
import { HomePage } from "../../app/HomePage";

mountPage(<HomePage />);
