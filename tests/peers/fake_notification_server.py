#!/usr/bin/python3
"""Fake org.freedesktop.Notifications on the session bus named by
DBUS_SESSION_BUS_ADDRESS. Each Notify call is appended to the record file as
one JSON line; prints "ready" once the name is owned; stops when standard
input closes.

Modes: answer (reply with an id), fail (reply with a D-Bus error),
hang (never reply).
"""

import argparse
import json
import sys
import threading

from gi.repository import Gio, GLib

from records import append_line

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="answer", choices=["answer", "fail", "hang"])
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    held = []

    def on_call(connection, sender, path, interface, method, params, invocation):
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        append_line(args.record, json.dumps({"app_name": app, "replaces_id": replaces, "app_icon": icon,
                                             "summary": summary, "body": body, "actions": actions,
                                             "hints": sorted(hints.keys()), "expire_timeout": timeout}))
        if args.mode == "fail":
            invocation.return_dbus_error("org.freedesktop.Notifications.Error.Test", "refused by test")
        elif args.mode == "hang":
            held.append(invocation)
        else:
            invocation.return_value(GLib.Variant("(u)", (len(held) + 1,)))

    def on_bus(connection, name):
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)

    def watch_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
