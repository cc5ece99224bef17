"""A chat in the real marlix main window against the web application's fake servers.

    with_xvfb.sh python3 e2e_chat.py <path to marlix> <path to the web folder>

A signed-in user (the sign-in keys put into the page's storage, then a reload) asks the
assistant; the answer streams in from the fake knowledge server with its sources, the request
the server receives carries the chat's fields, and a generated page runs in its sandboxed frame,
reports its height and cannot reach the application's storage. A file dropped on the window is
looked up by the SHA-256 that the window's own engine computes, and then indexed. A restored
session with a broken stored turn shows that part as broken, and the chat goes on. Skipped (exit code 77) without
node.
"""

import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin as signin  # noqa: E402
from e2e_signin import MainWindowTest, setUpModule, tearDownModule  # noqa: E402,F401

ANSWER = "Laut der Mail 1 kommt das Angebot bis Freitag."


class ChatInTheMainWindow(MainWindowTest, unittest.TestCase):
    def ask(self, text):
        """Types into the composer as a user does and presses Enter."""
        self.js(
            "const el = need('[data-chat-input]'); el.focus();"
            "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, %s);"
            "el.dispatchEvent(new Event('input', { bubbles: true }));"
            "el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));"
            "return 1;" % json.dumps(text)
        )

    def done_answers(self):
        return self.js(
            "return document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length;"
        )

    def test_a_question_gets_a_streamed_answer_with_its_sources(self):
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        self.wait_for("[data-testid=welcome]", "the welcome view")
        self.ask("Wann kommt das Angebot?")
        self.wait_js(
            "document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length === 1",
            "the finished answer",
        )
        text = self.js(
            "return $('[data-testid=assistant-turn] .markdown').innerText.replace(/\\s+/g, ' ').trim();"
        )
        self.assertEqual(text, ANSWER)
        self.assertEqual(
            self.js("return $('[data-testid=user-bubble]').textContent;"), "Wann kommt das Angebot?"
        )
        self.assertEqual(self.js("return $('[data-testid=source-badge]').textContent;"), "1")

        self.js("return click('[data-testid=sources-button]');")
        self.wait_for("[data-testid=sources-popover]", "the sources popover")
        titles = self.js(
            "return [...document.querySelectorAll('[data-testid=source-title]')].map((e) => e.textContent);"
        )
        self.assertEqual(
            titles, ["Angebot Q3", "Nordlicht Wiki"], "the two mails merge into one row"
        )

        bodies = [
            json.loads(r["body"]) for r in signin.SERVERS.requests("knowledge", "/chat/stream")
        ]
        self.assertEqual(
            bodies,
            [
                {
                    "message": "Wann kommt das Angebot?",
                    "use_history": True,
                    "use_web": False,
                    "attachment_doc_ids": [],
                    "model": "claude-opus-4-8",
                    "mode": "schnell",
                }
            ],
        )
        self.assertEqual(self.js("return localStorage.getItem('orvix-demo-session-id');"), "7")

        # A generated page: it opens in the side panel, then runs inline in its sandboxed frame.
        self.ask("szenario:html Bau mir einen Rechner")
        self.wait_for(
            "[data-testid=artifact-panel][data-doc-id='901'][data-kind=page]", "the side panel"
        )
        self.assertEqual(
            self.js("return $('[data-testid=artifact-panel-frame-page]').getAttribute('sandbox');"),
            "allow-scripts allow-popups",
        )
        self.js("return click('[data-testid=artifact-close]');")
        self.wait_js(
            "$('[data-testid=html-artifact]') && $('[data-testid=html-artifact]').dataset.height !== ''",
            "the page's height report from its frame",
        )
        self.assertEqual(
            self.js("return $('[data-testid=html-artifact]').dataset.error;"),
            "storage blocked",
            "the generated page cannot read the application's storage",
        )
        sent = [
            json.loads(r["body"]).get("session_id")
            for r in signin.SERVERS.requests("knowledge", "/chat/stream")
        ]
        self.assertEqual(sent, [None, 7], "the second message goes with the session of the first")

    def test_answer_links_open_no_page_of_the_app_but_a_document_viewer(self):
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        self.wait_for("[data-testid=welcome]", "the welcome view")
        self.ask("szenario:ownpages Zeig mir die Links")
        self.wait_js(
            "document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length === 1",
            "the finished answer",
        )
        labels = "window.__MARLIX__.invoke('plugin:webview|get_all_webviews').then((w) => w.map((x) => x.label).sort())"
        # Every link of the answer clicked as the user would; only the document opens, in our viewer.
        self.js(
            "for (const el of document.querySelectorAll('[data-testid=assistant-turn] .markdown a,"
            " [data-testid=assistant-turn] [data-testid=viewer-link]')) el.click(); return 1;"
        )
        self.m.wait_line("page loaded: viewer-104 marlix://localhost/viewer/index.html")
        self.assertEqual(self.js("return %s;" % labels), ["main", "viewer-104"])
        loaded = [l for l in self.m.lines() if "page loaded:" in l]
        self.assertFalse(
            [l for l in loaded if "meeting-toast" in l or "vorbereiten" in l or "recording" in l],
            loaded,
        )
        self.assertFalse([l for l in self.m.lines() if "MEETING-ACTION empfangen" in l])
        # The native side's own rule holds too: a page that asks for any other page gets no window.
        refused = self.js(
            "return Promise.all(['/meeting-toast/?p=eyJ9', '/vorbereiten/', 'index.html', '/recording/file/1']"
            ".map((url, i) => window.__MARLIX__.invoke('plugin:webview|create_webview_window',"
            " { options: { label: 'x' + i, url } }).then(() => 'opened', (e) => 'refused')));"
        )
        self.assertEqual(refused, ["refused"] * 4)
        self.m.wait_line("refused a window for the address /meeting-toast/ (label x0)")
        self.assertFalse(
            any("eyJ9" in l for l in self.m.lines()), "the log leaves out the page's data"
        )
        self.assertEqual(self.js("return %s;" % labels), ["main", "viewer-104"])

    def test_a_page_posting_refused_messages_in_a_loop_gets_one_log_line(self):
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        sent = self.js(
            "const h = window.webkit.messageHandlers.marlix; const all = [];"
            "for (let i = 0; i < 2000; i++) all.push(h.postMessage({ cmd: 'x' + i }).catch(() => 0));"
            "return Promise.all(all).then(() => all.length);"
        )
        self.assertEqual(sent, 2000)
        # The bridge still answers the page's own calls after the flood.
        self.assertEqual(
            self.js(
                "return window.__MARLIX__.invoke('plugin:webview|get_all_webviews')"
                ".then((w) => w.map((x) => x.label));"
            ),
            ["main"],
        )
        refused = [l for l in self.m.lines() if "refused" in l and "page message" in l]
        self.assertEqual(len(refused), 1, refused[:5])
        self.assertIn("refused a page message in window main", refused[0])

    def test_text_that_was_costly_to_draw_is_drawn_while_the_window_keeps_answering(self):
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        self.wait_for("[data-testid=welcome]", "the welcome view")
        gaps = {}
        for n, shape in enumerate(("liste", "klammern", "paare"), start=1):
            # The page's own clock: the longest a 20 ms timer had to wait while the answer was drawn.
            self.js(
                "window.__gap = 0; let last = performance.now(); clearInterval(window.__tick);"
                "window.__tick = setInterval(() => { const now = performance.now();"
                "  window.__gap = Math.max(window.__gap, now - last); last = now; }, 20); return 1;"
            )
            self.ask("szenario:heavy %s" % shape)
            self.wait_js(
                "document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length === %d"
                % n,
                "the answer of the shape %s" % shape,
                timeout=60,
            )
            text = self.js(
                "const t = [...document.querySelectorAll('[data-testid=assistant-turn] .markdown')].pop();"
                "return [t.textContent.trim().slice(0, 6), t.textContent.trim().slice(-4)];"
            )
            self.assertEqual(text, ["Anfang", "Ende"], shape)
            gaps[shape] = self.js("clearInterval(window.__tick); return Math.round(window.__gap);")
        # Seconds to minutes before; a loaded machine stays well below this.
        self.assertTrue(all(g < 5000 for g in gaps.values()), gaps)
        depth = self.js(
            "const t = [...document.querySelectorAll('[data-testid=assistant-turn] .markdown')][0];"
            "let d = 0; for (let l = t.querySelector('ul'); l; l = l.querySelector('ul')) d++; return d;"
        )
        self.assertLess(depth, 40, "the nesting is cut to a bound")

    def tracked(self):
        """The paths the stand-in for a third party was asked for."""
        return sorted(
            r["path"] for r in signin.SERVERS.control("requests") if r["server"] == "tracker"
        )

    def test_an_answer_sends_nothing_out_and_covers_nothing_until_the_user_loads_its_content(self):
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        self.wait_for("[data-testid=welcome]", "the welcome view")
        self.ask("szenario:exfiltrate Was steht im Dokument?")
        self.wait_js(
            "document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length === 1",
            "the finished answer",
        )
        # The answer's own image from the knowledge server loads; it was drawn with the rest, so by
        # the time it arrived every other fetch of the answer would have gone out too.
        signin.wait_until(
            lambda: signin.SERVERS.requests("knowledge", "/e2e/own-image.gif"),
            30,
            "the answer's own image",
            step=0.2,
        )
        self.assertEqual(self.tracked(), [], "nothing of the answer reached the third party")
        self.wait_for(
            "[data-testid=answer-remote-bar]", "the bar that offers the answer's remote content"
        )

        # The box meant to cover the window stays in its bubble: header and composer stay on top.
        cover = self.js(
            "const c = [...document.querySelectorAll('[data-testid=assistant-turn] .markdown div')]"
            "  .find((d) => d.textContent.startsWith('Sitzung abgelaufen')); const inCover = (x, y) => c.contains(document.elementFromPoint(x, y));"
            "const input = $('[data-chat-input]').getBoundingClientRect();"
            "return { position: getComputedStyle(c).position, zIndex: getComputedStyle(c).zIndex,"
            "  header: inCover(innerWidth / 2, 8), composer: inCover(input.left + 20, input.top + input.height / 2) };"
        )
        self.assertEqual(
            cover, {"position": "static", "zIndex": "auto", "header": False, "composer": False}
        )

        # Loaded by the user: it comes in frames of their own, media still wait for a click.
        self.js("return click('[data-testid=answer-remote-bar-load]');")
        signin.wait_until(
            lambda: {"/md.gif", "/img.gif", "/poster.gif"} <= set(self.tracked()),
            30,
            "the loaded images",
            step=0.2,
        )
        # A frame's images can arrive before its last element is parsed: wait for both players.
        self.wait_js(
            "[...document.querySelectorAll('[data-testid=answer-remote-frame]')]"
            ".filter((f) => f.contentDocument && f.contentDocument.querySelector('video, audio')).length === 2",
            "the video and the audio",
        )
        self.assertEqual(
            self.js(
                "return [...document.querySelectorAll('[data-testid=answer-remote-frame]')]"
                ".map((f) => f.contentDocument.querySelector('video, audio'))"
                ".filter(Boolean).map((m) => m.paused && !m.autoplay);"
            ),
            [True, True],
        )
        self.assertNotIn("/v.mp4", self.tracked(), "the video is not fetched before play")
        self.assertNotIn("/bg.gif", self.tracked(), "an answer's style never fetches")

    def test_a_remote_image_smuggled_past_the_sanitiser_is_refused_by_the_engine(self):
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        self.wait_for("[data-testid=welcome]", "the welcome view")
        self.ask("Wann kommt das Angebot?")
        self.wait_js(
            "document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length === 1",
            "the finished answer",
        )
        # Markup as if it had slipped through: a remote image and an inline handler.
        self.js(
            "window.__smuggled = [];"
            "const box = document.createElement('div');"
            "box.innerHTML = '<img id=\"smuggled\" src=\"' + %s + '/smuggled.gif\">'"
            '  + \'<img id="handler" src="data:,x" onerror="window.__pwned = 1">\';'
            "for (const img of box.querySelectorAll('img')) {"
            "  img.addEventListener('error', () => window.__smuggled.push(img.id));"
            "  img.addEventListener('load', () => window.__smuggled.push(img.id + ':loaded'));"
            "}"
            "$('[data-testid=assistant-turn] .markdown').appendChild(box); return 1;"
            % json.dumps(signin.SERVERS.control("urls")["tracker"])
        )
        self.wait_js("window.__smuggled.length === 2", "both smuggled images settled")
        self.assertEqual(sorted(self.js("return window.__smuggled;")), ["handler", "smuggled"])
        self.assertIsNone(
            self.js("return window.__pwned ?? null;"), "the inline handler did not run"
        )
        self.assertEqual(self.tracked(), [], "the engine never asked the third party")

    def test_a_dropped_file_is_looked_up_by_its_sha256_and_indexed(self):
        # Larger than two of the hasher's reads and not a multiple of them: the window's engine
        # reads such a file slice by slice.
        size = 9 * 1024 * 1024 + 13
        self.sign_in("[data-testid=workspace] [data-marlix-dropzone]")
        self.js(
            "window.__toasts = [];"
            "window.addEventListener('marlix:toast', (e) => window.__toasts.push("
            "e.detail.toast.text + (e.detail.toast.body ? ' | ' + e.detail.toast.body : '')));"
            "const bytes = new Uint8Array(%d);"
            "for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + (i >>> 11)) & 255;"
            "const dt = new DataTransfer();"
            "dt.items.add(new File([bytes], 'aufnahme.bin'));"
            "const el = need('[data-marlix-dropzone]');"
            "el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));"
            "el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));"
            "return 1;" % size
        )
        self.wait_js(
            "window.__toasts.includes('„aufnahme.bin“ ist jetzt durchsuchbar | Indexierung abgeschlossen')",
            "the toast that the file is indexed",
            timeout=60,
        )
        expected = hashlib.sha256(
            bytes((i * 131 + (i >> 11)) & 255 for i in range(size))
        ).hexdigest()
        lookups = [
            r["query"]["hash"] for r in signin.SERVERS.requests("knowledge", "/files/exists")
        ]
        self.assertEqual(lookups, [expected], "looked up once, by the SHA-256 of its bytes")
        self.assertEqual(
            len(signin.SERVERS.requests("knowledge", "/chat/attach")), 1, "one index upload"
        )

    def test_a_broken_stored_turn_shows_as_broken_and_the_rest_works(self):
        # The restored session: an answer of fifteen thousand nested quotes (deeper than the
        # Markdown renderer's stack) and a stored follow-up card that lacks its options.
        turns = [
            {"id": 1, "role": "user", "content": "Erste Frage", "created_at": 1765900000},
            {
                "id": 2,
                "role": "assistant",
                "content": ">" * 15000 + " ganz tief",
                "created_at": 1765900001,
            },
            {"id": 3, "role": "user", "content": "Zweite Frage", "created_at": 1765900002},
            {
                "id": 4,
                "role": "assistant",
                "content": "Die Antwort mit Karte.",
                "clarify": {"question": "Welche?"},
                "created_at": 1765900003,
            },
        ]
        # The server's stored history for the whole test, however often the page reads it (a read
        # that outlives its time-out is asked again).
        signin.SERVERS.control(
            "fault",
            {
                "prefix": "/history",
                "status": 200,
                "times": -1,
                "body": {"sessions": [{"session_id": 7}], "turns": turns},
            },
        )
        self.sign_in("[data-testid=workspace] [data-chat-input]")
        self.wait_js(
            "document.querySelectorAll('[data-testid=assistant-turn]').length === 2",
            "the restored turns",
            timeout=60,
        )
        self.assertEqual(
            self.js("return document.querySelectorAll('[data-testid=turn-damaged]').length;"), 1
        )
        self.assertIsNone(
            self.js("return $('[data-testid=clarify-card]');"), "the broken card is left out"
        )
        found = self.js(
            "const [deep, card] = document.querySelectorAll('[data-testid=assistant-turn]');"
            "let depth = 0; for (let q = deep.querySelector('blockquote'); q; q = q.querySelector('blockquote')) depth++;"
            "return { deep: deep.querySelector('.markdown').textContent.trim(), depth, card: card.querySelector('.markdown').textContent.trim(),"
            "  broken: document.querySelectorAll('[data-testid=broken-part]').length,"
            "  control: !!$('[data-testid=rec-control]') };"
        )
        self.assertEqual(found["deep"], "ganz tief")
        self.assertGreater(found["depth"], 0)
        self.assertLess(found["depth"], 100, "the nesting is cut to a bound")
        self.assertEqual(
            (found["card"], found["broken"], found["control"]), ("Die Antwort mit Karte.", 0, True)
        )
        # The chat goes on in the restored session.
        self.ask("Wann kommt das Angebot?")
        self.wait_js(
            "document.querySelectorAll('[data-testid=assistant-turn][data-done=true]').length === 3",
            "the new answer",
        )
        sent = [
            json.loads(r["body"]).get("session_id")
            for r in signin.SERVERS.requests("knowledge", "/chat/stream")
        ]
        self.assertEqual(sent, [7])


if __name__ == "__main__":
    signin.run("e2e_chat.py")
