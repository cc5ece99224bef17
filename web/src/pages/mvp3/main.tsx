import { mountStatic } from "../mountStatic";
import { Concept } from "../../prototypes/mvp3/Concept";

mountStatic(<Concept />);
