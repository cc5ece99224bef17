"""Files, global search and document previews in the real marlix main window, and a viewer window.

    with_xvfb.sh python3 e2e_previews.py <path to marlix> <path to the web folder>

A signed-in user opens the search with Ctrl+K, searches, and opens every kind of document
preview from its hit (mail, conversation, single message, recording, PDF, image, spreadsheet,
text, a PDF that cannot be rendered), each closed again; then a document opens in a window of
its own, as the preparation window and answer links open it. Files dropped on the chat are
attached and followed to ready; files dropped on the widget column are indexed once by content.
Uses the web application's fake servers on ports of their own; skipped (exit code 77) without
node.
"""

import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from e2e_signin import PAGE_HELPERS, MainWindowTest, setUpModule, tearDownModule  # noqa: E402,F401
from marlix_harness import artifacts_dir, screenshot, send_keys, wait_until  # noqa: E402

SEARCH_HELPERS = r"""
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


class PreviewsInTheRealWindow(MainWindowTest, unittest.TestCase):
    page_helpers = PAGE_HELPERS + "\n" + SEARCH_HELPERS

    def test_every_preview_kind_opens_from_a_search_hit(self):
        self.sign_in("[data-testid=workspace]")
        send_keys(self.win, "ctrl+k")
        self.wait_for("[data-testid=search-input]", "the search dialog")
        self.js('return type("[data-testid=search-input]", "Nordlicht");')
        self.wait_for('[data-group="files"]', "the file hits")
        groups = self.js(
            'return [...document.querySelectorAll("[data-group]")].map((g) => g.dataset.group);'
        )
        self.assertEqual(
            groups, ["mail", "calendar", "todos", "files", "messages", "recordings", "chat"]
        )

        for title, shown in PREVIEWS:
            with self.subTest(title):
                self.js(
                    "const h = hit(%s); if (!h) throw new Error('no hit'); h.click(); return 1;"
                    % json.dumps(title)
                )
                self.wait_js(
                    "overlay() && !!overlay().querySelector(%s)" % json.dumps(shown),
                    "the preview of " + title,
                )
                keep = artifacts_dir() if title == "Quartalsbericht.pdf" else None
                if keep:
                    screenshot(os.path.join(keep, "preview-pdf.png"))
                self.js('return click("[data-testid=preview-close]");')
                self.wait_js("!overlay()", "the closed preview of " + title)
                self.assertTrue(
                    self.js('return !!$("[data-testid=search-overlay]");'), "the search stays open"
                )

        send_keys(self.win, "Escape")
        self.wait_js('!$("[data-testid=search-overlay]")', "the closed search")
        raw = [
            r
            for r in e2e_signin.SERVERS.control("requests")
            if r["server"] == "knowledge" and r["path"].endswith("/raw")
        ]
        self.assertEqual(len(raw), len(PREVIEWS))

    def test_files_dropped_on_the_chat_attach_and_on_the_column_index(self):
        self.sign_in("[data-testid=workspace]")
        self.js(
            "window.__toasts = []; window.addEventListener('marlix:toast', (e) => window.__toasts.push(e.detail.toast.text));"
            "return 1;"
        )
        drop = (
            "const dt = new DataTransfer(); dt.items.add(new File([%s], %s, { type: 'text/plain' }));"
            "const el = need(%s);"
            "el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));"
            "el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true })); return 1;"
        )
        # On the chat: a composer attachment, uploaded with progress and followed to ready.
        self.js(
            drop
            % (
                json.dumps("Nordlicht Notiz"),
                json.dumps("notiz.txt"),
                json.dumps("[data-testid=chat-column]"),
            )
        )
        self.wait_for('[data-testid=attachment-chip][data-status="ready"]', "the ready attachment")
        self.wait_js('window.__toasts.includes("notiz.txt ist bereit")', "the ready toast")
        posts = [
            r
            for r in e2e_signin.SERVERS.control("requests")
            if r["method"] == "POST" and r["path"] == "/chat/attach"
        ]
        self.assertEqual(len(posts), 1)
        # On the widget column: indexed once; the same content again is known already.
        self.js(
            drop
            % (
                json.dumps("Angebot v3"),
                json.dumps("angebot.txt"),
                json.dumps("[data-marlix-dropzone]"),
            )
        )
        self.wait_js('window.__toasts.includes("Datei hochgeladen")', "the uploaded toast")
        self.js(
            drop
            % (
                json.dumps("Angebot v3"),
                json.dumps("angebot-kopie.txt"),
                json.dumps("[data-marlix-dropzone]"),
            )
        )
        self.wait_js('window.__toasts.includes("Datei ist schon bekannt")', "the known-file toast")
        self.wait_js(
            'window.__toasts.includes("„angebot.txt“ ist jetzt durchsuchbar")',
            "the searchable toast",
        )
        lookups = [
            r["query"]["hash"]
            for r in e2e_signin.SERVERS.control("requests")
            if r["path"] == "/files/exists"
        ]
        self.assertEqual(lookups, [hashlib.sha256(b"Angebot v3").hexdigest()] * 2)
        posts = [
            r
            for r in e2e_signin.SERVERS.control("requests")
            if r["method"] == "POST" and r["path"] == "/chat/attach"
        ]
        self.assertEqual(len(posts), 2, "the known content is not uploaded again")

    def test_a_document_opens_in_a_viewer_window_of_its_own(self):
        self.sign_in("[data-testid=workspace]")
        before = len(self.m.inspector.pages())
        # The window a viewer link asks the shell for (label, page and size as openViewer sends them).
        self.js(
            'return window.__MARLIX__.invoke("plugin:webview|create_webview_window", { options: {'
            ' label: "viewer-104", url: "/viewer/index.html?doc_id=104", title: "Vorschau", width: 900, height: 800,'
            " resizable: true, focus: true, transparent: true } }).then(() => 1);"
        )
        # The log names the page without its query: addresses may carry what the page is about.
        self.m.wait_line("page loaded: viewer-104 marlix://localhost/viewer/index.html")
        self.assertFalse(any("doc_id=104" in l for l in self.m.lines() if "page loaded" in l))
        wait_until(
            lambda: len(self.m.inspector.pages()) > before, 30, "the viewer's inspectable page"
        )
        page = self.m.page_for("viewer-104")
        wait_until(
            lambda: self.js('return !!$("[data-testid=viewer-pdf]");', page=page),
            30,
            "the PDF in the viewer",
        )
        self.assertTrue(
            self.js('return document.documentElement.classList.contains("dark");', page=page)
        )
        originals = [
            r
            for r in e2e_signin.SERVERS.control("requests")
            if r["path"] == "/documents/104/original"
        ]
        self.assertEqual(len(originals), 1)


def main():
    e2e_signin.run("e2e_previews.py")


if __name__ == "__main__":
    main()
