#!/usr/bin/python3
"""Footprint benchmark of the whole Velto program against a bare Qt tray program (the floor).

Runs inside scripts/test-env.sh (Xvfb, D-Bus, keyring) with `trayer` as the tray host and a local
server that answers like Ollama, and prints one table. bench/footprint/run.sh builds both programs
and calls this script; run it directly only inside the test environment.

What is measured, and how (accessibility stays off in every measured run):
- start-up: from starting the process to its ready line on standard output ("Velto AI running";
  the floor prints "Floor running"), the median of several starts;
- resident memory (VmRSS) a number of seconds after the ready line;
- CPU time of all threads (/proc/PID/task/*/schedstat) over an idle stretch;
- copy to popup: from the moment xclip owns the clipboard with a new text until the popup's X
  window (polled with xwininfo) reaches the place where it then rests for 400 ms;
- GUI stalls: the longest time the GUI thread takes to answer an X _NET_WM_PING sent to the popup
  every 10 ms (the next one 10 ms after the previous answer) while a long answer streams in; the
  floor's answer time when idle shows what the round trip alone costs;
- resident memory after 100 and after 1,000 requests, each started by an xdotool click on an
  action button and answered by the local server with 20 chunks.
The button positions are read once through AT-SPI from a separate run with accessibility on.
"""

import argparse
import ctypes
import json
import multiprocessing
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VELTO_READY = "Velto AI running"
FLOOR_READY = "Floor running"
MODEL = "bench:latest"
ACTION = "Fix grammar"
COPY = "Copy result"
REGENERATE = "Regenerate"


def log(message):
    print(f"[footprint] {message}", file=sys.stderr, flush=True)


# ------------------------------------------------------------------------------------------------
# A local server answering like Ollama. It runs in its own process, so that streaming a long answer
# does not hold the interpreter lock of the process that times the GUI thread.


class ServerState:
    def __init__(self, ctx):
        self.chunks = ctx.Value("i", 20)  # chunks per streamed answer
        self.delay = ctx.Value("d", 0.0)  # seconds between two chunks
        self.started = ctx.Value("i", 0)  # chat requests received
        self.done = ctx.Value("i", 0)  # chat answers sent completely


def chunk_text(i):
    """One word per chunk, like a model's tokens, with a paragraph break after every 100th."""
    return f"w{i}\n\n" if i % 100 == 99 else f"w{i} "


def answer_length(chunks):
    return sum(len(chunk_text(i)) for i in range(chunks))


def serve(state, port_queue):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _send_json(self, status, payload):
            data = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path.rstrip("/") == "/api/tags":
                self._send_json(200, {"models": [{"name": MODEL, "model": MODEL, "size": 1}]})
            else:
                self._send_json(404, {"error": "not found"})

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if self.path != "/api/chat":
                self._send_json(404, {"error": "not found"})
                return
            request = json.loads(body or b"{}")
            if request.get("messages") == []:
                # A warm-up: Ollama loads the model and answers at once; not a request counted here.
                self._send_json(200, {"model": MODEL, "done": True, "done_reason": "load"})
                return
            with state.started.get_lock():
                state.started.value += 1
            chunks, delay = state.chunks.value, state.delay.value
            if not request.get("stream", True):
                text = "".join(chunk_text(i) for i in range(chunks))
                self._send_json(200, {"model": MODEL, "done": True,
                                      "message": {"role": "assistant", "content": text}})
            else:
                self._stream(chunks, delay)
            with state.done.get_lock():
                state.done.value += 1

        def _stream(self, chunks, delay):
            # Newline-delimited JSON, one HTTP chunk per line, as Ollama sends it.
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ndjson")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            lines = [{"model": MODEL, "message": {"role": "assistant", "content": chunk_text(i)},
                      "done": False} for i in range(chunks)]
            lines.append({"model": MODEL, "message": {"role": "assistant", "content": ""},
                          "done": True})
            try:
                for line in lines:
                    if delay > 0:
                        time.sleep(delay)
                    data = (json.dumps(line) + "\n").encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port_queue.put(server.server_address[1])
    server.serve_forever()


# ------------------------------------------------------------------------------------------------
# Processes


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def program_env(accessible):
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "xcb"
    env.pop("SESSION_MANAGER", None)
    if accessible:
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    else:
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    return env


