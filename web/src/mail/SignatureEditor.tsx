import { Bold, Image as ImageIcon, Italic, Link2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { getMailSignature, saveMailSignature } from "./api";
import { sanitizeSignatureHtml } from "./";
import { hideToast, showToast } from "../toast/toast";
import { readImageForSignature } from "./signatureImage";
import { useT } from "../i18n/I18nProvider";
import { DialogFocus } from "../lib/DialogFocus";

export interface SignatureEditorProps {
  open: boolean;
  onClose: () => void;
}

const SAVE_TAG = "signature-save";

/** The signature dialog: a small rich-text area, two switches, save. */
export function SignatureEditor({ open, onClose }: SignatureEditorProps) {
  const tr = useT();
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [onNew, setOnNew] = useState(true);
  const [onReply, setOnReply] = useState(true);
  const [empty, setEmpty] = useState(true);
  const [linkOpen, setLinkOpen] = useState(false);
  const [link, setLink] = useState("");
  const area = useRef<HTMLDivElement>(null);
  const selection = useRef<Range | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);

  const measureEmpty = () => {
    const el = area.current;
    setEmpty(!el || ((el.textContent ?? "").trim() === "" && !el.querySelector("img")));
  };

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    void getMailSignature().then((s) => {
      if (!live) return;
      if (area.current) area.current.innerHTML = sanitizeSignatureHtml(s.html);
      setOnNew(s.on_new !== false);
      setOnReply(s.on_reply !== false);
      setLoading(false);
      measureEmpty();
    });
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !linkOpen) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      live = false;
      window.removeEventListener("keydown", onKey);
    };
    // Loads the signature once per opening. The link box ends its own Escape before this listener.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const remember = () => {
    const sel = window.getSelection();
    if (sel && sel.rangeCount && area.current?.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      selection.current = sel.getRangeAt(0).cloneRange();
    }
  };

  const restore = () => {
    const el = area.current;
    if (!el) return;
    el.focus();
    const sel = window.getSelection();
    if (!sel) return;
    sel.removeAllRanges();
    if (selection.current) {
      sel.addRange(selection.current);
    } else {
      const r = document.createRange();
      r.selectNodeContents(el);
      r.collapse(false);
      sel.addRange(r);
    }
  };

  const exec = (cmd: string, value?: string) => {
    restore();
    document.execCommand(cmd, false, value);
    remember();
    measureEmpty();
  };

  const insertLink = () => {
    const raw = link.trim();
    setLinkOpen(false);
    setLink("");
    if (!raw) return;
    const href = /^https?:\/\//i.test(raw) ? raw : "https://" + raw;
    restore();
    const sel = window.getSelection();
    if (sel && sel.rangeCount && !sel.getRangeAt(0).collapsed) {
      document.execCommand("createLink", false, href);
    } else {
      const a = document.createElement("a");
      a.href = href;
      a.textContent = raw;
      insertNode(a);
    }
    remember();
    measureEmpty();
  };

  const insertNode = (node: Node) => {
    const el = area.current;
    if (!el) return;
    const sel = window.getSelection();
    let range = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
    if (!range || !el.contains(range.commonAncestorContainer)) {
      range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
    }
    range.deleteContents();
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    sel?.removeAllRanges();
    sel?.addRange(range);
  };

  const pickImage = async (file: File | undefined) => {
    if (!file) return;
    try {
      const img = await readImageForSignature(file);
      restore();
      const el = document.createElement("img");
      el.src = img.src;
      el.width = img.width;
      el.height = img.height;
      el.setAttribute("style", "max-width:100%;height:auto");
      insertNode(el);
      remember();
      measureEmpty();
    } catch {
      showToast({ kind: "info", text: "Bild konnte nicht eingefügt werden" });
    }
  };

  const save = async () => {
    setSaving(true);
    showToast({ kind: "loading", tag: SAVE_TAG, text: "Signatur wird gespeichert …" }, 60_000);
    // What is stored is sanitised as well, so a signature never carries markup that a load would drop.
    const html = sanitizeSignatureHtml((area.current?.innerHTML ?? "").trim()).trim();
    const r = await saveMailSignature({ html, onNew, onReply });
    setSaving(false);
    hideToast(SAVE_TAG);
    if (r.ok) {
      showToast({ kind: "success", text: "Signatur gespeichert" });
      onClose();
    } else {
      showToast({ kind: "info", text: "Speichern fehlgeschlagen", body: r.error });
    }
  };

  if (!open) return null;
  const tool = "rounded-md p-1.5 text-muted hover:bg-surface-2 hover:text-foreground";
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/30"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <DialogFocus>
        <div
          role="dialog"
          aria-modal="true"
          aria-label={tr("a11y.signature")}
          tabIndex={-1}
          className="w-[560px] max-w-[92vw] rounded-2xl bg-surface p-5 shadow-2xl"
          data-testid="signature-editor"
        >
          <div className="mb-3 flex items-start justify-between">
            <div>
              <h3 className="text-base font-semibold">E-Mail-Signatur</h3>
              <p className="text-xs text-muted">Wird beim Senden automatisch an deine Mails gehängt.</p>
            </div>
            <button
              type="button"
              aria-label={tr("common.close")}
              onClick={onClose}
              className="rounded-full p-1.5 hover:bg-surface-2"
            >
              <X size={16} />
            </button>
          </div>
          <div className="mb-1 flex items-center gap-0.5" onMouseDown={(e) => e.preventDefault()}>
            <button
              type="button"
              title={tr("a11y.bold")}
              aria-label={tr("a11y.bold")}
              className={tool}
              onClick={() => exec("bold")}
            >
              <Bold size={15} />
            </button>
            <button
              type="button"
              title={tr("a11y.italic")}
              aria-label={tr("a11y.italic")}
              className={tool}
              onClick={() => exec("italic")}
            >
              <Italic size={15} />
            </button>
            <button
              type="button"
              title={tr("a11y.insertLink")}
              aria-label={tr("a11y.insertLink")}
              className={tool}
              onClick={() => setLinkOpen(!linkOpen)}
            >
              <Link2 size={15} />
            </button>
            <button
              type="button"
              title={tr("a11y.insertImage")}
              aria-label={tr("a11y.insertImage")}
              className={tool}
              onClick={() => fileRef.current?.click()}
            >
              <ImageIcon size={15} />
            </button>
            <input
              ref={fileRef}
              type="file"
              accept="image/*"
              hidden
              onChange={(e) => {
                void pickImage(e.target.files?.[0]);
                e.target.value = "";
              }}
            />
          </div>
          {linkOpen && (
            <div className="mb-2 flex items-center gap-1.5">
              <input
                autoFocus
                value={link}
                onChange={(e) => setLink(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") insertLink();
                  if (e.key === "Escape") {
                    e.stopPropagation();
                    setLinkOpen(false);
                  }
                }}
                placeholder="https://…"
                className="min-w-0 flex-1 rounded border border-border px-2 py-1 text-sm"
              />
              <button
                type="button"
                onMouseDown={(e) => e.preventDefault()}
                onClick={insertLink}
                className="rounded bg-accent px-2.5 py-1 text-sm text-white"
              >
                Einfügen
              </button>
            </div>
          )}
          <div className="relative">
            {loading && (
              <div className="absolute inset-0 flex items-center px-3 text-sm text-muted">Lade Signatur …</div>
            )}
            {!loading && empty && (
              <div className="pointer-events-none absolute left-3 top-2.5 text-sm text-muted-2">Liebe Grüße, …</div>
            )}
            <div
              ref={area}
              contentEditable={!loading}
              suppressContentEditableWarning
              onInput={measureEmpty}
              onKeyUp={remember}
              onMouseUp={remember}
              onBlur={remember}
              className={`min-h-[120px] rounded-xl border border-border px-3 py-2 text-sm outline-none focus:border-accent ${loading ? "opacity-0" : ""}`}
              data-testid="signature-area"
            />
          </div>
          <div className="mt-3 flex items-center gap-4 text-sm">
            <label className="flex items-center gap-1.5">
              <input type="checkbox" checked={onNew} onChange={(e) => setOnNew(e.target.checked)} /> Neue Mails
            </label>
            <label className="flex items-center gap-1.5">
              <input type="checkbox" checked={onReply} onChange={(e) => setOnReply(e.target.checked)} /> Antworten
            </label>
            <div className="ml-auto flex gap-2">
              <button type="button" onClick={onClose} className="rounded-full px-3 py-1.5 hover:bg-surface-2">
                Abbrechen
              </button>
              <button
                type="button"
                disabled={loading || saving}
                onClick={() => void save()}
                className="rounded-full bg-accent px-4 py-1.5 font-medium text-white disabled:opacity-40"
                data-testid="signature-save"
              >
                Speichern
              </button>
            </div>
          </div>
        </div>
      </DialogFocus>
    </div>
  );
}
