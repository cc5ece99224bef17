import { useEffect } from "react";
import { initAppLog } from "../lib/appLog";

/** Starts the log forwarding of this page; draws nothing. */
export function AppLogInit() {
  useEffect(() => {
    void initAppLog();
  }, []);
  return null;
}