class Program:
    """One run of a program from a private copy; standard output is read line by line with the
    time each line arrived."""

    def __init__(self, name, binary, ready_line, accessible=False, settings=None, resources=()):
        self.name = name
        self.ready_line = ready_line
        self.dir = tempfile.mkdtemp(prefix=f"footprint-{name}-")
        self.binary = os.path.join(self.dir, os.path.basename(binary))
        shutil.copy2(binary, self.binary)
        for resource in resources:
            target = os.path.join(self.dir, os.path.basename(resource))
            if os.path.isdir(resource):
                shutil.copytree(resource, target)
            elif os.path.isfile(resource):
                shutil.copy2(resource, target)
        if settings is not None:
            with open(os.path.join(self.dir, "software_settings.json"), "w") as f:
                json.dump(settings, f, indent=2)
        self.lines = []
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(
            [self.binary], cwd=self.dir, env=program_env(accessible), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self.process.stdout.readline, b""):
            self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    @property
    def pid(self):
        return self.process.pid

    def wait_ready(self, timeout=60):
        """Seconds from the start of the process to its ready line."""
        def ready():
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.name} ended with status {self.process.returncode} "
                                   f"before its ready line; it printed: "
                                   f"{[line for _, line in self.lines]}")
            return next((t for t, line in self.lines if line == self.ready_line), None)
        self.ready_at = wait_until(ready, timeout, 0.002, f"{self.name}'s ready line")
        return self.ready_at - self.started_at

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS")

    def cpu_seconds(self):
        """CPU time of all threads so far, in seconds (nanosecond resolution)."""
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass  # a thread that just ended
        return total / 1e9

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(5)
        self._reader.join(2)
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_helper(args):
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def stop_helper(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(3)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(5)


def start_tray_host():
    tray = start_helper(["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                         "--width", "200", "--heighttype", "pixel", "--height", "32",
                         "--SetDockType", "true", "--expand", "false"])
    wait_until(lambda: subprocess.run(["xdotool", "search", "--classname", "trayer"],
                                      capture_output=True).stdout.strip(), 10,
               what="the tray host")
    return tray


def set_clipboard(text):
    """Hands `text` to xclip, which owns the clipboard from then on; returns once it does."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), check=True,
                   timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ------------------------------------------------------------------------------------------------
# The popup's X window


def window_state(window_id):
    """(viewable, x, y, width, height) of an X window, from one xwininfo call."""
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True,
                         timeout=10).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (values.get("Map State") == "IsViewable", int(values["Absolute upper-left X"]),
            int(values["Absolute upper-left Y"]), int(values["Width"]), int(values["Height"]))


def find_popup_window(pid):
    """The program's visible window named "Velto" (the popup), or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                          "^Velto$"], capture_output=True, text=True, timeout=10).stdout.split()
    sized = [(window_state(w)[3], w) for w in out]
    sized = [item for item in sized if item[0] > 50]
    return max(sized)[1] if sized else None


def time_popup_arrival(pid, window_id, rest=0.4, timeout=10):
    """Polls the popup's window from now on until it has stayed at one place for `rest` seconds;
    returns (monotonic time of the first observation at that place, window id, place)."""
    deadline = time.monotonic() + timeout
    first_at_place, place = None, None
    while time.monotonic() < deadline:
        if window_id is None:
            window_id = find_popup_window(pid)
            now = time.monotonic()
            state = window_state(window_id) if window_id else None
        else:
            state = window_state(window_id)
            now = time.monotonic()
        if state and state[0]:
            if state[1:] != place:
                place, first_at_place = state[1:], now
            elif now - first_at_place >= rest:
                return first_at_place, window_id, place
        else:
            place = None
    raise TimeoutError("the popup did not come to rest")


# ------------------------------------------------------------------------------------------------
# A GUI-thread ping through the X server: _NET_WM_PING. Qt answers it while it handles X events on
# its GUI thread, so the answer time is how long that thread was busy with other work, plus a
# round trip through the X server (well under a millisecond when the program is idle). libX11 is
# called through ctypes, so nothing beyond Debian's python3 and libx11 is needed.


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


class XPinger:
    CLIENT_MESSAGE = 33
    # Qt sends its answer to the root window for clients that select structure notifications.
    ROOT_MASK = (1 << 17) | (1 << 19)  # StructureNotifyMask | SubstructureNotifyMask

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = x.XDefaultRootWindow(self.display)
        self.wm_protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.net_wm_ping = x.XInternAtom(self.display, b"_NET_WM_PING", 0)
        x.XSelectInput(self.display, self.root, self.ROOT_MASK)
        x.XFlush(self.display)
        self.fd = x.XConnectionNumber(self.display)
        self.serial = 0

    def ping(self, window, timeout=60.0):
        """Seconds until the owner of `window` answers one ping (None after `timeout`)."""
        self.serial += 1
        event = _XEvent()
        event.xclient.type = self.CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.wm_protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.net_wm_ping
        event.xclient.data[1] = self.serial
        event.xclient.data[2] = window
        start = time.monotonic()
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)
        reply = _XEvent()
        while True:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(reply))
                if (reply.type == self.CLIENT_MESSAGE
                        and reply.xclient.data[0] == self.net_wm_ping
                        and reply.xclient.data[1] == self.serial):
                    return time.monotonic() - start
            left = start + timeout - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)

    def close(self):
        self.x.XCloseDisplay(self.display)


