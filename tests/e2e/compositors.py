"""Headless Wayland compositors with Xwayland, for the tests of Wayland sessions.

Each one is started with a reporter program that writes the environment the compositor gives its
clients (WAYLAND_DISPLAY, DISPLAY, XAUTHORITY) to a file and then waits; `environment()` is what a
test sets to run a program in that session. Every wait has a deadline and `stop()` ends everything
started here.

    python3 compositors.py sway|mutter|kwin -- COMMAND...   runs COMMAND inside that session
"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NAMES = ("sway", "mutter", "kwin")
DESKTOP_NAMES = {"sway": "sway", "mutter": "GNOME", "kwin": "KDE"}
START_TIMEOUT = 30.0
# sway refuses to run as root: it runs as this user, and root is allowed on its X display.
SWAY_USER = "nobody"


class CompositorUnavailable(Exception):
    """The compositor is not installed or cannot run here."""


class Compositor:
    def __init__(self, name):
        if name not in NAMES:
            raise ValueError(f"unknown compositor {name}")
        self.name = name
        self.dir = tempfile.mkdtemp(prefix=f"velto-{name}-")
        os.chmod(self.dir, 0o755)
        self.runtime = os.path.join(self.dir, "runtime")
        self.env_file = os.path.join(self.dir, "session", "env")
        self.log_path = os.path.join(self.dir, "compositor.log")
        self.process = None
        self.keyboard = None
        self.session_env = {}

    # ------------------------------------------------------------------ starting

    def start(self):
        os.makedirs(os.path.dirname(self.env_file))
        os.makedirs(self.runtime, mode=0o700)
        reporter = f"env > {self.env_file}.tmp && mv {self.env_file}.tmp {self.env_file}"
        getattr(self, f"_start_{self.name}")(reporter)
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(self.env_file):
            if self.process.poll() is not None:
                raise CompositorUnavailable(f"{self.name} ended at start:\n{self.log()}")
            if time.monotonic() > deadline:
                self.stop()
                raise CompositorUnavailable(f"{self.name} did not start:\n{self.log()}")
            time.sleep(0.05)
        with open(self.env_file, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if key in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "SWAYSOCK"):
                    self.session_env[key] = value
        # What a login into that desktop sets.
        self.session_env["XDG_CURRENT_DESKTOP"] = DESKTOP_NAMES[self.name]
        if "DISPLAY" not in self.session_env or "WAYLAND_DISPLAY" not in self.session_env:
            self.stop()
            raise CompositorUnavailable(f"{self.name} gave no displays: {self.session_env}")
        self._wait_for_x()
        if self.name == "mutter":
            self._give_mutter_a_keyboard()
        return self

    def _popen(self, args, env, **kwargs):
        log = open(self.log_path, "ab")
        try:
            self.process = subprocess.Popen(args, env=env, stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL, start_new_session=True,
                                            **kwargs)
        finally:
            log.close()

    def _base_env(self):
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "WAYLAND_SOCKET", "SWAYSOCK",
                    "XDG_CURRENT_DESKTOP"):
            env.pop(key, None)
        env["XDG_RUNTIME_DIR"] = self.runtime
        return env

    def _start_sway(self, reporter):
        if not shutil.which("sway"):
            raise CompositorUnavailable("sway is not installed")
        user = pwd.getpwnam(SWAY_USER)
        for path in (self.runtime, os.path.dirname(self.env_file)):
            os.chown(path, user.pw_uid, user.pw_gid)
        config = os.path.join(self.dir, "sway.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write("output HEADLESS-1 resolution 1920x1080 position 0 0\n"
                    "xwayland enable\n"
                    f"exec sh -c 'xhost +si:localuser:root >/dev/null && {reporter}'\n")
        env = self._base_env()
        env.update(HOME=self.dir, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman", USER=SWAY_USER)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the test's bus belongs to root
        self._popen(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                     "--clear-groups", "sway", "-c", config], env)

    def _start_mutter(self, reporter):
        if not shutil.which("mutter"):
            raise CompositorUnavailable("mutter is not installed")
        self._popen(["mutter", "--headless", "--wayland", "--virtual-monitor", "1920x1080",
                     "--wayland-display", "velto-mutter", "--",
                     "sh", "-c", f"{reporter} && exec sleep 100000"], self._base_env())

    def _start_kwin(self, reporter):
        installed = shutil.which("kwin_wayland")
        if not installed:
            raise CompositorUnavailable("kwin_wayland is not installed")
        # Debian's binary carries a file capability that a sandbox may not grant; a plain copy
        # runs anywhere, and kwin wants its name to end in kwin_wayland.
        binary = os.path.join(self.dir, "kwin_wayland")
        shutil.copy(installed, binary)
        self._popen([binary, "--virtual", "--xwayland", "--width", "1920", "--height", "1080",
                     "--socket", "velto-kwin", "--exit-with-session",
                     f"sh -c '{reporter} && exec sleep 100000'"], self._base_env())

    def _give_mutter_a_keyboard(self):
        """Headless mutter's seat has no keyboard, and programs that need one (wl-copy) refuse to
        work, until a remote-desktop session presses a key. The session lasts as long as the
        helper that made it, which runs until stop()."""
        self.keyboard = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "--mutter-keyboard"],
            env=self.environment(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            start_new_session=True)
        if self.keyboard.stdout.readline().strip() != "ready":
            self.stop()
            raise CompositorUnavailable("mutter's remote-desktop keyboard did not start")

    def _wait_for_x(self):
        env = self.environment()
        deadline = time.monotonic() + START_TIMEOUT
        while subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=10).returncode != 0:
            if time.monotonic() > deadline:
                self.stop()
                raise CompositorUnavailable(f"{self.name}'s Xwayland does not answer")
            time.sleep(0.1)

    # ------------------------------------------------------------------ using

    def environment(self, base=None):
        """`base` (default: this process's environment) set up for a client of the session."""
        env = dict(os.environ if base is None else base)
        env.pop("XAUTHORITY", None)
        env.update(self.session_env)
        if not env.get("XAUTHORITY"):
            env.pop("XAUTHORITY", None)
        env["XDG_RUNTIME_DIR"] = self.runtime
        return env

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.keyboard and self.keyboard.poll() is None:
            self.keyboard.kill()
            self.keyboard.wait(timeout=5)
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=5)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def press_a_key_in_mutter():
    """Makes a remote-desktop session of mutter (on the session bus), presses and releases Shift,
    says "ready" and keeps the session until ended."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(path, interface, method, args=None):
        return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                             None, Gio.DBusCallFlags.NONE, 10000, None)
    session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                   "CreateSession").unpack()[0]
    interface = "org.gnome.Mutter.RemoteDesktop.Session"
    call(session, interface, "Start")
    for pressed in (True, False):
        call(session, interface, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (42, pressed)))
    print("ready", flush=True)
    GLib.MainLoop().run()


def main(argv):
    if argv == ["--mutter-keyboard"]:
        return press_a_key_in_mutter()
    if len(argv) < 3 or argv[0] not in NAMES or argv[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with Compositor(argv[0]) as session:
            return subprocess.run(argv[2:], env=session.environment()).returncode
    except CompositorUnavailable as e:
        print(f"[compositors] {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
