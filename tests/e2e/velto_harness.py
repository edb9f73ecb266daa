"""Shared harness of the whole-program tests.

Starts the real `velto` binary from a private copy (its directory is then the program's data
directory), a tray host, and a local server that answers like Ollama; finds widgets through the
accessibility bus (AT-SPI) so the tests do not depend on pixel positions.

Every process started here is stopped by the owning test's clean-up, and every wait has a deadline.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RESOURCE_NAMES = ("close.svg", "floatingpicture.png", "fonts")
SETTINGS_NAME = "software_settings.json"


def velto_binary():
    path = os.environ.get("VELTO_BINARY", "")
    if not path or not os.path.isfile(path):
        raise unittest.SkipTest("VELTO_BINARY does not name the built program")
    return path


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --------------------------------------------------------------------------------------------
# The program's private copy and its data directory


class ProgramDir:
    """A temporary directory holding a copy of the program and its resource files."""

    def __init__(self):
        source = velto_binary()
        self.path = tempfile.mkdtemp(prefix="velto-e2e-")
        self.binary = os.path.join(self.path, "velto")
        shutil.copy2(source, self.binary)
        source_dir = os.path.dirname(source)
        for name in RESOURCE_NAMES:
            src = os.path.join(source_dir, name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(self.path, name))
            elif os.path.isfile(src):
                shutil.copy2(src, self.path)

    @property
    def settings_path(self):
        return os.path.join(self.path, SETTINGS_NAME)

    def write_settings(self, settings):
        with open(self.settings_path, "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2, ensure_ascii=False)

    def read_settings(self):
        with open(self.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def read_log(self):
        """The error log's text, or "" while there is none."""
        try:
            with open(os.path.join(self.path, "logs", "velto.log"), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def read_settings_or_none(program_dir):
    """The parsed settings file, or None while it is missing or not valid JSON."""
    try:
        return program_dir.read_settings()
    except (OSError, ValueError):
        return None


def ollama_settings(url, **extra):
    """A settings record for Ollama mode against `url`; `extra` overrides keys."""
    settings = {
        "use_ollama": True,
        "ollama_url": url,
        "selected_model": "llama3:latest",
        "enable_streaming": True,
        "auto_copy": False,
        "auto_open": True,
        "floating_mode": False,
        "free_position": False,
        "follow_cursor": False,
    }
    settings.update(extra)
    return settings


# --------------------------------------------------------------------------------------------
# A local server answering like Ollama


class FakeOllama:
    """Answers GET /api/tags with `models` and POST /api/chat with `chunks` as an NDJSON stream
    (one line per chunk, `delay` seconds apart, then the final "done" line) or, when the request
    asks for no streaming, with one object; with `chat_error` set to (status, payload) it answers
    every chat with that instead. Records every request as (method, path, body)."""

    def __init__(self, models=("llama3:latest",), chunks=("Hello", ", world"), delay=0.05):
        self.models = list(models)
        self.chunks = list(chunks)
        self.delay = delay
        self.chat_error = None
        self.requests = []
        self._lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body):
                with fake._lock:
                    fake.requests.append((self.command, self.path, body))

            def _send_json(self, status, payload):
                data = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self._record(b"")
                if self.path.rstrip("/") == "/api/tags":
                    self._send_json(200, {"models": [
                        {"name": m, "model": m, "size": 1} for m in fake.models]})
                else:
                    self._send_json(404, {"error": "not found"})

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                self._record(body)
                if self.path != "/api/chat":
                    self._send_json(404, {"error": "not found"})
                    return
                request = json.loads(body or b"{}")
                if fake.chat_error and request.get("messages"):
                    self._send_json(*fake.chat_error)
                    return
                model = request.get("model", "")
                if not request.get("stream", True):
                    self._send_json(200, {"model": model, "done": True, "message": {
                        "role": "assistant", "content": "".join(fake.chunks)}})
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ndjson")
                self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Connection", "close")
                self.end_headers()
                lines = [{"model": model, "message": {"role": "assistant", "content": c},
                          "done": False} for c in fake.chunks]
                lines.append({"model": model, "message": {"role": "assistant", "content": ""},
                              "done": True})
                try:
                    for line in lines:
                        time.sleep(fake.delay)
                        data = (json.dumps(line) + "\n").encode()
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                        self.wfile.flush()
                    self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def chat_requests(self):
        """The chat requests of actions (not the warm-ups, which carry no messages)."""
        return [body for body in self._chat_bodies() if body.get("messages")]

    def warmup_requests(self):
        """The requests that only load a model: a chat without messages."""
        return [body for body in self._chat_bodies() if body.get("messages") == []]

    def _chat_bodies(self):
        with self._lock:
            return [json.loads(body) for method, path, body in self.requests
                    if method == "POST" and path == "/api/chat"]

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


