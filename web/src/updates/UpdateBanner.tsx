import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { onPageEvent } from "../shell/pageEvents";

// The controller is loaded on demand (the home page starts it); the banner only asks it.
const controller = () => import("./updateController");

type BannerState = null | "downloading" | "ready";

/** A small pill at the bottom centre: the download, then the restart button. */
export function UpdateBanner() {
  const tr = useT();
  const [state, setState] = useState<BannerState>(null);
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    let alive = true;
    void controller()
      .then((m) => {
        if (!alive) return;
        if (m.isUpdateStaged()) setState("ready");
        else if (m.isUpdateDownloading()) setState((s) => s ?? "downloading");
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    const offDownloading = onPageEvent("update-downloading", () =>
      setState((s) => (s === "ready" ? s : "downloading")),
    );
    const offReady = onPageEvent("update-ready", () => setState("ready"));
    return () => {
      offDownloading();
      offReady();
    };
  }, []);

  if (!state) return null;
  const restart = async () => {
    setRestarting(true);
    try {
      await (await controller()).relaunchForUpdate();
    } catch {
      setRestarting(false);
    }
  };
  return (
    <div
      className="pointer-events-none fixed inset-x-0 bottom-4 z-[900] flex justify-center"
      data-testid="update-banner"
    >
      <div className="pointer-events-auto flex items-center gap-3 rounded-full border border-border bg-white/95 px-4 py-1.5 text-xs text-foreground shadow-lg backdrop-blur">
        {state === "downloading" ? (
          <>
            <Loader2 size={14} className="animate-spin" />
            <span>{tr("chat.updateBanner.downloading")}</span>
          </>
        ) : (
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
      </div>
    </div>
  );
}
