#!/usr/bin/python3
"""Test-only: presses keys on a headless GNOME Shell through mutter's RemoteDesktop D-Bus API,
as a keyboard and a mouse would. Usage: mutter_keys.py key NAME... | type TEXT | chord NAME... |
click X Y (the left button at screen point X, Y)"""
import sys
import time

from gi.repository import Gio, GLib

KEYSYMS = {"space": 0x20, "Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B,
           "Alt_L": 0xFFE9, "F4": 0xFFC1, "Shift_L": 0xFFE1, "Super_L": 0xFFEB}


def call(bus, path, iface, method, args=None, sig=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method,
                         GLib.Variant(sig, args) if sig else None, None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = call(bus, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                   "CreateSession").unpack()[0]
    iface = "org.gnome.Mutter.RemoteDesktop.Session"
    call(bus, session, iface, "Start")

    def keysym(sym, down):
        call(bus, session, iface, "NotifyKeyboardKeysym", (sym, down), "(ub)")

    def tap(sym):
        keysym(sym, True)
        keysym(sym, False)
        time.sleep(0.03)

    tap(KEYSYMS["Shift_L"])  # a new session drops its first key
    time.sleep(0.1)
    what, rest = sys.argv[1], sys.argv[2:]
    if what == "key":
        for name in rest:
            tap(KEYSYMS[name])
    elif what == "type":
        for ch in rest[0]:
            tap(ord(ch))
    elif what == "click":
        # Relative motion needs no stream: first into the bottom-right corner of the 1920x1080
        # monitor (the top-left one opens the overview), then to the point.
        call(bus, session, iface, "NotifyPointerMotionRelative", (10000.0, 10000.0), "(dd)")
        time.sleep(0.05)
        call(bus, session, iface, "NotifyPointerMotionRelative",
             (float(rest[0]) - 1919.0, float(rest[1]) - 1079.0), "(dd)")
        time.sleep(0.1)
        for down in (True, False):
            call(bus, session, iface, "NotifyPointerButton", (0x110, down), "(ib)")  # BTN_LEFT
            time.sleep(0.05)
    elif what == "chord":
        syms = [KEYSYMS[n] for n in rest]
        for s in syms:
            keysym(s, True)
            time.sleep(0.05)
        for s in reversed(syms):
            keysym(s, False)
    time.sleep(0.1)
    call(bus, session, iface, "Stop")


main()
