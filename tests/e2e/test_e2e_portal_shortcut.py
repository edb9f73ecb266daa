"""The shortcut in a Wayland session (headless sway with Xwayland) where the desktop's portal
binds it: the tests' own portal (tests/support/fake_portal.py) owns the portal's name on the test
environment's session bus. Bound, the settings show the desktop's keys and the desktop's
Activated signal toggles the popup (not one for another session or shortcut); refused or silent,
the settings explain how to bind `velto --toggle`, and the program stays usable meanwhile."""

import os
import subprocess
import threading
import time
import unittest

import velto_harness as h
from compositors import Compositor, CompositorUnavailable

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_PORTAL = os.path.join(HERE, "..", "support", "fake_portal.py")
BOUND_LINE = "[shortcut] ✓ Bound by the desktop: Ctrl+Shift+Space"
FALLBACK_LINE = "[shortcut] Not bound by the desktop: "


class PortalShortcutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs the test environment of scripts/test-env.sh")
        try:
            cls.session = Compositor("sway").start()
        except CompositorUnavailable as e:
            raise unittest.SkipTest(str(e))

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(self.session.environment(saved))
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        self.program_dir = h.ProgramDir()
        self.addCleanup(self.program_dir.remove)
        self.ollama = h.FakeOllama()
        self.addCleanup(self.ollama.stop)

    # ------------------------------------------------------------------ helpers

    def start_portal(self, *args):
        """The fake portal under the portal's own name; its printed lines go to `portal_lines`."""
        portal = subprocess.Popen(["/usr/bin/python3", FAKE_PORTAL, *args], text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(h.stop_helper, portal)
        self.addCleanup(portal.stdin.close)
        self.portal_lines = []

        def read():
            for line in portal.stdout:
                self.portal_lines.append(line.strip())
        threading.Thread(target=read, daemon=True).start()
        h.wait_until(lambda: "ready" in self.portal_lines or portal.poll() is not None, 15,
                     what="the fake portal")
        self.assertIsNone(portal.poll(), "the fake portal ended at start")
        self.portal = portal

    def portal_command(self, line):
        self.portal.stdin.write(line + "\n")
        self.portal.stdin.flush()
        h.wait_until(lambda: f"done {line}" in self.portal_lines, 10, what=f"the portal's {line}")

    def start_velto(self):
        self.program_dir.write_settings(h.ollama_settings(self.ollama.url))
        velto = h.Velto(self.program_dir)
        self.addCleanup(velto.stop)
        velto.wait_for_line("Velto AI running", timeout=60)
        return velto

    def popup_shown(self, velto):
        return any(h.window_geometry(w)[3] > 100 for w in h.window_ids(velto.pid))

    def shortcut_note(self, app):
        """The texts of the note under the shortcut row, and whether its copy button shows."""
        h.do_action(h.find(app, "Settings", "push button", showing=True, timeout=15))
        h.find(app, "Auto-copy AI result", "check box", showing=True, timeout=15)
        labels = [node.name or "" for node in h.find_all(app, role="label", showing=True)]
        copy = h.find_all(app, "Copy command", "push button", showing=True)
        return [t for t in labels if "desktop" in t or "Wayland" in t], bool(copy)

    # ------------------------------------------------------------------ tests

    def test_bound_by_the_desktop(self):
        self.start_portal()
        velto = self.start_velto()
        velto.wait_for_line(BOUND_LINE, timeout=15)
        self.assertIn("trigger=CTRL+SHIFT+space",
                      next(line for line in self.portal_lines if line.startswith("BindShortcuts")))
        # Presses of another session's or another program's shortcut change nothing.
        self.portal_command("activate /org/freedesktop/portal/desktop/session/x/y toggle-popup")
        self.portal_command("activate - another-shortcut")
        time.sleep(1)
        self.assertFalse(self.popup_shown(velto))
        self.portal_command("activate - toggle-popup")
        h.wait_until(lambda: self.popup_shown(velto), 15, what="the popup")
        app = h.atspi_application(velto.pid)
        notes, copy_button = self.shortcut_note(app)
        self.assertEqual(notes, ["Bound by the desktop: Ctrl+Shift+Space"])
        self.assertFalse(copy_button)
        self.portal_command("activate - toggle-popup")
        h.wait_until(lambda: not self.popup_shown(velto), 15, what="the popup to go")

    # A user who says no, and a desktop that never answers: the explanation comes back, the
    # program toggles with `velto --toggle` meanwhile, and the log says why.
    def test_refused_or_silent_portal_falls_back(self):
        for args, why in ((("--bind", "cancel"), "cancelled"),
                          (("--create", "silent"), "did not answer within 5 s")):
            with self.subTest(portal=args):
                log = os.path.join(self.program_dir.path, "logs", "velto.log")
                if os.path.exists(log):
                    os.remove(log)
                self.start_portal(*args)
                velto = self.start_velto()
                toggle = h.Velto(self.program_dir, args=("--toggle",))
                self.addCleanup(toggle.stop)
                self.assertEqual(toggle.wait_exit(20), 0)
                h.wait_until(lambda: self.popup_shown(velto), 15, what="--toggle's popup")
                if args[0] == "--create":
                    self.assertNotIn(FALLBACK_LINE, velto.output_text(),
                                     "the popup came only after the portal's deadline")
                h.wait_until(lambda: FALLBACK_LINE in velto.output_text(), 15,
                             what="the fallback")
                self.assertIn(why, velto.output_text())
                self.assertIn("[portal_shortcut]", self.program_dir.read_log())
                notes, copy_button = self.shortcut_note(h.atspi_application(velto.pid))
                self.assertEqual(len(notes), 1, notes)
                self.assertIn("bindsym", notes[0])
                self.assertTrue(copy_button)
                velto.stop()
                h.stop_helper(self.portal)


if __name__ == "__main__":
    unittest.main()