# --------------------------------------------------------------------------------------------
# Processes


def program_environment():
    env = dict(os.environ)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("SESSION_MANAGER", None)
    return env


class Velto:
    """One run of the program. Its standard output and error are collected line by line."""

    def __init__(self, program_dir, extra_env=None, args=()):
        env = program_environment()
        env.update(extra_env or {})
        self.process = subprocess.Popen(
            [program_dir.binary, *args], cwd=program_dir.path, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self._stdout = []
        self._stderr = []
        self._lock = threading.Lock()
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self._stdout),
                             daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self._stderr),
                             daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, lines):
        for raw in iter(stream.readline, b""):
            with self._lock:
                lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    @property
    def pid(self):
        return self.process.pid

    def stdout_lines(self):
        with self._lock:
            return list(self._stdout)

    def output_text(self):
        """Everything the program printed so far, standard output and error."""
        with self._lock:
            return "\n".join(self._stdout + self._stderr)

    def wait_for_line(self, line, timeout=30.0):
        try:
            wait_until(lambda: line in self.stdout_lines() or self._ended_without(line),
                       timeout, what=f"the line {line!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; output so far:\n{self.output_text()}") from None
        if line not in self.stdout_lines():
            raise AssertionError(f"the program ended (status {self.process.returncode}) "
                                 f"before printing {line!r}; output:\n{self.output_text()}")

    def _ended_without(self, line):
        if self.process.poll() is None:
            return False
        for reader in self._readers:
            reader.join(2)
        return line not in self.stdout_lines()

    def wait_exit(self, timeout):
        """The exit status; fails when the program still runs after `timeout` seconds."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s") from None
        for reader in self._readers:
            reader.join(5)
        return status

    def stop(self):
        """Ends the program if it still runs (clean-up of every test)."""
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(5)
        for reader in self._readers:
            reader.join(2)
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()


def start_helper(args, stderr=subprocess.DEVNULL):
    """Starts a helper program (tray host, clipboard owner) in its own process group."""
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=stderr, start_new_session=True)


def stop_helper(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(3)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(5)


def start_tray_host():
    # A tray host can die right after it starts (trayer gives up on an X error, for example from a
    # tray icon of the previous test that is still going away); try again, and say why if it keeps
    # failing.
    reasons = []
    for _attempt in range(5):
        with tempfile.TemporaryFile() as errors:
            tray = start_helper(["trayer", "--edge", "top", "--align", "left", "--widthtype",
                                 "pixel", "--width", "200", "--heighttype", "pixel", "--height",
                                 "32", "--SetDockType", "true", "--expand", "false"],
                                stderr=errors)
            # Its window shows up once it manages the tray; Qt also picks up a tray that comes
            # later.
            wait_until(lambda: xdotool("search", "--classname", "trayer").stdout.strip() or
                       tray.poll() is not None, 10, what="the tray host")
            if tray.poll() is None:
                return tray
            errors.seek(0)
            reasons.append(f"status {tray.returncode}: {errors.read().decode(errors='replace')}")
        time.sleep(0.5)
    raise AssertionError("trayer keeps ending at once:\n" + "\n".join(reasons))


# --------------------------------------------------------------------------------------------
# The credential store

# How the program's entry (service "VeltoAI", account "deepinfra_api_key") looks in the Secret
# Service: QtKeychain keeps it under its own schema, the service as "server", the account as "user".
KEYRING_ATTRIBUTES = ["user", "deepinfra_api_key", "server", "VeltoAI"]


def store_api_key(key):
    subprocess.run(["secret-tool", "store", "--label=VeltoAI", "xdg:schema", "org.qt.keychain",
                    *KEYRING_ATTRIBUTES, "type", "plaintext"], input=key.encode(), check=True,
                   timeout=20)


def stored_api_key():
    result = subprocess.run(["secret-tool", "lookup", *KEYRING_ATTRIBUTES], capture_output=True,
                            timeout=20)
    return result.stdout.decode() if result.returncode == 0 else None


def forget_api_key():
    subprocess.run(["secret-tool", "clear", *KEYRING_ATTRIBUTES], capture_output=True, timeout=20)


# --------------------------------------------------------------------------------------------
# X helpers


_clipboard_owners = []


def set_clipboard(text):
    """Puts `text` on the clipboard. An xclip process in the foreground owns it and serves it
    until another owner takes over or `stop_clipboard_owners` ends it."""
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    _clipboard_owners.append(owner)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    if text:
        wait_until(lambda: get_clipboard() == text, 10, what="xclip to own the clipboard")
    else:
        time.sleep(0.2)


def stop_clipboard_owners():
    while _clipboard_owners:
        stop_helper(_clipboard_owners.pop())


def get_clipboard():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                            timeout=10)
    return result.stdout.decode("utf-8", errors="replace") if result.returncode == 0 else None


def xdotool(*args, timeout=10):
    return subprocess.run(["xdotool", *args], capture_output=True, timeout=timeout, text=True)


def window_ids(pid):
    """The program's visible windows."""
    return xdotool("search", "--onlyvisible", "--pid", str(pid)).stdout.split()


