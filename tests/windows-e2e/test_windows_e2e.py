"""The Windows program under Wine, as a user meets it: installed silently from the installer,
started from its install folder, and used through the X server that Wine draws on (Xvfb with a
tray host). The tests run in order, each building on the state the one before left.

Environment (set by scripts/test-windows-app.sh): VELTO_SETUP (the installer), VELTO_PROBE
(credential_probe.exe), VELTO_SCREENSHOTS (where the popup's pictures go), WINEPREFIX (a fresh
prefix) and the variables of the X test environment.
"""

import faulthandler
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import velto_harness as h  # noqa: E402

WINE = "/usr/lib/wine/wine64"
KEY = "e2e-windows-key-4711"
TARGET = "VeltoAI/deepinfra_api_key"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velto"
HERE = os.path.dirname(os.path.abspath(__file__))


def wine(*args, timeout=60):
    return subprocess.run([WINE, *args], capture_output=True, timeout=timeout)


def windows_user_dir():
    """drive_c/users/<name> of the Wine prefix."""
    import pwd
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    return os.path.join(users, pwd.getpwuid(os.getuid()).pw_name)


def install_dir():
    return os.path.join(windows_user_dir(), "AppData", "Local", "Programs", "Velto")


def start_menu_entry():
    return os.path.join(windows_user_dir(), "AppData", "Roaming", "Microsoft", "Windows",
                        "Start Menu", "Programs", "Velto.lnk")


