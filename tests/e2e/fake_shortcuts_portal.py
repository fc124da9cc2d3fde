#!/usr/bin/python3
"""A stand-in for the desktop's GlobalShortcuts portal on the test's session bus, for the
behaviours of desktops that do not run here. Test-only.

Usage: fake_shortcuts_portal.py MODE, where MODE is
  bind     the session binds nothing; BindShortcuts binds every shortcut, to a key of
           the desktop's choosing (Ctrl+ the preferred trigger)
  partial  the session binds its shortcuts except 'pause'; BindShortcuts is not
           implemented
  refuse   CreateSession is answered with response 2
Prints each method called, one a line. Test.Press(id) emits Activated for the session.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
MODE = sys.argv[1]


def log(line):
    print(line, flush=True)


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.session = None
        self.bound = {}  # shortcut id -> trigger description
        self.requests = []

    def respond(self, sender, options, response, results):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["handle_token"])
        request = Request(self.bus, path)
        self.requests.append(request)
        # After the method's reply, as a portal does.
        GLib.idle_add(lambda: request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv")) and False)
        return dbus.ObjectPath(path)

    def listing(self):
        return dbus.Array([dbus.Struct((i, dbus.Dictionary({"description": "x", "trigger_description": t}, signature="sv")))
                           for i, t in self.bound.items()], signature="(sa{sv})")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IFACE and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log("CreateSession")
        if MODE == "refuse":
            return self.respond(sender, options, 2, {})
        self.session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        if MODE == "partial":
            for shortcut_id, props in options.get("shortcuts", []):
                if shortcut_id != "pause":
                    self.bound[str(shortcut_id)] = str(props["preferred_trigger"])
        return self.respond(sender, options, 0, {"session_handle": self.session})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        log("BindShortcuts")
        if MODE != "bind":
            raise dbus.exceptions.DBusException("Method BindShortcuts is not implemented",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        for shortcut_id, props in shortcuts:
            self.bound[str(shortcut_id)] = "Ctrl+" + str(props["preferred_trigger"])
        return self.respond(sender, options, 0, {"shortcuts": self.listing()})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        log("ListShortcuts")
        return self.respond(sender, options, 0, {"shortcuts": self.listing()})

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method("org.quenlo.Test", in_signature="ss")
    def Press(self, session, shortcut_id):
        """Activated for `shortcut_id`, in our session or (when `session` is given) another."""
        self.Activated(dbus.ObjectPath(session or self.session), shortcut_id, dbus.UInt64(0),
                       dbus.Dictionary({}, signature="sv"))


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
log("ready")
GLib.MainLoop().run()
