#!/usr/bin/python3
"""The bench page in a WebKitGTK window, as Marlix's own windows show pages, driven line by line.

  webkit.py DIR PAGE

Starts an Xvfb of its own, serves DIR under the "marlix" scheme as the shell serves the program's
pages (a secure scheme, open to CORS), opens marlix://localhost/PAGE in a WebKit2 web view of its
own web context and prints "ready" once it has loaded.
Then it reads one JSON request a line from standard input and prints one JSON answer a line:
  {"evaluate": "<expression>"}   -> {"value": <the awaited value>}  or {"error": "..."}
      with "typing": N, a key is pressed on the window every N ms until the answer is there
  {"choose": "<path>", "input": "<selector>"}
      clicks the file input; the file chooser it opens is answered with the path, as a user's
      pick would be -> {"value": <number of files the input holds>}
"""
import json
import os
import subprocess
import sys

# A display of our own: Xvfb takes a free number itself and writes it to the descriptor.
read_end, write_end = os.pipe()
xvfb = subprocess.Popen(
    ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
    pass_fds=(write_end,),
    stdout=subprocess.DEVNULL,
    stderr=subprocess.DEVNULL,
)
os.close(write_end)
with os.fdopen(read_end) as f:
    display = f.readline().strip()
if not display:
    sys.exit("Xvfb did not start")
os.environ["DISPLAY"] = ":" + display

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

SCHEME = "marlix"
TYPES = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".wasm": "application/wasm",
    ".css": "text/css",
}


def answer(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def serving(root):
    """A web context whose scheme answers with the files below `root`."""
    root = os.path.realpath(root)

    def serve(request):
        path = os.path.realpath(os.path.join(root, request.get_path().lstrip("/")))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            request.finish_error(
                GLib.Error.new_literal(
                    Gio.io_error_quark(), "asset not found", Gio.IOErrorEnum.NOT_FOUND
                )
            )
            return
        with open(path, "rb") as f:
            data = GLib.Bytes.new(f.read())
        response = WebKit2.URISchemeResponse.new(
            Gio.MemoryInputStream.new_from_bytes(data), data.get_size()
        )
        response.set_content_type(TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        response.set_status(200, "OK")
        request.finish_with_response(response)

    context = WebKit2.WebContext.new_with_website_data_manager(
        WebKit2.WebsiteDataManager.new_ephemeral()
    )
    context.register_uri_scheme(SCHEME, serve)
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure(SCHEME)
    security.register_uri_scheme_as_cors_enabled(SCHEME)
    return context


def main():
    root, page = sys.argv[1], sys.argv[2]
    window = Gtk.Window()
    window.set_default_size(1240, 780)
    view = WebKit2.WebView(web_context=serving(root))
    settings = view.get_settings()
    # As the shell does on a machine without a graphics card (Xvfb has none).
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    window.show_all()
    # The keys the X server is given go to the window that has the input focus, and no window
    # manager hands it out here.
    view.grab_focus()
    window.get_window().focus(Gdk.CURRENT_TIME)

    chosen = {"path": None}

    def on_file_chooser(_view, request):
        if chosen["path"] is None:
            request.cancel()
        else:
            request.select_files([chosen["path"]])
        return True

    view.connect("run-file-chooser", on_file_chooser)

    def call(body, reply):
        def done(v, result):
            try:
                value = v.call_async_javascript_function_finish(result)
                text = (
                    value.to_json(0) if value is not None and not value.is_undefined() else "null"
                )
                reply({"value": json.loads(text) if text else None})
            except GLib.Error as e:
                reply({"error": e.message})

        view.call_async_javascript_function(body, -1, None, None, None, None, done)

    def on_line(stream, _cond):
        line = stream.readline()
        if not line:
            Gtk.main_quit()
            return False
        req = json.loads(line)
        if "evaluate" in req:
            typing = {"on": "typing" in req}

            def press():
                if typing["on"]:
                    # Through the X server's test extension, as a keyboard's key reaches the window.
                    GLib.spawn_async(["xdotool", "key", "a"], flags=GLib.SpawnFlags.SEARCH_PATH)
                return typing["on"]

            def reply(a):
                typing["on"] = False
                answer(a)

            if typing["on"]:
                GLib.timeout_add(req["typing"], press)
            call("return await (" + req["evaluate"] + ");", reply)
        elif "choose" in req:
            chosen["path"] = req["choose"]
            call(
                "const input = document.querySelector(" + json.dumps(req["input"]) + ");"
                "const changed = new Promise((r) => input.addEventListener('change', r, { once: true }));"
                "input.click(); await changed; return input.files.length;",
                answer,
            )
        return True

    def on_load(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            answer("ready")
            GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)

    view.connect("load-changed", on_load)
    window.connect("destroy", Gtk.main_quit)
    view.load_uri(f"{SCHEME}://localhost/{page}")
    Gtk.main()


try:
    main()
finally:
    xvfb.terminate()
    xvfb.wait()
