import { useState } from "react";
import { useT } from "../i18n/I18nProvider";
import { updateTodoStatus } from "../todos/api";

type State = "idle" | "saving" | "done" | "error";

/** A to-do of an answer; a click marks it resolved on the server. */
export function TodoCheckbox({ id }: { id: string }) {
  const tr = useT();
  const [state, setState] = useState<State>("idle");
  const click = async () => {
    if (state !== "idle") return;
    setState("saving");
    setState((await updateTodoStatus(id, "resolved")) ? "done" : "error");
  };
  return (
    <input
      type="checkbox"
      checked={state === "done"}
      disabled={state === "done"}
      onChange={() => void click()}
      aria-label={tr("chat.todo.markDone", { id })}
      className={`mr-1.5 align-[-2px] ${state === "error" ? "outline outline-2 outline-red-500" : ""}`}
      data-todo-state={state}
    />
  );
}
