// When the product tour plays: once per installation, 1400 ms after the
// workspace appears in a wide window; in a loop for demonstrations ("?tour=1");
// again whenever "marlix:tastentour" asks for it.
import { useCallback, useEffect, useState } from "react";
import { STORAGE } from "../../lib/api/core";

export const TOUR_SEEN_KEY = STORAGE.tour;
export const TOUR_REPLAY_EVENT = "marlix:tastentour";
const FIRST_DELAY_MS = 1400;
const REPLAY_DELAY_MS = 60;

function seen(): boolean {
  try {
    return localStorage.getItem(TOUR_SEEN_KEY) !== null;
  } catch {
    return true; // storage that cannot be read means no tour
  }
}

function loopRequested(): boolean {
  try {
    return new URLSearchParams(window.location.search).get("tour") === "1";
  } catch {
    return false;
  }
}

export function markTourSeen(): void {
  try {
    localStorage.setItem(TOUR_SEEN_KEY, "1");
  } catch {
    /* storage unavailable */
  }
}

/** The tour's visibility and loop flag for the workspace; `narrow` windows never show it. */
export function useTourSchedule(narrow: boolean): { visible: boolean; loop: boolean; onDone: () => void } {
  const [visible, setVisible] = useState(false);
  const [loop, setLoop] = useState(false);

  useEffect(() => {
    if (narrow) return;
    const loopMode = loopRequested();
    if (!loopMode && seen()) return;
    const timer = setTimeout(() => {
      setLoop(loopMode);
      setVisible(true);
    }, FIRST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [narrow]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const replay = () => {
      setVisible(false);
      setLoop(false);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => setVisible(true), REPLAY_DELAY_MS);
    };
    window.addEventListener(TOUR_REPLAY_EVENT, replay);
    return () => {
      window.removeEventListener(TOUR_REPLAY_EVENT, replay);
      if (timer) clearTimeout(timer);
    };
  }, []);

  const onDone = useCallback(() => {
    setVisible(false);
    markTourSeen();
  }, []);

  return { visible: visible && !narrow, loop, onDone };
}