def ping_for(pinger, window, seconds, interval):
    """Answer times of pings sent every `interval` seconds for `seconds`."""
    times = []
    end = time.monotonic() + seconds
    next_ping = time.monotonic()
    while time.monotonic() < end:
        times.append(pinger.ping(window))
        next_ping += interval
        time.sleep(max(0.0, next_ping - time.monotonic()))
    return times


# ------------------------------------------------------------------------------------------------
# Accessibility (AT-SPI), used once to learn where the popup's buttons are. The measured runs keep
# it off: with Qt's accessibility bridge on, every change of the answer box is also announced on
# the accessibility bus, which is work that users without assistive tools never pay for.


class Accessible:
    """The AT-SPI objects of one process on the accessibility bus."""

    def __init__(self, pid, timeout=30):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", None, None, 0, 10000, None).unpack()[0]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.name = wait_until(lambda: self._bus_name_of(pid), timeout, 0.1,
                               "the program on the accessibility bus")
        wait_until(self._root_answers, timeout, 0.1, "the program's accessible root")

    def _call(self, path, interface, method, args=None, timeout_ms=10000):
        return self.bus.call_sync(self.name, path, interface, method, args, None, 0, timeout_ms,
                                  None).unpack()

    def _bus_name_of(self, pid):
        dbus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
        names = self.bus.call_sync(*dbus, "ListNames", None, None, 0, 10000, None).unpack()[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                owner = self.bus.call_sync(*dbus, "GetConnectionUnixProcessID",
                                           self.GLib.Variant("(s)", (name,)), None, 0, 10000,
                                           None).unpack()[0]
            except self.GLib.Error:
                continue
            if owner == pid:
                return name
        return None

    def _root_answers(self):
        try:
            self._property("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
                           "ChildCount")
            return True
        except self.GLib.Error:
            return False

    def _property(self, path, interface, name, timeout_ms=10000):
        return self._call(path, "org.freedesktop.DBus.Properties", "Get",
                          self.GLib.Variant("(ss)", (interface, name)), timeout_ms)[0]

    def find(self, name, role=None, root="/org/a11y/atspi/accessible/root"):
        """Object path of the first accessible object with this name (and role name)."""
        stack = [root]
        while stack:
            path = stack.pop()
            try:
                if self._property(path, "org.a11y.atspi.Accessible", "Name") == name and (
                        role is None
                        or self._call(path, "org.a11y.atspi.Accessible", "GetRoleName")[0]
                        == role):
                    return path
                children = self._call(path, "org.a11y.atspi.Accessible", "GetChildren")[0]
            except self.GLib.Error:
                continue  # an object that went away meanwhile
            stack.extend(child_path for _, child_path in reversed(children))
        return None

    def press(self, path):
        actions = self._call(path, "org.a11y.atspi.Action", "GetActions")[0]
        index = next(i for i, action in enumerate(actions) if action[0] == "Press")
        self._call(path, "org.a11y.atspi.Action", "DoAction", self.GLib.Variant("(i)", (index,)))

    def extents(self, path):
        """(x, y, width, height) of an object on the screen."""
        return tuple(self._call(path, "org.a11y.atspi.Component", "GetExtents",
                                self.GLib.Variant("(u)", (0,)))[0])  # ATSPI_COORD_TYPE_SCREEN


# ------------------------------------------------------------------------------------------------
# The measurements


# Whether Velto renders answers as Markdown (its default); --plain-answers turns it off.
FORMAT_ANSWERS = True


def velto_settings(url):
    return {"use_ollama": True, "ollama_url": url, "selected_model": MODEL,
            "enable_streaming": True, "auto_copy": False, "auto_open": True,
            "floating_mode": False, "free_position": False, "follow_cursor": False,
            "format_answers": FORMAT_ANSWERS}


def velto_resources(velto_binary):
    source = os.path.join(ROOT, "resources")
    return [os.path.join(os.path.dirname(velto_binary), name) for name in os.listdir(source)]


def measure_idle(args, url):
    """Start-up, memory and CPU when idle, for both programs, without accessibility."""
    def start(which):
        if which == "floor":
            return Program("floor", args.floor, FLOOR_READY)
        return Program("velto", args.velto, VELTO_READY, settings=velto_settings(url),
                       resources=velto_resources(args.velto))

    startups = {"floor": [], "velto": []}
    last = {}
    for run in range(args.starts):
        for which in ("floor", "velto"):
            program = start(which)
            startups[which].append(program.wait_ready())
            log(f"start-up {run + 1}/{args.starts} of {which}: "
                f"{startups[which][-1] * 1000:.0f} ms")
            if run + 1 < args.starts:
                program.stop()
            else:
                last[which] = program
    timeline = ", ".join(f"{(t - last['velto'].started_at) * 1000:.0f} ms {line!r}"
                         for t, line in last["velto"].lines)
    log(f"Velto's lines in its last start: {timeline}")
    try:
        # The two last starts now idle side by side, under the same load.
        rss = {}
        for which, program in last.items():
            time.sleep(max(0.0, program.ready_at + args.idle_rss - time.monotonic()))
            rss[which] = program.rss_kib()
        log(f"idle CPU over {args.idle_cpu:.0f} s ...")
        cpu_before = {which: program.cpu_seconds() for which, program in last.items()}
        wall_before = time.monotonic()
        time.sleep(args.idle_cpu)
        wall = time.monotonic() - wall_before
        cpu = {which: (program.cpu_seconds() - cpu_before[which]) / wall * 100
               for which, program in last.items()}
    finally:
        for program in last.values():
            program.stop()
    return startups, rss, cpu


def measure_floor_pings(args, seconds=5.0):
    """Ping answer times of the idle floor program (its tray icon's window): the cost of the
    measurement itself."""
    floor = Program("floor", args.floor, FLOOR_READY)
    pinger = XPinger()
    try:
        floor.wait_ready()
        window = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--pid", str(floor.pid)], capture_output=True,
            text=True).stdout.split(), 10, what="the floor's tray icon window")[0]
        return ping_for(pinger, int(window), seconds, args.ping_interval)
    finally:
        pinger.close()
        floor.stop()


