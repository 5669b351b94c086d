#!/usr/bin/python3
"""A stand-in file manager on a D-Bus session bus: owns
org.freedesktop.FileManager1 and appends the URIs of every ShowItems call to
the file named by its first argument, one per line (each call's lines written whole
at once). Prints "ready" once the
name is owned; stops when standard input closes."""
import sys
import threading

from gi.repository import Gio, GLib

from records import append_line

XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""

record_path = sys.argv[1]
loop = GLib.MainLoop()


def on_call(conn, sender, path, iface, method, params, invocation):
    uris, _startup = params.unpack()
    if uris:
        append_line(record_path, "\n".join(uris))
    invocation.return_value(None)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/FileManager1", info.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: loop.quit())
threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(loop.quit)), daemon=True).start()
loop.run()
