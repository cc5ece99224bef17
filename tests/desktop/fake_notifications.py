"""A small org.freedesktop.Notifications server on a session bus, for tests.

It records every Notify call (application name, icon, summary, body, actions, hints) and can answer
as a desktop would when the user presses a button or clicks the notification (ActionInvoked, then
NotificationClosed), for the actions the notification registered only.
"""

import threading

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class Notification:
    def __init__(self, nid, app_name, app_icon, summary, body, actions, hints):
        self.id = nid
        self.app_name = app_name
        self.app_icon = app_icon
        self.summary = summary
        self.body = body
        # [key, label, key, label, ...] as sent: {key: label}
        self.actions = dict(zip(actions[0::2], actions[1::2]))
        self.hints = hints


class FakeNotificationServer:
    """Owns the name on the bus at `address` from a thread of its own until stop()."""

    def __init__(self, address, capabilities=("actions", "body")):
        self.capabilities = list(capabilities)
        self.received = []
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._address = address
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(30) or self._error:
            raise RuntimeError("the fake notification server did not start: %s" % self._error)

    def _run(self):
        self._error = None
        self._context.push_thread_default()
        try:
            flags = (
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            )
            self._conn = Gio.DBusConnection.new_for_address_sync(self._address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
            self._conn.register_object(PATH, info, self._on_call, None, None)
            reply = self._conn.call_sync(
                "org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus",
                "RequestName",
                GLib.Variant("(su)", (BUS_NAME, 4)),
                None,
                Gio.DBusCallFlags.NONE,
                -1,
                None,
            )
            if reply.unpack()[0] != 1:
                raise RuntimeError("the name %s is taken" % BUS_NAME)
        except Exception as e:  # reported by the constructor
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, _timeout = params.unpack()
            with self._lock:
                self._last_id = getattr(self, "_last_id", 0) + 1
                nid = replaces or self._last_id
                self.received.append(
                    Notification(nid, app_name, icon, summary, body, actions, hints)
                )
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
            self._emit("NotificationClosed", GLib.Variant("(uu)", (params.unpack()[0], 3)))

    def _emit(self, name, value):
        def emit():
            self._conn.emit_signal(None, PATH, BUS_NAME, name, value)
            self._conn.flush_sync(None)
            return False

        self._context.invoke_full(GLib.PRIORITY_DEFAULT, emit)

    def notifications(self):
        with self._lock:
            return list(self.received)

    def clear(self):
        with self._lock:
            self.received.clear()

    def press(self, notification, key):
        """What the desktop does when the user presses a button (or clicks the notification,
        the action "default"): the action, then the close. Only an action the notification
        registered can be pressed; a server sends no other."""
        if key not in notification.actions:
            raise AssertionError(
                "the notification offers no action %r: %r" % (key, notification.actions)
            )
        self._emit("ActionInvoked", GLib.Variant("(us)", (notification.id, key)))
        self._emit("NotificationClosed", GLib.Variant("(uu)", (notification.id, 2)))

    def stop(self):
        """Ends the loop and the connection, which gives the name back to the bus."""

        def end():
            self._conn.close_sync(None)
            self._loop.quit()
            return False

        self._context.invoke_full(GLib.PRIORITY_DEFAULT, end)
        self._thread.join(10)
