// Generated pages: the two scripts added to them and the preparation of their text.

export const SIZE_KEY = "__orvixHtmlSize";

/** Compiles the page's JSX scripts with the in-page compiler once it has loaded. */
export const artifactRunner = `<script data-marlix-runner>
(function () {
  function report(e) {
    if (typeof window.__orvixPostErr === "function") window.__orvixPostErr(e); else console.error(e);
  }
  function run() {
    var scripts = document.querySelectorAll('script[type="text/x-marlix-jsx"]');
    for (var i = 0; i < scripts.length; i++) {
      try {
        var out = window.Babel.transform(scripts[i].textContent || "", { presets: [["react", { runtime: "classic" }]] }).code;
        (0, eval)(out);
      } catch (e) { report(e); }
    }
  }
  function wait() {
    if (window.Babel && typeof window.Babel.transform === "function") run(); else setTimeout(wait, 30);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wait); else wait();
})();
</script>`;

/** Reports the page's height, its errors and whether it mounted to the parent window. */
export function artifactReporter(docId: number): string {
  return `<script>
(function () {
  var docId = ${JSON.stringify(docId)};
  function post(o) { o.key = ${JSON.stringify(SIZE_KEY)}; o.docId = docId; try { parent.postMessage(o, "*"); } catch (e) {} }
  function height() {
    var d = document.documentElement, b = document.body;
    var h = Math.max(d ? d.scrollHeight : 0, b ? b.scrollHeight : 0, b ? b.offsetHeight : 0);
    if (h > 0) post({ height: h });
  }
  window.__orvixPostErr = function (e) { post({ err: String((e && (e.stack || e.message)) || e).slice(0, 300) }); };
  var origError = console.error;
  console.error = function () {
    try { post({ err: ("console: " + Array.prototype.map.call(arguments, String).join(" ")).slice(0, 240) }); } catch (e) {}
    return origError.apply(console, arguments);
  };
  window.addEventListener("error", function (e) { post({ err: String(e.message || "").slice(0, 200) }); });
  window.addEventListener("unhandledrejection", function (e) { post({ err: ("promise: " + String(e.reason)).slice(0, 180) }); });
  height();
  try {
    var ro = new ResizeObserver(height);
    ro.observe(document.documentElement);
    if (document.body) ro.observe(document.body);
  } catch (e) {}
  window.addEventListener("load", height);
  [60, 250, 600, 1200, 2400].forEach(function (ms) { setTimeout(height, ms); });
  [800, 1800].forEach(function (ms) {
    setTimeout(function () {
      var root = document.getElementById("root");
      post({ rooted: !!(root && root.children.length), libs: [typeof window.React, typeof window.ReactDOM, typeof window.Babel].join("/") });
    }, ms);
  });
})();
</script>`;
}

function insertBeforeBody(page: string, script: string): string {
  const at = page.indexOf("</body>");
  return at < 0 ? page + script : page.slice(0, at) + script + page.slice(at);
}

/** The page with its JSX scripts retyped and the runner and reporter added. */
export function prepareArtifactPage(page: string, docId: number): string {
  let out = page.replace(/<script\b[^>]*>/gi, (tag) =>
    tag.replace(
      /\btype\s*=\s*(?:"\s*text\/babel\s*"|'\s*text\/babel\s*'|text\/babel(?=[\s>/]|$))/i,
      'type="text/x-marlix-jsx"',
    ),
  );
  if (!out.includes("data-marlix-runner")) out = insertBeforeBody(out, artifactRunner);
  return insertBeforeBody(out, artifactReporter(docId));
}

/** The sandbox of every generated page: scripts and popups, never our own origin. */
export const ARTIFACT_SANDBOX = "allow-scripts allow-popups";

/** Whether a window message is a report of this document from this frame. */
export function isOwnReport(e: MessageEvent, docId: number, frame: Window | null | undefined): boolean {
  if (!frame || e.source !== frame) return false;
  const d = e.data as { key?: unknown; docId?: unknown } | null;
  return !!d && typeof d === "object" && d.key === SIZE_KEY && d.docId === docId;
}

/** Whether the side panel shows a loaded document as a page. */
export function looksLikePage(filename: string, mime: string, text: string): boolean {
  if (/\.html?$/i.test(filename) || /text\/html/i.test(mime)) return true;
  return /^\s*<(?:!doctype|html|div|section|main|body|head)/i.test(text);
}

export function isSheet(filename: string, mime: string): boolean {
  return /\.(xlsx|xls|csv)$/i.test(filename) || /spreadsheet|excel|csv/i.test(mime);
}
