import { useEffect, useState } from "react";
import { Loader2, X } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { onPageEvents } from "../shell/pageEvents";

// The controller is loaded on demand (the home page starts it); the banner only asks it.
const controller = () => import("./updateController");

type BannerState =
  | null
  | { kind: "downloading" }
  | { kind: "ready" }
  | { kind: "available"; version: string; how: string }
  | { kind: "failed"; message: string };

/**
 * A small pill at the bottom centre: the download, then the restart button; where the program
 * cannot replace itself, the new version and how to get it; a failed download until it is closed.
 * It is on every screen (sign-in and onboarding too), so a failure is seen wherever the user is.
 */
export function UpdateBanner() {
  const tr = useT();
  const [state, setState] = useState<BannerState>(null);
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    let alive = true;
    void controller()
      .then((m) => {
        if (!alive) return;
        const manual = m.manualUpdate();
        if (m.isUpdateStaged()) setState({ kind: "ready" });
        else if (m.isUpdateDownloading()) setState((s) => s ?? { kind: "downloading" });
        else if (manual) setState((s) => s ?? { kind: "available", ...manual });
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  useEffect(
    () =>
      onPageEvents({
        "update-downloading": () => setState((s) => (s?.kind === "ready" ? s : { kind: "downloading" })),
        "update-ready": () => setState({ kind: "ready" }),
        "update-available": (d) => setState((s) => (s?.kind === "ready" ? s : { kind: "available", ...d })),
        "update-failed": (d) => setState((s) => (s?.kind === "ready" ? s : { kind: "failed", message: d.message })),
      }),
    [],
  );

  if (!state) return null;
  const restart = async () => {
    setRestarting(true);
    try {
      await (await controller()).relaunchForUpdate();
    } catch {
      setRestarting(false);
    }
  };
  const dismiss = (
    <button
      type="button"
      aria-label={tr("chat.updateBanner.dismiss")}
      title={tr("chat.updateBanner.dismiss")}
      onClick={() => setState(null)}
      className="rounded-full p-0.5 text-muted-foreground hover:text-foreground"
    >
      <X size={14} />
    </button>
  );
  return (
    <div
      className="pointer-events-none fixed inset-x-0 bottom-4 z-[900] flex justify-center"
      data-testid="update-banner"
      data-kind={state.kind}
    >
      <div
        role={state.kind === "failed" ? "alert" : "status"}
        className="pointer-events-auto flex max-w-[min(40rem,calc(100vw-2rem))] items-center gap-3 rounded-full border border-border bg-white/95 px-4 py-1.5 text-xs text-foreground shadow-lg backdrop-blur"
      >
        {state.kind === "downloading" && (
          <>
            <Loader2 size={14} className="animate-spin" />
            <span>{tr("chat.updateBanner.downloading")}</span>
          </>
        )}
        {state.kind === "ready" && (
          <>
            <span>{tr("chat.updateBanner.ready")}</span>
            <button
              type="button"
              disabled={restarting}
              onClick={() => void restart()}
              className="rounded-full bg-foreground px-3 py-1 font-medium text-white disabled:opacity-60"
            >
              {restarting ? tr("chat.updateBanner.restarting") : tr("chat.updateBanner.restart")}
            </button>
          </>
        )}
        {state.kind === "available" && (
          <>
            <span>
              <strong className="font-medium">{tr("chat.updateBanner.available", { version: state.version })}</strong>{" "}
              <span data-testid="update-banner-how">{state.how}</span>
            </span>
            {dismiss}
          </>
        )}
        {state.kind === "failed" && (
          <>
            <span className="break-words">{tr("chat.updateBanner.failed", { msg: state.message.slice(0, 140) })}</span>
            {dismiss}
          </>
        )}
      </div>
    </div>
  );
}