def window_geometry(window_id):
    """(x, y, width, height) of a window, in root coordinates."""
    out = xdotool("getwindowgeometry", "--shell", window_id).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


# --------------------------------------------------------------------------------------------
# Accessibility (AT-SPI): the program's widgets by role and name


def _atspi():
    import pyatspi  # Debian's python3-pyatspi; imported late so a missing module skips cleanly
    return pyatspi


def atspi_application(pid, timeout=30.0):
    """The accessible application object of the process `pid`."""
    pyatspi = _atspi()

    def lookup():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that just went away
                continue
        return None

    return wait_until(lookup, timeout, interval=0.2, what=f"the accessible application of {pid}")


def _walk(node, max_depth=30):
    stack = [(node, 0)]
    while stack:
        current, depth = stack.pop()
        if current is None:
            continue
        yield current
        if depth < max_depth:
            try:
                children = [current.getChildAtIndex(i) for i in range(current.childCount)]
            except Exception:
                continue
            stack.extend((child, depth + 1) for child in reversed(children))


def find_all(root, name=None, role=None, showing=None):
    """Accessible nodes under `root` with this name and role name (e.g. "push button")."""
    found = []
    for node in _walk(root):
        try:
            if name is not None and node.name != name:
                continue
            if role is not None and node.getRoleName() != role:
                continue
            if showing is not None and is_showing(node) != showing:
                continue
        except Exception:
            continue
        found.append(node)
    return found


def find(root, name=None, role=None, showing=None, timeout=10.0):
    """The first matching node, waiting for it to appear."""
    what = f"{role or 'node'} {name!r}" + (" (showing)" if showing else "")
    return wait_until(lambda: next(iter(find_all(root, name, role, showing)), None), timeout,
                      interval=0.1, what=what)


def is_showing(node):
    pyatspi = _atspi()
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return None


def do_action(node, action_name="Press"):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == action_name:
            action.doAction(i)
            return
    raise AssertionError(f"{node.name!r} offers no action {action_name!r}")


# --------------------------------------------------------------------------------------------
# A test case that starts the program with a tray host and a fake Ollama server


