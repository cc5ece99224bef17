import { mountStatic } from "../mvp2/mountStatic";
import { Concept } from "./Concept";

mountStatic(<Concept />);