def learn_button_places(args, url, state):
    """Centres of the popup's buttons relative to its top-left corner, read through AT-SPI from a
    run with accessibility on (same program, settings and screen as the measured runs)."""
    velto = Program("velto", args.velto, VELTO_READY, accessible=True,
                    settings=velto_settings(url), resources=velto_resources(args.velto))
    try:
        velto.wait_ready()
        accessible = Accessible(velto.pid)
        set_clipboard("Footprint: where are the buttons?")
        # The popup's widgets are on the bus once it has been shown.
        _, window_id, _ = time_popup_arrival(velto.pid, None)

        def centre(name):
            path = accessible.find(name, "push button")
            if path is None:
                raise RuntimeError(f"no push button named {name!r} in the popup")
            x, y, width, height = accessible.extents(path)
            left, top = window_state(window_id)[1:3]
            return (x - left + width // 2, y - top + height // 2), path

        def from_bottom(place):
            return place[0], place[1] - window_state(window_id)[4]

        places = {}
        places["Close"], _ = centre("Close")
        places[ACTION], action = centre(ACTION)
        # "Copy result" shows up with the first answer, under the answer box.
        state.chunks.value, state.delay.value = 20, 0.0
        done_before = state.done.value
        accessible.press(action)
        wait_until(lambda: state.done.value > done_before, 30, what="the first answer")
        time_popup_arrival(velto.pid, window_id)
        # The answer's tools sit at the popup's bottom, which stays in its corner however tall
        # the answer makes the popup: they are placed from the bottom edge.
        places[COPY] = from_bottom(centre(COPY)[0])
        places[REGENERATE] = from_bottom(centre(REGENERATE)[0])
        log(f"button centres relative to the popup: {places}")
        return places
    finally:
        velto.stop()
        set_clipboard("")  # so that the next start does not show this text at once


def click_tool(window_id, button_place):
    """Clicks one of the answer's tools, placed from the popup's bottom-left corner."""
    _, left, top, _, height = window_state(window_id)
    click((left, top + height), button_place)


def click(window_place, button_place):
    x = window_place[0] + button_place[0]
    y = window_place[1] + button_place[1]
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True,
                   timeout=10)


