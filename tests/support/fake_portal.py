#!/usr/bin/env python3
"""A desktop portal of the tests' own on the session bus: org.freedesktop.portal.GlobalShortcuts
on /org/freedesktop/portal/desktop, with its Request objects' Response signals, Session objects
and the Activated and ShortcutsChanged signals, as a desktop's portal service speaks them. How it
answers is chosen on the command line, so that the tests can play a desktop that binds, one whose
user cancels, one that never answers, and one that answers wrongly.

    fake_portal.py [--name NAME] [--version 1|none|string] [--create MODE] [--bind MODE]
                   [--trigger TEXT]

    --create ok | cancel | error | silent-call | silent | wrong
    --bind   ok | cancel | silent | twice | huge | unlisted | not-a-list

It prints "ready" once it owns NAME, then one line per call ("CreateSession ...",
"BindShortcuts ...", "Close PATH"), and reads commands on standard input (ending with it):

    activate SESSION|- ID   the Activated signal for SESSION (- the last session made) and ID
    activate-wrong          an Activated signal with the wrong argument types
    changed TEXT            ShortcutsChanged for the last session, TEXT being its trigger
    close                   the last session's Closed signal
"""

import argparse
import sys
import time

import dbus
import dbus.service
from dbus.lowlevel import SignalMessage
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"


def say(line):
    print(line, flush=True)


def shortcut_list(entries):
    return dbus.Array([dbus.Struct((id_, dbus.Dictionary(props, signature="sv")))
                       for id_, props in entries], signature="(sa{sv})")


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        say(f"Close {self.path}")
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.sessions = []
        self.last_session = None

    def emit(self, path, interface, member, signature, *values):
        message = SignalMessage(path, interface, member)
        message.append(*values, signature=signature)
        self.bus.send_message(message)

    def request_path(self, sender, options):
        token = str(options.get("handle_token", "t%d" % time.monotonic_ns()))
        return f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    # ---------------------------------------------------------------- properties

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SHORTCUTS or name != "version" or self.args.version == "none":
            raise dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        if self.args.version == "string":
            return dbus.String("1")
        return dbus.UInt32(int(self.args.version))

    # ---------------------------------------------------------------- methods

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def CreateSession(self, options, sender, reply, error):
        request = self.request_path(sender, options)
        session = (f"{PATH}/session/{sender[1:].replace('.', '_')}/"
                   f"{options.get('session_handle_token', 's')}")
        say(f"CreateSession handle_token={options.get('handle_token', '')} "
            f"session_handle_token={options.get('session_handle_token', '')}")
        mode = self.args.create
        if mode == "silent-call":
            return
        if mode == "error":
            error(dbus.exceptions.DBusException("Not allowed",
                                                name="org.freedesktop.DBus.Error.AccessDenied"))
            return
        if mode == "ok":
            self.sessions.append(Session(self.bus, session))
            self.last_session = session
            # The answer before the reply, as a quick portal may send it.
            self.emit(request, REQUEST, "Response", "ua{sv}", 0,
                      {"session_handle": dbus.String(session)})
        elif mode == "cancel":
            self.emit(request, REQUEST, "Response", "ua{sv}", 1, {})
        elif mode == "wrong":
            self.emit(request, REQUEST, "Response", "s", "surprise")
        reply(dbus.ObjectPath(request))

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        request = self.request_path(sender, options)
        for id_, props in shortcuts:
            say(f"BindShortcuts session={session} id={id_} "
                f"trigger={props.get('preferred_trigger', '')} "
                f"description={props.get('description', '')}")
        mode = self.args.bind
        trigger = self.args.trigger
        entries = [(str(id_), {"description": props.get("description", ""),
                               "trigger_description": trigger}) for id_, props in shortcuts]
        if mode == "huge":
            entries = [(i, {"trigger_description": "Ctrl+\x1b[31m" + "X" * 1_000_000})
                       for i, _ in entries]
        results = {"shortcuts": shortcut_list(entries)}
        if mode == "unlisted":
            results = {"shortcuts": shortcut_list([("something-else", {
                "trigger_description": trigger})])}
        elif mode == "not-a-list":
            results = {"shortcuts": dbus.String(trigger)}
        if mode in ("ok", "huge", "unlisted", "not-a-list", "twice"):
            GLib.timeout_add(20, self.emit, request, REQUEST, "Response", "ua{sv}", 0, results)
        if mode == "twice":
            results = {"shortcuts": shortcut_list([(i, {"trigger_description": "SECOND"})
                                                   for i, _ in entries])}
            GLib.timeout_add(60, self.emit, request, REQUEST, "Response", "ua{sv}", 0, results)
        elif mode == "cancel":
            GLib.timeout_add(20, self.emit, request, REQUEST, "Response", "ua{sv}", 1, {})
        return dbus.ObjectPath(request)

    # ---------------------------------------------------------------- commands

    def command(self, line):
        words = line.split(maxsplit=2)
        if not words:
            return
        if words[0] == "activate" and len(words) == 3:
            session = self.last_session if words[1] == "-" else words[1]
            self.emit(PATH, SHORTCUTS, "Activated", "osta{sv}", dbus.ObjectPath(session),
                      words[2], dbus.UInt64(int(time.monotonic() * 1000)), {})
        elif words[0] == "activate-wrong":
            self.emit(PATH, SHORTCUTS, "Activated", "ss", "toggle-popup", "toggle-popup")
        elif words[0] == "changed" and len(words) >= 2:
            text = line.split(maxsplit=1)[1]
            self.emit(PATH, SHORTCUTS, "ShortcutsChanged", "oa(sa{sv})",
                      dbus.ObjectPath(self.last_session),
                      shortcut_list([("toggle-popup", {"trigger_description": text})]))
        elif words[0] == "close":
            self.emit(self.last_session, SESSION, "Closed", "a{sv}", {})
        say(f"done {line}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", default="org.freedesktop.portal.Desktop")
    parser.add_argument("--version", default="1")
    parser.add_argument("--create", default="ok")
    parser.add_argument("--bind", default="ok")
    parser.add_argument("--trigger", default="Ctrl+Shift+Space")
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    name = dbus.service.BusName(args.name, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        portal.command(line.strip())
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say("ready")
    loop.run()
    del name


if __name__ == "__main__":
    main()
