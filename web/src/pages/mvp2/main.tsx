import { mountStatic } from "./mountStatic";
import { WorkingMemory } from "./WorkingMemory";

mountStatic(<WorkingMemory />);