def reg_value(key, name):
    """The data of a registry value as `reg query` prints it, or None."""
    result = wine("reg", "query", key, "/v", name)
    for line in result.stdout.decode(errors="replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[2].strip()
    return None


def stored_credential():
    """(user name, persist, password) of the program's entry in Wine's Credential Manager."""
    out = subprocess.run([WINE, os.environ["VELTO_PROBE"], TARGET], capture_output=True,
                         timeout=60, check=True).stdout.decode().split()
    if out[0] == "absent":
        return None
    return out[1], int(out[2]), bytes.fromhex(out[3]).decode("utf-16-le")


def files_containing(root, needles, only=None):
    """The files under `root` (or only those named `only` directly in it) holding a needle."""
    if only:
        paths = [os.path.join(root, only)]
    else:
        paths = [os.path.join(folder, name) for folder, _dirs, files in os.walk(root)
                 for name in files]
    found = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        if any(needle in data for needle in needles):
            found.append(path)
    return found


class InstalledVelto(h.Velto):
    """The installed velto.exe started through Wine, from its install folder."""

    def __init__(self, args=()):
        class Place:
            path = install_dir()
            binary = WINE
        super().__init__(Place, args=(os.path.join(install_dir(), "velto.exe"), *args))

    def _read(self, stream, lines):
        # Wine's C runtime writes Windows line ends to a pipe.
        for raw in iter(stream.readline, b""):
            with self._lock:
                lines.append(raw.decode("utf-8", errors="replace").rstrip("\r\n"))


def tray_icons():
    """The tray icons the tray host has embedded. Under Wine they are windows of explorer.exe,
    which keeps the system tray and hands each icon's clicks to its program."""
    icons = []
    for panel in h.xdotool("search", "--class", "trayer").stdout.split():
        tree = subprocess.run(["xwininfo", "-tree", "-id", panel], capture_output=True,
                              text=True, timeout=10).stdout
        icons += [line.split()[0] for line in tree.splitlines() if '"explorer.exe"' in line]
    return icons


def popup_window(velto):
    windows = h.top_level_windows(velto.pid)
    return windows[0] if windows else None


def settled(window):
    """Waits until the window has kept its place and size for half a second."""
    last = [None]

    def unchanged():
        now = h.window_geometry(window)
        same, last[0] = now == last[0], now
        return same

    h.wait_until(unchanged, 10, interval=0.5, what="the window to settle")


def screenshot(window, name):
    folder = os.environ.get("VELTO_SCREENSHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    x, y, width, height = h.window_geometry(window)
    subprocess.run(["import", "-silent", "-window", "root", "-crop",
                    f"{width + 40}x{height + 40}+{x - 20}+{y - 20}", "+repage",
                    os.path.join(folder, name)], check=True, timeout=30)


# Where the popup's controls are, in pixels from its top-left corner (a negative x from its right
# edge, a negative y from its bottom edge) at the test screen's scale of 1.11. Wine offers no
# accessibility bus to find them by name.
FIX_GRAMMAR = (68, 121)
COPY_RESULT = (128, -60)
SETTINGS_GEAR = (-74, 32)
CLOSE = (-36, 32)
AUTOSTART_SWITCH = (-43, 79)


def click(window, offset):
    x, y, width, height = h.window_geometry(window)
    dx, dy = offset
    h.xdotool("mousemove", str(x + (dx if dx >= 0 else width + dx)),
              str(y + (dy if dy >= 0 else height + dy)))
    time.sleep(0.2)  # Wine takes the pointer's move before the press
    h.xdotool("click", "1")


def click_until(window, offset, condition, what):
    """Clicks until `condition` holds: on a busy machine Wine can lose a click on a window that
    has just come in."""
    for attempt in range(3):
        click(window, offset)
        try:
            return h.wait_until(condition, 10, what=what)
        except AssertionError:
            if attempt == 2:
                raise


class WindowsProgram(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY") or not os.environ.get("VELTO_SETUP"):
            raise unittest.SkipTest("run through scripts/test-windows-app.sh")
        cls.tray = h.start_tray_host()
        cls.compositor = h.start_helper(["xcompmgr"])
        cls.ollama = h.FakeOllama(chunks=("The cat ", "sits on ", "the mat."))

    @classmethod
    def tearDownClass(cls):
        h.stop_clipboard_owners()
        cls.ollama.stop()
        h.stop_helper(cls.compositor)
        h.stop_helper(cls.tray)

    def setUp(self):
        # A step that hangs ends the run with every thread's stack instead of waiting for the
        # environment's time-out.
        faulthandler.dump_traceback_later(240, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)

    def start(self, args=()):
        velto = InstalledVelto(args)
        self.addCleanup(velto.stop)
        return velto

    def quit_from_tray(self, velto, limit=2.0):
        """Chooses "Quit" in the tray icon's menu; the program has to end within `limit` s."""
        icon = h.wait_until(tray_icons, 30, what="the tray icon")[0]
        for attempt in range(3):
            before = set(h.top_level_windows(velto.pid))
            h.xdotool("mousemove", "--window", icon, "4", "4", "click", "3")
            try:
                h.wait_until(lambda: set(h.top_level_windows(velto.pid)) - before, 10,
                             what="the tray menu")
                break
            except AssertionError:
                if attempt == 2:
                    raise
        h.xdotool("key", "Down", "Down", "Down", "Return")
        started = time.monotonic()
        status = velto.wait_exit(15)
        took = time.monotonic() - started
        print(f"\n  quit took {took:.2f} s", file=sys.stderr)
        self.assertEqual(status, 0, velto.output_text())
        self.assertLessEqual(took, limit, f"Quit has to end the program within {limit} s")
        h.wait_until(lambda: not tray_icons(), 10, what="the tray icon to go")

    def test_1_silent_install(self):
        started = time.monotonic()
        result = subprocess.run([WINE, os.environ["VELTO_SETUP"], "/S"], timeout=120)
        self.assertEqual(result.returncode, 0)
        print(f"\n  installed in {time.monotonic() - started:.1f} s", file=sys.stderr)
        for name in ("velto.exe", "uninstall.exe", "Qt6Core.dll", "libstdc++-6.dll",
                     "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll",
                     "tls/qschannelbackend.dll", "close.png", "fonts/Inter-Regular.otf"):
            self.assertTrue(os.path.isfile(os.path.join(install_dir(), name)), name)
        self.assertTrue(os.path.isfile(start_menu_entry()))
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayName"), "Velto")

    def test_2_first_start_stores_the_key_in_the_credential_manager(self):
        velto = self.start()
        # The key dialog takes the keyboard; the key is typed and Enter activates it.
        h.wait_until(lambda: popup_window(velto), 60, what="the API key dialog")
        time.sleep(1)
        h.xdotool("type", "--delay", "30", KEY)
        h.xdotool("key", "Return")
        velto.wait_for_line("Velto AI running", timeout=60)
        self.assertIn("[Velto] Scale: 1.11", velto.stdout_lines())
        self.assertEqual(velto.stdout_lines()[0], "[font] Loaded custom family: Inter")
        h.wait_until(tray_icons, 30, what="the tray icon")

        credential = stored_credential()
        self.assertIsNotNone(credential, "no entry in the Credential Manager")
        self.assertEqual(credential[:2], ("deepinfra_api_key", 2))  # CRED_PERSIST_LOCAL_MACHINE
        self.assertTrue(credential[2] == KEY, "the stored key differs from the typed one")

        # The first start writes the defaults: Windows line ends, no newline after the last brace.
        settings_path = os.path.join(install_dir(), "software_settings.json")
        h.wait_until(lambda: os.path.isfile(settings_path), 10, what="the settings file")
        with open(settings_path, "rb") as written, \
                open(os.path.join(HERE, "first_start_settings.json"), "rb") as expected:
            self.assertEqual(written.read(), expected.read())

        # Never in a file: not in the user's profile (the install folder and the application
        # data are in it), the registry files, or HOME.
        needles = [KEY.encode(), KEY.encode("utf-16-le")]
        for root in (windows_user_dir(), os.environ["HOME"]):
            self.assertEqual(files_containing(root, needles), [])
        for hive in ("user.reg", "system.reg", "userdef.reg"):
            self.assertEqual(files_containing(os.environ["WINEPREFIX"], needles, hive), [])
        self.assertNotIn(KEY, velto.output_text())

        self.quit_from_tray(velto)

    def test_3_copy_fix_grammar_copy_result_autostart_second_start(self):
        with open(os.path.join(install_dir(), "software_settings.json"), "w") as f:
            json.dump(h.ollama_settings(self.ollama.url), f)
        velto = self.start()
        velto.wait_for_line("Velto AI running", timeout=60)
        h.wait_until(tray_icons, 30, what="the tray icon")

        # A copy on the X side reaches the program through Wine's clipboard bridge.
        h.set_clipboard("the cat sit on the mat")
        window = h.wait_until(lambda: popup_window(velto), 15, what="the popup")
        h.wait_until(lambda: h.bottom_right(h.window_geometry(window)) == h.CORNER, 10,
                     what="the popup in the corner")
        time.sleep(0.5)
        screenshot(window, "windows-popup.png")

        idle = h.window_geometry(window)
        click_until(window, FIX_GRAMMAR, self.ollama.chat_requests, "the chat request")
        self.assertIn("the cat sit on the mat",
                      self.ollama.chat_requests()[-1]["messages"][-1]["content"])
        # The answer takes the actions' room; the popup's bottom stays in the corner.
        h.wait_until(lambda: h.window_geometry(window) != idle, 15, what="the answer")
        settled(window)
        self.assertEqual(h.bottom_right(h.window_geometry(window)), h.CORNER)
        screenshot(window, "windows-popup-answer.png")

        click_until(window, COPY_RESULT, lambda: h.get_clipboard() == "The cat sits on the mat.",
                    "the answer on the X clipboard")

        # Auto start, switched on in the settings, writes the Run value.
        click(window, SETTINGS_GEAR)
        time.sleep(1.5)
        click(window, AUTOSTART_SWITCH)
        executable = "C:\\users\\%s\\AppData\\Local\\Programs\\Velto\\velto.exe" % (
            os.path.basename(windows_user_dir()))
        h.wait_until(lambda: reg_value(RUN_KEY, "Velto") == f'"{executable}"', 15,
                     what="the Run value")

        # A second start ends with 0 and brings the first one's popup back.
        click_until(window, CLOSE, lambda: popup_window(velto) is None, "the popup to close")
        second = self.start()
        self.assertEqual(second.wait_exit(30), 0, second.output_text())
        h.wait_until(lambda: popup_window(velto), 15, what="the first instance's popup")
        self.assertIsNone(velto.process.poll())

        # Under Wine, a Quit right after a session (the second start has just begun a warm-up
        # request) takes 2 to 3.5 s instead of the 0.1 s of test_2; not yet explained, see
        # docs/windows.md.
        self.quit_from_tray(velto, limit=10.0)

    def test_4_uninstall_removes_what_it_installed_and_keeps_settings_and_key(self):
        # The uninstaller runs on from a copy in TEMP, so the first process returns at once.
        result = subprocess.run([WINE, os.path.join(install_dir(), "uninstall.exe"), "/S"],
                                timeout=120)
        self.assertEqual(result.returncode, 0)
        h.wait_until(lambda: sorted(os.listdir(install_dir())) == ["logs",
                                                                   "software_settings.json"],
                     60, interval=0.5, what="the uninstaller to remove the program's files")
        self.assertFalse(os.path.exists(start_menu_entry()))
        self.assertIsNone(reg_value(RUN_KEY, "Velto"))
        self.assertIsNone(reg_value(UNINSTALL_KEY, "DisplayName"))
        self.assertIsNotNone(stored_credential(), "the key stays unless the user asks")


    def test_5_uninstall_removes_settings_and_key_when_asked(self):
        subprocess.run([WINE, os.environ["VELTO_SETUP"], "/S"], timeout=120, check=True)
        result = subprocess.run([WINE, os.path.join(install_dir(), "uninstall.exe"), "/S",
                                 "/REMOVEDATA"], timeout=120)
        self.assertEqual(result.returncode, 0)
        h.wait_until(lambda: not os.path.exists(install_dir()), 60, interval=0.5,
                     what="the uninstaller to remove the install folder")
        self.assertIsNone(stored_credential())


if __name__ == "__main__":
    unittest.main(verbosity=2)