def measure_copy_to_popup(velto, buttons, copies):
    """Seconds from a copy to the popup at rest in its place, for `copies` copies."""
    window_id, times, place = None, [], None
    for i in range(copies):
        if window_id is not None and window_state(window_id)[0]:
            raise RuntimeError("the popup is visible before the copy")
        # Copy at a random moment (a watcher that polls would be at a random phase of its poll).
        time.sleep(random.uniform(0.2, 0.7))
        set_clipboard(f"Footprint copy {i}\nsecond line")
        copied_at = time.monotonic()
        arrived_at, window_id, place = time_popup_arrival(velto.pid, window_id)
        times.append(arrived_at - copied_at)
        log(f"copy {i + 1}/{copies}: popup in place after {times[-1] * 1000:.0f} ms at {place}")
        click(place, buttons["Close"])
        wait_until(lambda: not window_state(window_id)[0], 10, what="the popup to slide out")
    return times, window_id, place


def measure_big_clipboard(velto, window_id, buttons, seconds, size=10 * 1024 * 1024):
    """Velto's CPU (% of one core) over `seconds` while a text of `size` bytes on one line sits on
    the clipboard (after the popup it brought has been closed)."""
    set_clipboard(("0123456789abcdef" * (size // 16 + 1))[:size])
    arrived_at, window_id, place = time_popup_arrival(velto.pid, window_id, timeout=30)
    click(place, buttons["Close"])
    wait_until(lambda: not window_state(window_id)[0], 10, what="the popup to slide out")
    time.sleep(1.0)
    log(f"CPU over {seconds:.0f} s with a {size // (1024 * 1024)} MB text on the clipboard ...")
    before, wall_before = velto.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    cpu = (velto.cpu_seconds() - before) / (time.monotonic() - wall_before) * 100
    set_clipboard("")
    return cpu


def measure_streaming(velto, window_id, buttons, state, chunks, delay, interval, run):
    """Ping answer times of the popup's GUI thread while an answer of `chunks` chunks streams in.
    The stream counts as shown once the server has sent it all and the program has spent less
    than 5 % of a core over the last half second; "Copy result" then shows whether all of it
    arrived."""
    set_clipboard(f"Footprint streaming text {run}")
    _, window_id, place = time_popup_arrival(velto.pid, window_id)
    state.chunks.value, state.delay.value = chunks, delay
    pinger = XPinger()
    try:
        idle = ping_for(pinger, int(window_id), 2.0, interval)
        done_before = state.done.value
        pings, cpu_marks = [], []
        started = time.monotonic()
        click(place, buttons[ACTION])
        next_ping = started
        while True:
            sent = time.monotonic() - started
            answer = pinger.ping(int(window_id), timeout=600)
            if answer is None:
                raise RuntimeError("the GUI thread did not answer a ping within 600 s")
            pings.append(answer)
            if answer > 0.05:
                log(f"  GUI thread answered after {answer * 1000:.0f} ms "
                    f"(ping sent {sent:.2f} s after the click)")
            now = time.monotonic()
            cpu_marks.append((now, velto.cpu_seconds()))
            while cpu_marks[0][0] < now - 0.5 and len(cpu_marks) > 2:
                cpu_marks.pop(0)
            span = cpu_marks[-1][0] - cpu_marks[0][0]
            busy = (cpu_marks[-1][1] - cpu_marks[0][1]) / span if span >= 0.45 else 1.0
            if state.done.value > done_before and busy < 0.05:
                break
            if now - started > 600:
                raise RuntimeError("the answer did not finish within 600 s")
            next_ping += interval
            time.sleep(max(0.0, next_ping - time.monotonic()))
        duration = time.monotonic() - started
    finally:
        pinger.close()
    shown = copied_answer(window_id, buttons)
    complete = shown.strip() == "".join(chunk_text(i) for i in range(chunks)).strip()
    log(f"streamed {chunks} chunks in {duration:.1f} s; {len(pings)} pings, longest answer "
        f"{max(pings) * 1000:.0f} ms; answer {'complete' if complete else 'INCOMPLETE'} "
        f"({len(shown)} characters)")
    return {"idle": idle, "pings": pings, "duration": duration, "complete": complete}


def copied_answer(window_id, buttons):
    """The popup's answer, put on the clipboard with its "Copy result" button."""
    set_clipboard("")
    click_tool(window_id, buttons[COPY])

    def clipboard():
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                             timeout=10)
        return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else ""
    try:
        return wait_until(clipboard, 10, 0.1, "the answer on the clipboard")
    except TimeoutError:
        return ""


def measure_requests(velto, window_id, buttons, state, count, sample_at):
    """Resident memory after `sample_at` and after `count` requests. A click that meets a hidden
    or disabled button (the previous answer not yet whole) is repeated."""
    state.chunks.value, state.delay.value = 20, 0.0
    samples = {}
    started = time.monotonic()
    for i in range(1, count + 1):
        target = state.started.value + 1
        for _ in range(20):
            # An answer folds the actions away: each request after the first answer is asked
            # for again with ↻, which runs the same action on the same text.
            click_tool(window_id, buttons[REGENERATE])
            try:
                wait_until(lambda: state.started.value >= target, 1.0, 0.002)
                break
            except TimeoutError:
                continue
        else:
            raise RuntimeError(f"request {i} was not sent after 20 clicks")
        wait_until(lambda: state.done.value >= target, 30, 0.002, f"the answer of request {i}")
        if i == sample_at or i == count:
            time.sleep(1.0)  # let the last answer arrive and its worker thread end
            samples[i] = velto.rss_kib()
            log(f"request {i}/{count}: RSS {samples[i] / 1024:.1f} MiB "
                f"({(time.monotonic() - started):.0f} s so far)")
    return samples


# ------------------------------------------------------------------------------------------------
# The table


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def verdict(ok):
    return "yes" if ok else "NO"


def print_table(rows):
    headers = ("Figure", "Velto", "Floor", "Target", "Met")
    widths = [max(len(str(row[i])) for row in [headers, *rows]) for i in range(len(headers))]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velto", required=True, help="the built velto binary")
    parser.add_argument("--floor", required=True, help="the built floor program")
    parser.add_argument("--starts", type=int, default=5, help="starts of each program (median)")
    parser.add_argument("--idle-rss", type=float, default=10.0,
                        help="seconds of idling before the memory is read")
    parser.add_argument("--idle-cpu", type=float, default=60.0,
                        help="seconds of idling over which the CPU time is taken")
    parser.add_argument("--copies", type=int, default=20, help="copies timed to the popup")
    parser.add_argument("--big-clipboard", type=float, default=30.0,
                        help="seconds over which the CPU is taken with a 10 MB text on the "
                             "clipboard")
    parser.add_argument("--chunks", type=int, default=10000, help="chunks of the long answer")
    parser.add_argument("--chunk-delay", type=float, default=0.0,
                        help="seconds between two chunks of the long answer (0: as fast as the "
                             "local server can send them)")
    parser.add_argument("--streams", type=int, default=3,
                        help="times the long answer is streamed (the worst counts)")
    parser.add_argument("--requests", type=int, default=1000, help="requests in the memory run")
    parser.add_argument("--sample-at", type=int, default=100,
                        help="requests after which the first memory sample is taken")
    parser.add_argument("--ping-interval", type=float, default=0.01,
                        help="seconds between GUI-thread pings")
    parser.add_argument("--plain-answers", action="store_true",
                        help="run Velto with \"Format answers\" off (the answer as plain text)")
    args = parser.parse_args()
    global FORMAT_ANSWERS
    FORMAT_ANSWERS = not args.plain_answers
    if not os.environ.get("DISPLAY"):
        sys.exit("footprint.py runs inside scripts/test-env.sh (it needs its X server)")

    # Forked before anything starts a thread.
    ctx = multiprocessing.get_context("fork")
    state = ServerState(ctx)
    ports = ctx.Queue()
    server = ctx.Process(target=serve, args=(state, ports), daemon=True)
    server.start()
    url = f"http://127.0.0.1:{ports.get(timeout=10)}"

    tray = start_tray_host()
    set_clipboard("")
    load_before = os.getloadavg()
    try:
        startups, rss, cpu = measure_idle(args, url)

        floor_pings = measure_floor_pings(args)
        buttons = learn_button_places(args, url, state)
        velto = Program("velto", args.velto, VELTO_READY, settings=velto_settings(url),
                        resources=velto_resources(args.velto))
        try:
            velto.wait_ready()
            copy_times, window_id, place = measure_copy_to_popup(velto, buttons, args.copies)
            big_clipboard_cpu = measure_big_clipboard(velto, window_id, buttons,
                                                      args.big_clipboard)
            streams = [measure_streaming(velto, window_id, buttons, state, args.chunks,
                                         args.chunk_delay, args.ping_interval, run)
                       for run in range(args.streams)]
            memory = measure_requests(velto, window_id, buttons, state, args.requests,
                                      args.sample_at)
        finally:
            velto.stop()
    finally:
        stop_helper(tray)
        server.terminate()
    load_after = os.getloadavg()

    start_v, start_f = statistics.median(startups["velto"]), statistics.median(startups["floor"])
    longest = max(max(stream["pings"]) for stream in streams)
    all_pings = sorted(ping for stream in streams for ping in stream["pings"])
    p99 = all_pings[int(len(all_pings) * 0.99) - 1]
    complete = all(stream["complete"] for stream in streams)
    stream_times = ", ".join(f"{stream['duration']:.1f}" for stream in streams)
    growth = memory[args.requests] - memory[args.sample_at]
    rows = [
        (f"Start-up to ready line (median of {args.starts})", ms(start_v), ms(start_f),
         f"<= 1.3x floor ({start_v / start_f:.2f}x)", verdict(start_v <= 1.3 * start_f)),
        ("  fastest / slowest start", f"{ms(min(startups['velto']))} / "
         f"{ms(max(startups['velto']))}", f"{ms(min(startups['floor']))} / "
         f"{ms(max(startups['floor']))}", "", ""),
        (f"Resident memory after {args.idle_rss:.0f} s idle", mib(rss["velto"]),
         mib(rss["floor"]), f"<= 1.3x floor ({rss['velto'] / rss['floor']:.2f}x)",
         verdict(rss["velto"] <= 1.3 * rss["floor"])),
        (f"CPU over {args.idle_cpu:.0f} s idle (% of one core)", f"{cpu['velto']:.3f} %",
         f"{cpu['floor']:.3f} %", "< 0.2 %", verdict(cpu["velto"] < 0.2)),
        (f"Copy to popup in place (worst of {len(copy_times)})", ms(max(copy_times)), "-",
         "< 350 ms", verdict(max(copy_times) < 0.35)),
        ("  median", ms(statistics.median(copy_times)), "-", "", ""),
        (f"CPU over {args.big_clipboard:.0f} s, 10 MB text on the clipboard",
         f"{big_clipboard_cpu:.3f} %", "-", "< 0.2 %", verdict(big_clipboard_cpu < 0.2)),
        (f"Longest GUI-thread stall, {args.chunks}-chunk answer (worst of {len(streams)})",
         ms(longest), f"{ms(max(floor_pings))} (idle)", "<= 50 ms",
         verdict(longest <= 0.05 and complete)),
        ("  longest stall of each stream", ", ".join(ms(max(st["pings"])) for st in streams),
         "-", "", ""),
        ("  99th percentile / pings", f"{ms(p99)} / {len(all_pings)}",
         f"{ms(sorted(floor_pings)[int(len(floor_pings) * 0.99) - 1])} / {len(floor_pings)}",
         "", ""),
        ("  click to last chunk shown (s)", stream_times, "-", "", ""),
        ("  same ping, Velto idle before the streams", ms(max(streams[0]["idle"])), "-", "", ""),
        (f"Resident memory after {args.sample_at} requests", mib(memory[args.sample_at]), "-",
         "", ""),
        (f"Resident memory after {args.requests} requests", mib(memory[args.requests]), "-",
         f"no growth after the first {args.sample_at} (<= 1 MiB)", verdict(growth <= 1024)),
        ("  growth between the two samples", f"{growth / 1024:+.1f} MiB", "-", "", ""),
    ]
    print()
    print_table(rows)
    print()
    print(f"Popup rested at x, y, w, h = {place}. Load average (1 min) before/after: "
          f"{load_before[0]:.1f} / {load_after[0]:.1f} on {os.cpu_count()} cores.")
    if not complete:
        print("A long answer did not arrive whole in the popup (see the log above); its stall "
              "figure counts as not met.")


if __name__ == "__main__":
    main()
