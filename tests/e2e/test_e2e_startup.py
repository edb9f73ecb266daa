"""Start-up, the key dialog and its three answers, the tray icon, a second start and "Quit", on
the real binary."""

import os
import time
import unittest

import velto_harness as h


class StartupTest(h.VeltoTestCase):

    def test_first_start_without_key_shows_dialog_and_escape_ends_with_0(self):
        h.forget_api_key()
        velto = self.start_velto()
        app = h.atspi_application(velto.pid)
        dialog = h.find(app, "Velto API key", "dialog", showing=True, timeout=30)
        for name, role in [("API key", "password text"), ("Activate", "push button"),
                           ("Continue with Ollama", "push button"),
                           ("Remove Saved Key", "push button")]:
            h.find(dialog, name, role)
        self.assertIsNone(h.tray_icon_window(velto.pid), "no tray icon before a key is given")

        # A later start meanwhile ends at once; the dialog stays as it is.
        second = self.start_velto()
        self.assertEqual(second.wait_exit(10), 0)
        self.assertEqual(second.output_text(), "")
        self.assertTrue(h.is_showing(dialog))
        self.assertEqual(len(h.top_level_windows(velto.pid)), 1, "only the dialog is shown")

        h.xdotool("key", "Escape")

        self.assertEqual(velto.wait_exit(15), 0, velto.output_text())
        self.assertFalse(os.path.exists(self.program_dir.settings_path),
                         "cancelling the dialog must not write the settings file")
        self.assertTrue(os.path.isdir(os.path.join(self.program_dir.path, "logs")))
        printed = velto.stdout_lines()
        self.assertIn("[Velto] Scale: 1.11", printed)
        self.assertNotIn("Velto AI running", printed)

    def answer_the_first_start_dialog(self, button, typed=""):
        h.forget_api_key()
        self.addCleanup(h.forget_api_key)
        velto = self.start_velto()
        app = h.atspi_application(velto.pid)
        h.find(app, "Velto API key", "dialog", showing=True, timeout=30)
        if typed:
            h.xdotool("type", "--delay", "20", typed)
        h.do_action(h.find(app, button, "push button", showing=True))
        velto.wait_for_line("Velto AI running", timeout=30)
        h.wait_until(lambda: h.tray_icon_window(velto.pid), 20, what="the tray icon")
        return velto, h.read_settings_or_none(self.program_dir)

    def test_first_start_activate_stores_the_trimmed_key_and_runs(self):
        velto, settings = self.answer_the_first_start_dialog("Activate", "  e2e-key-4711  ")
        self.assertEqual(h.stored_api_key(), "e2e-key-4711")
        self.assertIs(settings["use_ollama"], False)
        self.assertNotIn("e2e-key-4711", velto.output_text())

    def test_first_start_continue_with_ollama_stores_no_key_and_runs(self):
        velto, settings = self.answer_the_first_start_dialog("Continue with Ollama")
        self.assertIsNone(h.stored_api_key())
        self.assertIs(settings["use_ollama"], True)

    def test_continue_with_ollama_keeps_an_unusable_settings_file(self):
        # A hand-edited file with a stray comma, and one nested deeper than any record may be
        # (printing that one used to take the program down at every start).
        cases = {
            "not JSON": '{"custom_actions": {"Mine": "Do it."}, "ollama_url": "http://h:1",}',
            "nested 70,000 levels":
                '{"custom_actions": {"Mine": ' + "[" * 70000 + "]" * 70000 + "}}",
        }
        kept_path = self.program_dir.settings_path + ".broken"
        for name, content in cases.items():
            with self.subTest(name):
                with open(self.program_dir.settings_path, "w", encoding="utf-8") as f:
                    f.write(content)
                velto, settings = self.answer_the_first_start_dialog("Continue with Ollama")
                velto.stop()  # the next case starts the program again
                self.assertTrue(os.path.exists(kept_path), "the unusable file was not kept")
                with open(kept_path, encoding="utf-8") as f:
                    self.assertEqual(f.read(), content, "the unusable file is kept as it was")
                self.assertIs(settings["use_ollama"], True)
                self.assertEqual(settings["custom_actions"], {})
                self.assertIn("[settings] Kept the unusable settings file as: " + kept_path,
                              velto.stdout_lines())

    def test_ollama_mode_start_prints_its_lines_and_shows_the_tray_icon(self):
        velto = self.start_in_ollama_mode()
        printed = velto.stdout_lines()
        self.assertIn("[Velto] Scale: 1.11", printed)
        self.assertLess(printed.index("[Velto] Scale: 1.11"), printed.index("Velto AI running"))

        icon = h.wait_until(lambda: h.tray_icon_window(velto.pid), 20, what="the tray icon")
        x, y, width, height = h.window_geometry(icon)
        self.assertTrue(0 < width <= 64 and 0 < height <= 64, (width, height))
        # Nothing was copied: the popup stays hidden.
        time.sleep(1.5)
        self.assertIsNone(h.popup_geometry(velto.pid))

    def test_quit_in_the_tray_menu_ends_with_0_within_2_s(self):
        velto = self.start_in_ollama_mode()
        h.choose_quit_from_tray_menu(velto.pid)
        self.assertEqual(velto.wait_exit(2.0), 0, velto.output_text())

    def test_second_start_ends_with_0_and_brings_the_first_popup_forward(self):
        first = self.start_in_ollama_mode()
        h.wait_until(lambda: h.tray_icon_window(first.pid), 20, what="the tray icon")
        self.assertIsNone(h.popup_geometry(first.pid))

        started = time.monotonic()
        second = self.start_velto()
        status = second.wait_exit(10)
        took = time.monotonic() - started

        self.assertEqual(status, 0)
        self.assertEqual(second.output_text(), "", "a second start prints nothing")
        self.assertLess(took, 3.0, "a second start ends after at most about one second")
        geometry = h.wait_until(lambda: h.popup_geometry(first.pid), 10,
                                what="the first instance's popup")
        h.wait_until(lambda: h.bottom_right(h.popup_geometry(first.pid)) == h.CORNER, 10,
                     what="the popup in its corner")
        self.assertIsNone(first.process.poll(), "the first instance keeps running")
        self.assertTrue(geometry)

    def test_toggle_from_the_command_line_shows_and_hides_the_running_popup(self):
        first = self.start_in_ollama_mode()
        h.wait_until(lambda: h.tray_icon_window(first.pid), 20, what="the tray icon")
        self.assertIsNone(h.popup_geometry(first.pid))
        for shown in (True, False):
            toggle = self.start_velto(args=["--toggle"])
            self.assertEqual(toggle.wait_exit(10), 0)
            self.assertEqual(toggle.output_text(), "")
            if shown:
                h.wait_until(lambda: h.bottom_right(h.popup_geometry(first.pid)) == h.CORNER, 10,
                             what="the popup in its corner")
            else:
                h.wait_until(lambda: h.popup_geometry(first.pid) is None, 10,
                             what="the popup gone")

    def test_show_from_the_command_line_starts_the_program_and_shows_the_popup(self):
        velto = self.start_in_ollama_mode(args=["--show"])
        h.wait_until(lambda: h.bottom_right(h.popup_geometry(velto.pid)) == h.CORNER, 10,
                     what="the popup in its corner")
        self.assertIsNone(velto.process.poll())

    def test_help_lists_the_options(self):
        helper = self.start_velto(args=["--help"])
        self.assertEqual(helper.wait_exit(10), 0)
        for option in ("--show", "--toggle", "--help"):
            self.assertIn(option, helper.output_text())


if __name__ == "__main__":
    unittest.main()
