import { mountPage } from "../mount";
import { PlaceholderPage } from "../../components/PlaceholderPage";

mountPage(<PlaceholderPage name="toaster" />);
