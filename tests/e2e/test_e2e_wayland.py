"""The program in Wayland sessions: sway, GNOME's mutter and KDE's kwin, each started headless with
Xwayland inside the test environment. A native window (GTK on Wayland) has the focus while a native
program copies: the popup slides into its corner all the same, a copy marked secret is never read,
and `velto --toggle` hides and shows the popup of that session."""

import os
import subprocess
import threading
import time
import unittest

import velto_harness as h
from compositors import Compositor, CompositorUnavailable

HERE = os.path.dirname(os.path.abspath(__file__))
COPIED = "teh quick brown fox jumps over the lazy dog"


class WaylandSession:
    """Mixed into one test case per compositor; the compositor runs for the whole case."""

    COMPOSITOR = None
    DATA_CONTROL = True  # whether the compositor offers a data-control protocol
    VIRTUAL_KEYBOARD = False  # whether it offers a virtual keyboard

    @classmethod
    def setUpClass(cls):
        if not h.os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs the test environment of scripts/test-env.sh")
        try:
            cls.session = Compositor(cls.COMPOSITOR).start()
        except CompositorUnavailable as e:
            raise unittest.SkipTest(str(e))

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        # The harness's X helpers (xdotool) talk to the session's Xwayland.
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(self.session.environment(saved))
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        self.program_dir = h.ProgramDir()
        self.addCleanup(self.program_dir.remove)
        self.ollama = h.FakeOllama()
        self.addCleanup(self.ollama.stop)
        self.helpers = []
        self.addCleanup(self.stop_helpers)
        subprocess.run(["wl-copy", "--clear"], timeout=10, check=False)

    def stop_helpers(self):
        for process in self.helpers:
            h.stop_helper(process)

    # ------------------------------------------------------------------ helpers

    def start_native_window(self):
        """A GTK window on Wayland that the compositor has activated; its output lines are
        collected in `self.native_lines`."""
        window = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "native_window.py")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  start_new_session=True)
        self.helpers.append(window)
        self.native_lines = []

        def read():
            for line in window.stdout:
                self.native_lines.append(line.strip())
        threading.Thread(target=read, daemon=True).start()
        h.wait_until(lambda: "active" in self.native_lines or window.poll() is not None, 20,
                     what="the native window to be activated")
        self.assertIsNone(window.poll(), f"the native window ended: {self.native_lines}")
        return window

    def native_copy(self, text):
        """Copies `text` with wl-copy. Without a data-control protocol (mutter) wl-copy makes a
        window of its own to get the focus for a moment, which now and then fails: once more."""
        for _ in range(3):
            if subprocess.run(["wl-copy", text], timeout=10).returncode == 0:
                return
            time.sleep(0.3)
        self.fail("wl-copy failed three times")

    def focus_states(self):
        return [line for line in self.native_lines if line in ("active", "inactive")]

    def start_velto(self):
        self.program_dir.write_settings(h.ollama_settings(self.ollama.url))
        velto = h.Velto(self.program_dir)
        self.addCleanup(velto.stop)
        velto.wait_for_line("Velto AI running", timeout=60)
        return velto

    def toggle(self):
        later = h.Velto(self.program_dir, args=("--toggle",))
        self.addCleanup(later.stop)
        self.assertEqual(later.wait_exit(20), 0)

    def screen_size(self):
        out = subprocess.run(["xdpyinfo"], capture_output=True, text=True, timeout=10).stdout
        for line in out.splitlines():
            if "dimensions:" in line:
                width, height = line.split()[1].split("x")
                return int(width), int(height)
        raise AssertionError("xdpyinfo gave no screen size")

    def popup(self, velto):
        """(x, y, width, height) of the program's shown popup, or None. Window managers may put
        a frame around it, so its own window is looked up, not a child of the root."""
        for window in h.window_ids(velto.pid):
            geometry = h.window_geometry(window)
            if geometry[3] > 100:
                return geometry
        return None

    def wait_for_popup_in_corner(self, velto):
        """The popup where the X11 tests find it: Xwayland's screen is 1920x1080 at 96 dpi too."""
        self.assertEqual(self.screen_size(), (1920, 1080))
        geometry = h.wait_until(
            lambda: h.bottom_right(self.popup(velto)) == h.CORNER and self.popup(velto), 15,
            what="the popup in the bottom-right corner")
        time.sleep(0.5)  # it stays where the slide ended
        self.assertEqual(self.popup(velto), geometry)
        return geometry

    # ------------------------------------------------------------------ tests

    # A copy in a native program while a native window has the focus slides the popup into its
    # corner; `velto --toggle` hides it and opens it again as the shortcut does. Opened so over the
    # native window, the popup runs an action on the copied text and "Replace selection" types the answer into that window through the compositor's virtual
    # keyboard (sway), the clipboard then holding the copy again; without one the answer is left
    # on the clipboard with a word to paste it.
    def test_native_copy_toggle_and_replace(self):
        self.start_native_window()
        velto = self.start_velto()
        self.assertIsNone(self.popup(velto))
        self.native_copy(COPIED)
        self.wait_for_popup_in_corner(velto)
        # (wl-copy may take the focus for a moment where the compositor has no data-control.)
        h.wait_until(lambda: self.focus_states()[-1] == "active", 5,
                     what="the native window to keep the focus")
        self.toggle()
        h.wait_until(lambda: self.popup(velto) is None, 10, what="--toggle to hide the popup")
        self.toggle()
        self.wait_for_popup_in_corner(velto)
        app = h.atspi_application(velto.pid)
        h.do_action(h.find(app, "Fix grammar", "push button", showing=True, timeout=15))
        h.wait_until(lambda: self.ollama.chat_requests(), 20, what="the request")
        self.assertEqual(self.ollama.chat_requests()[0]["messages"][-1]["content"], COPIED)
        replace = h.find(app, "Replace selection", "push button", showing=True, timeout=20)
        h.do_action(replace)
        if not self.VIRTUAL_KEYBOARD:
            h.wait_until(lambda: any("Press Ctrl+V to paste the answer" in (label.name or "")
                                     for label in h.find_all(app, role="label", showing=True)),
                         15, what="the word to paste the answer")
            h.wait_until(lambda: subprocess.run(["wl-paste", "--no-newline"],
                                                capture_output=True, text=True,
                                                timeout=10).stdout == "Hello, world", 10,
                         what="the answer on the clipboard")
            return
        try:
            h.wait_until(lambda: "text:Hello, world" in self.native_lines, 15,
                         what="the answer in the native window")
        except AssertionError as e:
            raise AssertionError(f"{e}; the window printed {self.native_lines}; the program:\n"
                                 f"{velto.output_text()}\n{self.program_dir.read_log()}")
        h.wait_until(lambda: subprocess.run(["wl-paste", "--no-newline"], capture_output=True,
                                            text=True, timeout=10).stdout == COPIED, 10,
                     what="the copied text back on the clipboard")

    def test_a_copy_marked_secret_is_not_read(self):
        if not self.DATA_CONTROL:
            self.skipTest("no data-control protocol: the X11 path, which test_e2e_secrets tests")
        source = os.environ.get("VELTO_WAYLAND_SOURCE", "")
        if not os.path.isfile(source):
            self.skipTest("VELTO_WAYLAND_SOURCE does not name the copying helper")
        self.start_native_window()
        velto = self.start_velto()
        copy = subprocess.Popen([source, "text/plain;charset=utf-8:hunter2",
                                 "x-kde-passwordManagerHint:secret"],
                                stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.helpers.append(copy)
        asked = ""
        while (line := copy.stdout.readline()) and line.strip() != "ready":
            asked += line
        time.sleep(1.5)
        self.assertIsNone(self.popup(velto), "a secret must not open the popup")
        # Still watching: the next copy comes through.
        self.native_copy(COPIED)
        self.wait_for_popup_in_corner(velto)
        h.stop_helper(copy)
        asked += copy.stdout.read()
        self.assertNotIn("send text/", asked, "the secret's text was asked for")
        self.assertIn(f"send x-kde-passwordManagerHint", asked)
        self.assertNotIn("hunter2", self.program_dir.read_log())


class SwayTest(WaylandSession, unittest.TestCase):
    COMPOSITOR = "sway"
    VIRTUAL_KEYBOARD = True


class MutterTest(WaylandSession, unittest.TestCase):
    COMPOSITOR = "mutter"
    DATA_CONTROL = False


class KwinTest(WaylandSession, unittest.TestCase):
    COMPOSITOR = "kwin"


if __name__ == "__main__":
    unittest.main()
