// Images inside previews. Microsoft Graph hosted content needs the user's credentials, so it is
// fetched through the knowledge server and shown from a local address. Any other web image of a
// third party is shown as a pill that opens it outside until the user loads remote content.
import { useEffect, useState } from "react";
import { ExternalLink, Image as ImageIcon } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { fetchGraphImage } from "./api";
import { openExternal } from "../lib/api/links";
import { isRemoteAddress } from "../lib/untrusted/remote";
import { RemoteFrame, remoteElementHtml } from "../lib/untrusted/RemoteFrame";

const GRAPH_HOST = "graph.microsoft.com";

export function isGraphHostedContent(src: string): boolean {
  try {
    const u = new URL(src);
    if (u.protocol !== "https:" && u.protocol !== "http:") return false;
    if (u.hostname.toLowerCase() !== GRAPH_HOST) return false;
    return u.pathname.split("/").some((s) => s.toLowerCase() === "hostedcontents");
  } catch {
    return false;
  }
}

function isWebAddress(src: string): boolean {
  try {
    const p = new URL(src).protocol;
    return p === "http:" || p === "https:";
  } catch {
    return false;
  }
}

function Pill({ alt, loading, href }: { alt: string; loading?: boolean; href?: string }) {
  const tr = useT();
  const cls = "inline-flex items-center gap-1 rounded-full bg-white/10 px-2 py-0.5 text-xs text-zinc-300";
  const text = (
    <>
      <ImageIcon size={12} />
      {alt}
      {loading && " …"}
    </>
  );
  if (href) {
    return (
      <button
        type="button"
        className={`${cls} hover:bg-white/20`}
        title={tr("panels.preview.openImage")}
        onClick={() => void openExternal(href)}
      >
        {text}
        <ExternalLink size={10} />
      </button>
    );
  }
  return (
    <span className={cls} data-testid="image-pill">
      {text}
    </span>
  );
}

export function GraphImage({ src, alt, allowRemote = false }: { src?: string; alt?: string; allowRemote?: boolean }) {
  const tr = useT();
  const address = src ?? "";
  const graph = isGraphHostedContent(address);
  const [local, setLocal] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    setLocal(null);
    setFailed(false);
    if (!graph) return;
    let live = true;
    let made: string | null = null;
    fetchGraphImage(address)
      .then((u) => {
        made = u;
        if (live) setLocal(u);
        else URL.revokeObjectURL(u);
      })
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [address, graph]);

  const label = alt || "Bild";
  const held = !graph && !allowRemote && isRemoteAddress(address);
  if (!address || failed || held)
    return <Pill alt={label} href={!graph && isWebAddress(address) ? address : undefined} />;
  if (graph && !local) return <Pill alt={label} loading />;
  // Loaded by the user: drawn in a frame whose page allows it (the preview's own policy does not).
  if (!graph && isRemoteAddress(address)) {
    const text = alt || tr("panels.preview.image");
    return (
      <RemoteFrame
        html={remoteElementHtml("img", {
          src: address,
          alt: text,
          title: text,
          style: "max-height: 16rem; border-radius: 0.5rem",
        })}
        onError={() => setFailed(true)}
        testId="preview-remote-frame"
      />
    );
  }
  return (
    <img
      src={graph ? (local as string) : address}
      alt={alt || tr("panels.preview.image")}
      title={alt || tr("panels.preview.image")}
      className="inline-block max-h-64 rounded-lg"
      onError={() => setFailed(true)}
    />
  );
}