class VeltoTestCase(unittest.TestCase):
    """Gives every test a fresh program directory, a tray host and a fake Ollama server; the
    processes a test starts through `start_velto` are stopped in its clean-up."""

    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs the X server of scripts/test-env.sh")
        self.program_dir = ProgramDir()
        self.addCleanup(self.program_dir.remove)
        self.tray = start_tray_host()
        self.addCleanup(stop_helper, self.tray)
        self.ollama = FakeOllama()
        self.addCleanup(self.ollama.stop)
        # The previous test's clipboard owner must not hand its text to this run.
        self.addCleanup(stop_clipboard_owners)
        set_clipboard("")

    def start_velto(self, extra_env=None, args=()):
        velto = Velto(self.program_dir, extra_env, args)
        self.addCleanup(velto.stop)
        return velto

    def start_in_ollama_mode(self, args=(), **settings):
        self.program_dir.write_settings(ollama_settings(self.ollama.url, **settings))
        velto = self.start_velto(args=args)
        velto.wait_for_line("Velto AI running", timeout=60)
        return velto


# --------------------------------------------------------------------------------------------
# The program's windows on the X server


def _parent_window(window_id):
    out = subprocess.run(["xwininfo", "-children", "-id", str(window_id)], capture_output=True,
                         text=True, timeout=10).stdout
    for line in out.splitlines():
        if "Parent window id:" in line:
            return line.split("Parent window id:")[1].split()[0], "(the root window)" in line
    return None, False


def tray_icon_window(pid):
    """The program's window that the tray host has embedded (its parent is not the root window),
    or None."""
    for window_id in xdotool("search", "--pid", str(pid)).stdout.split():
        parent, parent_is_root = _parent_window(window_id)
        if parent is not None and not parent_is_root:
            return window_id
    return None


def top_level_windows(pid):
    """The program's visible windows directly on the root window (popup, dialogs, menus)."""
    return [w for w in window_ids(pid) if _parent_window(w)[1]]


def popup_geometry(pid):
    """(x, y, width, height) of the program's visible top-level window (the popup), or None."""
    windows = top_level_windows(pid)
    return window_geometry(windows[0]) if windows else None


# Where the popup's bottom-right corner stands in corner placement on the 1920x1080 screen of the
# test environment: S(8) = 9 px inside the screen's corner at 96 dpi (scale 1.11).
CORNER = (1911, 1071)


def bottom_right(geometry):
    if not geometry:
        return None
    x, y, width, height = geometry
    return (x + width, y + height)


def choose_from_tray_menu(pid, entry):
    """Opens the tray icon's context menu with a right click and chooses `entry`, "Show",
    "Pause auto-open" or "Quit" (in that order, a separator before "Quit"). Qt's accessibility does
    not expose popup menus, so the menu is driven with the keyboard, which it grabs while open."""
    downs = {"Show": 1, "Pause auto-open": 2, "Quit": 3}[entry]
    icon = wait_until(lambda: tray_icon_window(pid), 20, what="the tray icon")
    # A click that lands while the program is busy (a slow sanitizer build, a popup still sliding
    # away) can be lost; one more click then opens the menu.
    for attempt in range(3):
        before = set(top_level_windows(pid))
        xdotool("mousemove", "--window", icon, "4", "4", "click", "3")
        try:
            wait_until(lambda: set(top_level_windows(pid)) - before, 10, what="the tray menu")
            break
        except AssertionError:
            if attempt == 2:
                raise
    xdotool("key", *(["Down"] * downs), "Return")


def choose_quit_from_tray_menu(pid):
    choose_from_tray_menu(pid, "Quit")


# --------------------------------------------------------------------------------------------
# A proxy that refuses everything


class RefusingProxy:
    """An HTTP proxy on 127.0.0.1 that records the first bytes of every connection and answers
    403, so requests for outside servers never leave the machine."""

    def __init__(self):
        import socket
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self._socket.settimeout(0.2)
        self.received = []
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self._socket.getsockname()[1]}"

    def environment(self):
        """Proxy variables that send the program's outside requests here."""
        return {name: self.url for name in
                ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy")}

    def _serve(self):
        import socket
        while not self._stopping.is_set():
            try:
                connection, _ = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with connection:
                connection.settimeout(2)
                try:
                    self.received.append(connection.recv(65536))
                    connection.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                                       b"Connection: close\r\n\r\n")
                except OSError:
                    pass

    def stop(self):
        self._stopping.set()
        self._thread.join(5)
        self._socket.close()
