import { useEffect, useRef, useState } from "react";
import { clearSession, getUserId, setUserId } from "../lib/api/core";
import { recClearUploadCredentials } from "../recording/native";
import { getOnboardingStatus } from "../onboarding/api";
import { Onboarding } from "../onboarding/Onboarding";
import { Workspace } from "../workspace/Workspace";

/** What the home page shows for a signed-in user, from the onboarding state. */
export type Route = "questions" | "waiting" | "workspace";

export function routeForOnboardingState(state: unknown): Route {
  if (state === "pending_sync") return "questions";
  if (typeof state === "string" && state !== "" && state !== "done" && state !== "failed") return "waiting";
  return "workspace";
}

/** The main window's page: onboarding for newcomers, else the workspace. */
export function HomePage() {
  const [mounted, setMounted] = useState(false);
  const [userId, setUser] = useState<string | null>(null);
  // The user id whose onboarding check has ended (answered, failed or timed out).
  // Until it matches the current user nothing of the workspace mounts.
  const [checkedFor, setCheckedFor] = useState<string | null>(null);
  const [questionsFor, setQuestionsFor] = useState<string | null>(null);
  const [waitingFor, setWaitingFor] = useState<string | null>(null);
  const updatesStarted = useRef(false);

  useEffect(() => {
    setUser(getUserId());
    setMounted(true);
  }, []);

  // Signed out (by the button, a refused session or a reload without a user): the native side
  // drops the upload credentials it holds, so nothing goes out with the former user's.
  useEffect(() => {
    if (mounted && !userId) void recClearUploadCredentials();
  }, [userId, mounted]);

  useEffect(() => {
    if (updatesStarted.current) return;
    updatesStarted.current = true;
    void import("../updates/updateController").then((m) => m.checkForUpdateOnStartup()).catch(() => {});
  }, []);

  useEffect(() => {
    if (!mounted) return;
    if (!userId) {
      setQuestionsFor(null);
      setWaitingFor(null);
      setCheckedFor(null);
      return;
    }
    let alive = true;
    const timer = setTimeout(() => alive && setCheckedFor(userId), 5000);
    getOnboardingStatus(userId)
      .then((s) => {
        if (!alive) return;
        const route = routeForOnboardingState(s?.onboarding_state);
        setQuestionsFor(route === "questions" ? userId : null);
        setWaitingFor(route === "waiting" ? userId : null);
      })
      .catch(() => {})
      .finally(() => {
        if (alive) setCheckedFor(userId);
      });
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [userId, mounted]);

  useEffect(() => {
    if (!userId) return;
    let stop: (() => void) | null = null;
    let cancelled = false;
    void import("../recap/notifications")
      .then((m) => m.startNotificationListener(userId))
      .then((s) => {
        if (cancelled) s();
        else stop = s;
      })
      .catch(() => {});
    return () => {
      cancelled = true;
      stop?.();
    };
  }, [userId]);

  const signedIn = (email: string) => {
    try {
      setUserId(email);
    } catch (e) {
      // The sign-in stored the user before; what is stored decides what is shown.
      console.warn("Benutzer nicht gespeichert:", e);
    }
    setUser(getUserId());
  };

  const blank = <div className="min-h-screen flex-1 bg-white dark:bg-black" data-testid="home-blank" />;
  if (!mounted) return blank;
  if (!userId) return <Onboarding onSubmit={signedIn} />;
  if (checkedFor !== userId) return blank;
  if (questionsFor === userId) {
    return (
      <Onboarding
        startPhase="questions"
        startQuestion={1}
        knownEmail={userId}
        onSubmit={(e) => {
          signedIn(e);
          setQuestionsFor(null);
        }}
      />
    );
  }
  if (waitingFor === userId) {
    return (
      <Onboarding
        startPhase="waiting"
        knownEmail={userId}
        onSubmit={(e) => {
          signedIn(e);
          setWaitingFor(null);
        }}
      />
    );
  }
  return (
    <Workspace
      email={userId}
      onSignOut={() => {
        clearSession();
        setUser(null);
      }}
    />
  );
}
