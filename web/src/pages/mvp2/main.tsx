import { mountStatic } from "../mountStatic";
import { WorkingMemory } from "../../prototypes/mvp2/WorkingMemory";

mountStatic(<WorkingMemory />);
