#!/usr/bin/python3
"""Test-only: a screenshot of the focused window (or with --screen, of the whole screen) on a
headless GNOME Shell, through the shell's Screenshot D-Bus API (which answers only the owners
of a few names, so this takes one of them first). Usage: gnome_shot.py [--screen] FILE.png"""
import sys

from gi.repository import Gio, GLib


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", ("org.gnome.Screenshot", 4)),
                          None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    if owned not in (1, 4):
        sys.exit("cannot own org.gnome.Screenshot")
    if sys.argv[1] == "--screen":
        method, args = "Screenshot", GLib.Variant("(bbs)", (False, False, sys.argv[2]))
    else:
        method, args = "ScreenshotWindow", GLib.Variant("(bbbs)", (False, False, False, sys.argv[1]))
    ok, _ = bus.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                          "org.gnome.Shell.Screenshot", method, args,
                          None, Gio.DBusCallFlags.NONE, 10000, None).unpack()
    sys.exit(0 if ok else 1)


main()
