"""Files, global search and document previews in the real marlix main window, and a viewer window.

    with_xvfb.sh python3 e2e_previews.py <path to marlix> <path to the web folder>

A signed-in user opens the search with Ctrl+K, searches, and opens every kind of document
preview from its hit (mail, conversation, single message, recording, PDF, image, spreadsheet,
text, a PDF that cannot be rendered), each closed again; then a document opens in a window of
its own, as the preparation window and answer links open it. Files dropped on the chat are
attached and followed to ready; files dropped on the widget column are indexed once by content.
Uses the web application's fake servers at the pages' built-in addresses; skipped (exit code 77)
without node or when a port is taken.
"""

import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from e2e_signin import KNOWLEDGE_URL, PAGE_HELPERS, FakeServers  # noqa: E402
from marlix_harness import HarnessError, Home, Marlix, screenshot, send_keys, wait_until  # noqa: E402

BINARY = None
WEB_DIR = None
USER = "anna@example.com"
PAGE_LOADED_MAIN = "page loaded: main marlix://localhost/"

SERVERS = None

SEARCH_HELPERS = r"""
const setInput = (sel, text) => {
  const el = need(sel);
  el.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, text);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  return el.value;
};
const hit = (title) => [...document.querySelectorAll("[data-testid=search-hit]")].find((h) => h.textContent.includes(title)) || null;
const overlay = () => $("[data-testid=preview-overlay]");
"""

# Each hit title with what its preview must show.
PREVIEWS = [
    ("Angebot Q3 Projekt Nordlicht", "[data-testid=email-view]"),
    ("Tom Weiß", "[data-testid=chat-conversation] [data-target]"),
    ("Lea Sommer", "[data-testid=chat-view]"),
    ("Kundengespräch Nordlicht", "[data-testid=audio-strip] button:not([disabled])"),
    ("Quartalsbericht.pdf", "[data-testid=pdf-view][data-rendered] canvas[data-page='1']"),
    ("Whiteboard.png", "[data-testid=preview-image]:not(.hidden)"),
    ("Budget Nordlicht.xlsx", "[data-testid=sheet-grid] td"),
    ("Protokoll Nordlicht.docx", "[data-testid=text-preview]"),
    ("Kaputt.pdf", "[data-testid=pdf-fallback][data-reason=render_error]"),
]


def setUpModule():
    global SERVERS
    SERVERS = FakeServers(WEB_DIR)
    e2e_signin.SERVERS = SERVERS


def tearDownModule():
    if SERVERS:
        SERVERS.stop()


