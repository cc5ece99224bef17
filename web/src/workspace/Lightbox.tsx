import { useEffect, useState } from "react";
import { Download, Minus, Plus, X } from "lucide-react";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";
import { useT } from "../i18n/I18nProvider";
import { openExternal } from "../lib/api/links";
import { isRemoteAddress } from "../lib/untrusted/remote";
import { RemoteFrame, remoteElementHtml } from "../lib/untrusted/RemoteFrame";

/** Opens the page-wide image lightbox; every image of the chat uses it. */
export function openLightbox(src: string, alt = "Bild"): void {
  if (!src) return;
  emitPageEvent("lightbox", { src, alt });
}

/** The file name a lightbox image is saved under. */
export function lightboxFileName(alt: string): string {
  const base = alt.replace(/[^\p{L}\p{N}_.-]+/gu, "_");
  return (base || "bild") + ".png";
}

const clampZoom = (z: number) => Math.round(Math.min(4, Math.max(0.5, z)) * 100) / 100;

export function Lightbox() {
  const tr = useT();
  const [image, setImage] = useState<{ src: string; alt: string } | null>(null);
  const [zoom, setZoom] = useState(1);

  useEffect(() => {
    return onPageEvent("lightbox", (detail) => {
      // Raised by scripts too: the detail is checked.
      const d = detail as { src?: unknown; alt?: unknown } | null;
      if (!d || typeof d.src !== "string" || !d.src) return;
      setImage({ src: d.src, alt: typeof d.alt === "string" ? d.alt : "Bild" });
      setZoom(1);
    });
  }, []);

  useEffect(() => {
    if (!image) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setImage(null);
      else if (e.key === "+" || e.key === "=") setZoom((z) => clampZoom(z + 0.25));
      else if (e.key === "-") setZoom((z) => clampZoom(z - 0.25));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [image]);

  if (!image) return null;
  const download = () => {
    // A remote image is not the page's to save (a download link to another origin navigates):
    // it opens outside, where it can be saved.
    if (isRemoteAddress(image.src)) return void openExternal(image.src);
    const a = document.createElement("a");
    a.href = image.src;
    a.download = lightboxFileName(image.alt);
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  const button =
    "inline-flex h-9 w-9 items-center justify-center rounded-full bg-white/10 text-white hover:bg-white/20 disabled:opacity-40";
  return (
    <div
      className="fixed inset-0 z-[70] flex flex-col items-center justify-center gap-4 bg-black/85"
      data-testid="lightbox"
      onClick={() => setImage(null)}
    >
      {isRemoteAddress(image.src) ? (
        // A remote image the user loaded: only a frame of its own may fetch it.
        <div
          className="w-[92vw] transition-transform"
          style={{ transform: `scale(${zoom})` }}
          onClick={(e) => e.stopPropagation()}
        >
          <RemoteFrame
            html={remoteElementHtml("img", {
              src: image.src,
              alt: image.alt,
              style: "display: block; margin: 0 auto; max-height: 82vh; max-width: 100%; object-fit: contain",
            })}
          />
        </div>
      ) : (
        <img
          src={image.src}
          alt={image.alt}
          className="max-h-[82vh] max-w-[92vw] object-contain transition-transform"
          style={{ transform: `scale(${zoom})` }}
          onClick={(e) => e.stopPropagation()}
        />
      )}
      <div className="flex gap-2" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          className={button}
          title={tr("a11y.zoomOut")}
          aria-label={tr("a11y.zoomOut")}
          disabled={zoom <= 0.5}
          onClick={() => setZoom((z) => clampZoom(z - 0.25))}
        >
          <Minus size={16} />
        </button>
        <button
          type="button"
          className={button}
          title={tr("a11y.zoomIn")}
          aria-label={tr("a11y.zoomIn")}
          disabled={zoom >= 4}
          onClick={() => setZoom((z) => clampZoom(z + 0.25))}
        >
          <Plus size={16} />
        </button>
        <button
          type="button"
          className={button}
          title={tr("a11y.download")}
          aria-label={tr("a11y.download")}
          onClick={download}
        >
          <Download size={16} />
        </button>
        <button
          type="button"
          className={button}
          title={tr("common.close")}
          aria-label={tr("common.close")}
          onClick={() => setImage(null)}
        >
          <X size={16} />
        </button>
      </div>
    </div>
  );
}