class PreviewsInTheRealWindow(unittest.TestCase):
    # The page-driving helpers of the sign-in test, on this test's own process (the class itself
    # is not imported here, so its tests do not run twice).
    main_page = e2e_signin.SignInInTheMainWindow.main_page
    wait_js = e2e_signin.SignInInTheMainWindow.wait_js
    wait_for = e2e_signin.SignInInTheMainWindow.wait_for
    _stop_marlix = e2e_signin.SignInInTheMainWindow._stop_marlix

    def setUp(self):
        SERVERS.control("reset")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.m = Marlix(BINARY, self.home, inspector=True)
        self.addCleanup(self._stop_marlix)
        self.m.wait_line(PAGE_LOADED_MAIN)
        self.win = self.m.main_window()
        self.page = None

    def js(self, body, reads_only=False, page=None):
        if page is None:
            if self.page is None:
                self.page = self.main_page()
            page = self.page
        return self.m.inspector.evaluate("(() => { %s\n%s\n%s })()" % (PAGE_HELPERS, SEARCH_HELPERS, body),
                                         page_index=page, reads_only=reads_only)

    def signed_in_workspace(self):
        keys = {"orvix-server-url": KNOWLEDGE_URL, "orvix-session-token": "tok-e2e", "orvix-workspace-id": "ws-demo",
                "orvix-user-id": USER, "marlix.locale": "de", "marlix.tour.v3": "1"}
        self.js("const k = %s; for (const [a, b] of Object.entries(k)) localStorage.setItem(a, b);"
                "window.__beforeReload = 1; setTimeout(() => location.reload(), 50); return 1;" % json.dumps(keys))
        self.wait_js('!window.__beforeReload && !!$("[data-testid=workspace]")', "the workspace")

    def test_every_preview_kind_opens_from_a_search_hit(self):
        self.signed_in_workspace()
        send_keys(self.win, "ctrl+k")
        self.wait_for("[data-testid=search-input]", "the search dialog")
        self.js('return setInput("[data-testid=search-input]", "Nordlicht");')
        self.wait_for('[data-group="files"]', "the file hits")
        groups = self.js('return [...document.querySelectorAll("[data-group]")].map((g) => g.dataset.group);')
        self.assertEqual(groups, ["mail", "calendar", "todos", "files", "messages", "recordings", "chat"])

        for title, shown in PREVIEWS:
            with self.subTest(title):
                self.js("const h = hit(%s); if (!h) throw new Error('no hit'); h.click(); return 1;" % json.dumps(title))
                self.wait_js("overlay() && !!overlay().querySelector(%s)" % json.dumps(shown), "the preview of " + title)
                keep = os.environ.get("MARLIX_E2E_ARTIFACTS")
                if keep and title == "Quartalsbericht.pdf":
                    os.makedirs(keep, exist_ok=True)
                    screenshot(os.path.join(keep, "preview-pdf.png"))
                self.js('return click("[data-testid=preview-close]");')
                self.wait_js("!overlay()", "the closed preview of " + title)
                self.assertTrue(self.js('return !!$("[data-testid=search-overlay]");'), "the search stays open")

        send_keys(self.win, "Escape")
        self.wait_js('!$("[data-testid=search-overlay]")', "the closed search")
        raw = [r for r in SERVERS.control("requests") if r["server"] == "knowledge" and r["path"].endswith("/raw")]
        self.assertEqual(len(raw), len(PREVIEWS))

    def test_files_dropped_on_the_chat_attach_and_on_the_column_index(self):
        self.signed_in_workspace()
        self.js("window.__toasts = []; window.addEventListener('marlix:toast', (e) => window.__toasts.push(e.detail.toast.text));"
                "return 1;")
        drop = ("const dt = new DataTransfer(); dt.items.add(new File([%s], %s, { type: 'text/plain' }));"
                "const el = need(%s);"
                "el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));"
                "el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true })); return 1;")
        # On the chat: a composer attachment, uploaded with progress and followed to ready.
        self.js(drop % (json.dumps("Nordlicht Notiz"), json.dumps("notiz.txt"), json.dumps("[data-testid=chat-column]")))
        self.wait_for('[data-testid=attachment-chip][data-status="ready"]', "the ready attachment")
        self.wait_js('window.__toasts.includes("notiz.txt ist bereit")', "the ready toast")
        posts = [r for r in SERVERS.control("requests") if r["method"] == "POST" and r["path"] == "/chat/attach"]
        self.assertEqual(len(posts), 1)
        # On the widget column: indexed once; the same content again is known already.
        self.js(drop % (json.dumps("Angebot v3"), json.dumps("angebot.txt"), json.dumps("[data-marlix-dropzone]")))
        self.wait_js('window.__toasts.includes("Datei hochgeladen")', "the uploaded toast")
        self.js(drop % (json.dumps("Angebot v3"), json.dumps("angebot-kopie.txt"), json.dumps("[data-marlix-dropzone]")))
        self.wait_js('window.__toasts.includes("Datei ist schon bekannt")', "the known-file toast")
        self.wait_js('window.__toasts.includes("„angebot.txt“ ist jetzt durchsuchbar")', "the searchable toast")
        lookups = [r["query"]["hash"] for r in SERVERS.control("requests") if r["path"] == "/files/exists"]
        self.assertEqual(lookups, [hashlib.sha256(b"Angebot v3").hexdigest()] * 2)
        posts = [r for r in SERVERS.control("requests") if r["method"] == "POST" and r["path"] == "/chat/attach"]
        self.assertEqual(len(posts), 2, "the known content is not uploaded again")

    def test_a_document_opens_in_a_viewer_window_of_its_own(self):
        self.signed_in_workspace()
        before = len(self.m.inspector.pages())
        # The window a viewer link asks the shell for (label, page and size as openViewer sends them).
        self.js('return window.__MARLIX__.invoke("plugin:webview|create_webview_window", { options: {'
                ' label: "viewer-104", url: "/viewer/index.html?doc_id=104", title: "Vorschau", width: 900, height: 800,'
                ' resizable: true, focus: true, transparent: true } }).then(() => 1);')
        # The log names the page without its query: addresses may carry what the page is about.
        self.m.wait_line("page loaded: viewer-104 marlix://localhost/viewer/index.html")
        self.assertFalse(any("doc_id=104" in l for l in self.m.lines() if "page loaded" in l))
        wait_until(lambda: len(self.m.inspector.pages()) > before, 30, "the viewer's inspectable page")

        def viewer_index():
            for i in range(len(self.m.inspector.pages())):
                try:
                    if self.m.inspector.evaluate("window.__MARLIX__ && window.__MARLIX__.windowLabel", page_index=i) == "viewer-104":
                        return i + 1
                except HarnessError:
                    pass
            return None
        page = wait_until(viewer_index, 30, "the viewer page") - 1
        wait_until(lambda: self.js('return !!$("[data-testid=viewer-pdf]");', page=page), 30, "the PDF in the viewer")
        self.assertTrue(self.js('return document.documentElement.classList.contains("dark");', page=page))
        originals = [r for r in SERVERS.control("requests") if r["path"] == "/documents/104/original"]
        self.assertEqual(len(originals), 1)


def main():
    e2e_signin.run("e2e_previews.py", globals())


if __name__ == "__main__":
    main()
