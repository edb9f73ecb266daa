"""The road of one copy on the real binary: the popup slides into the corner, closes and comes
back through the tray, the floating picture opens it, an action streams its answer from the local
Ollama server, "Copy result" and auto-copy, quit during a stream, and the global shortcut."""

import time
import unittest

import velto_harness as h

COPIED = "teh quick brown fox jumps over the lazy dog"
GRAMMAR_PROMPT = "Fix grammar and spelling only. Return corrected text, nothing else."


class PopupTest(h.VeltoTestCase):

    def wait_for_popup_in_corner(self, velto):
        return h.wait_until(
            lambda: h.bottom_right(h.popup_geometry(velto.pid)) == h.CORNER and
            h.popup_geometry(velto.pid), 15, what="the popup in the bottom-right corner")

    def wait_for_popup_hidden(self, velto):
        h.wait_until(lambda: h.popup_geometry(velto.pid) is None, 10, what="the popup to hide")

    def run_fix_grammar(self, velto):
        app = h.atspi_application(velto.pid)
        button = h.find(app, "Fix grammar", "push button", showing=True, timeout=15)
        h.do_action(button)
        return h.find(app, "Result", "text", showing=True, timeout=20)

    def test_a_copy_slides_the_popup_into_the_corner_without_taking_focus(self):
        velto = self.start_in_ollama_mode()
        h.set_clipboard(COPIED)

        x, y, width, height = self.wait_for_popup_in_corner(velto)
        self.assertGreater(height, 100)
        # It stays where the slide ended.
        time.sleep(0.5)
        self.assertEqual(h.bottom_right(h.popup_geometry(velto.pid)), h.CORNER)
        self.assertNotEqual(h.xdotool("getwindowfocus").stdout.strip(),
                            h.top_level_windows(velto.pid)[0],
                            "the popup must not take the keyboard focus")

        # The close button slides it away; the tray's "Show" and a double click on the tray icon
        # bring it back.
        app = h.atspi_application(velto.pid)
        close = h.find(app, "Close", "push button", showing=True)
        h.do_action(close)
        self.wait_for_popup_hidden(velto)
        h.choose_from_tray_menu(velto.pid, "Show")
        self.wait_for_popup_in_corner(velto)
        h.do_action(close)
        self.wait_for_popup_hidden(velto)
        icon = h.tray_icon_window(velto.pid)
        h.xdotool("mousemove", "--window", icon, "4", "4", "click", "--repeat", "2",
                  "--delay", "80", "1")
        self.wait_for_popup_in_corner(velto)
        # Many trays send a single click only: that is enough too.
        h.do_action(close)
        self.wait_for_popup_hidden(velto)
        h.xdotool("mousemove", "--window", icon, "4", "4", "click", "1")
        self.wait_for_popup_in_corner(velto)

    def test_without_a_tray_the_program_says_how_to_reach_the_popup(self):
        h.stop_helper(self.tray)
        velto = self.start_in_ollama_mode()
        line = "[Velto] No system tray was found: open the popup with CTRL + SHIFT + SPACE or " \
               "by starting Velto again."
        velto.wait_for_line(line, timeout=20)
        self.assertIn("No system tray was found", self.program_dir.read_log())

    def test_in_floating_mode_a_copy_shows_the_picture_and_its_click_opens_the_popup(self):
        velto = self.start_in_ollama_mode(floating_mode=True, auto_open=False)
        h.set_clipboard(COPIED)

        def picture():
            windows = h.top_level_windows(velto.pid)
            geometry = h.window_geometry(windows[0]) if len(windows) == 1 else None
            # Small and square, in the bottom-right corner of the screen.
            if geometry and geometry[2] == geometry[3] < 150 and geometry[0] > 1600 \
                    and geometry[1] > 800:
                return geometry
            return None

        x, y, width, height = h.wait_until(picture, 15, what="the floating picture in the corner")
        time.sleep(0.5)  # its slide into place ends
        x, y, width, height = h.wait_until(picture, 5, what="the floating picture")
        h.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        geometry = self.wait_for_popup_in_corner(velto)
        self.assertGreater(geometry[3], 150, "the popup, not the picture, stands in the corner")

    def test_an_action_streams_its_answer_into_the_result_box(self):
        self.ollama.chunks = ["The quick", " brown fox", " jumps."]
        self.ollama.delay = 0.6
        self.ollama.models = ["llama3:latest", "mistral:7b"]
        velto = self.start_in_ollama_mode(selected_model="mistral:7b")
        h.set_clipboard(COPIED)
        self.wait_for_popup_in_corner(velto)

        result = self.run_fix_grammar(velto)
        seen = []

        def complete():
            text = h.text_of(result) or ""
            if not seen or seen[-1] != text:
                seen.append(text)
            return text == "The quick brown fox jumps."

        h.wait_until(complete, 20, interval=0.1, what="the whole answer in the result box")
        self.assertTrue(any(t and t != seen[-1] and seen[-1].startswith(t) for t in seen),
                        f"the answer should grow chunk by chunk, saw {seen}")

        [request] = self.ollama.chat_requests()
        self.assertEqual(request["model"], "mistral:7b")
        # The popup's slide-in asked the server once to load the model, without generating.
        self.assertEqual(self.ollama.warmup_requests(),
                         [{"model": "mistral:7b", "messages": [], "stream": False}])
        self.assertIs(request["stream"], True)
        self.assertEqual(request["messages"], [
            {"role": "system", "content": GRAMMAR_PROMPT},
            {"role": "user", "content": COPIED}])
        # The answer is shown in the popup ("Copy result") and, without auto-copy, leaves the
        # clipboard alone.
        app = h.atspi_application(velto.pid)
        copy = h.find(app, "Copy result", "push button", showing=True)
        self.assertEqual(h.get_clipboard(), COPIED)
        h.do_action(copy)
        h.wait_until(lambda: h.get_clipboard() == "The quick brown fox jumps.", 10,
                     what="the answer on the clipboard after \"Copy result\"")

    def test_auto_copy_leaves_the_answer_on_the_clipboard(self):
        self.ollama.chunks = ["The quick", " brown fox."]
        velto = self.start_in_ollama_mode(auto_copy=True)
        h.set_clipboard(COPIED)
        self.wait_for_popup_in_corner(velto)

        result = self.run_fix_grammar(velto)
        h.wait_until(lambda: h.text_of(result) == "The quick brown fox.", 20,
                     what="the whole answer")
        h.wait_until(lambda: h.get_clipboard() == "The quick brown fox.", 10,
                     what="the answer on the clipboard")

    def test_quit_while_an_answer_streams_ends_with_0_within_2_s(self):
        self.ollama.chunks = ["First part.", " The rest comes much later."]
        self.ollama.delay = 2.0
        velto = self.start_in_ollama_mode()
        h.set_clipboard(COPIED)
        self.wait_for_popup_in_corner(velto)
        result = self.run_fix_grammar(velto)
        h.wait_until(lambda: h.text_of(result) == "First part.", 20, what="the first chunk")

        h.choose_quit_from_tray_menu(velto.pid)
        self.assertEqual(velto.wait_exit(2.0), 0, velto.output_text())
        self.assertNotIn("QThread", velto.output_text())

    def test_a_hand_edited_record_of_wrong_types_still_runs(self):
        odd = {"autostart": "yes", "shortcut": ["ctrl", 5], "auto_open": 1, "floating_mode": None,
               "free_position": True, "saved_position": [1e308, "x"], "auto_copy": [],
               "follow_cursor": {}, "custom_actions": ["a"], "default_actions_state": "all",
               "selected_model": 7, "enable_streaming": "y", "ollama_url": 5}
        self.program_dir.write_settings({**odd, "use_ollama": True})
        velto = self.start_velto()
        velto.wait_for_line("Velto AI running", timeout=60)
        # Every value falls back to its default: the popup opens in its corner on a copy and the
        # default shortcut works.
        h.set_clipboard(COPIED)
        self.wait_for_popup_in_corner(velto)
        h.xdotool("key", "ctrl+shift+space")
        self.wait_for_popup_hidden(velto)
        h.choose_quit_from_tray_menu(velto.pid)
        self.assertEqual(velto.wait_exit(2.0), 0, velto.output_text())

    def test_the_shortcut_toggles_the_popup(self):
        velto = self.start_in_ollama_mode()
        h.wait_until(lambda: h.tray_icon_window(velto.pid), 20, what="the tray icon")
        self.assertIsNone(h.popup_geometry(velto.pid))

        h.xdotool("key", "ctrl+shift+space")
        self.wait_for_popup_in_corner(velto)
        h.xdotool("key", "ctrl+shift+space")
        self.wait_for_popup_hidden(velto)
        h.xdotool("key", "ctrl+shift+space")
        self.wait_for_popup_in_corner(velto)

    def test_pause_auto_open_keeps_copies_quiet_until_unchecked(self):
        velto = self.start_in_ollama_mode()
        h.choose_from_tray_menu(velto.pid, "Pause auto-open")
        h.set_clipboard(COPIED)
        time.sleep(1.5)
        self.assertIsNone(h.popup_geometry(velto.pid), "a copy while paused opens nothing")
        # The shortcut still works, and shows what was copied meanwhile.
        h.xdotool("key", "ctrl+shift+space")
        self.wait_for_popup_in_corner(velto)
        app = h.atspi_application(velto.pid)
        h.find(app, COPIED[:24] + "…", "label", showing=True, timeout=10)
        h.xdotool("key", "ctrl+shift+space")
        self.wait_for_popup_hidden(velto)
        h.choose_from_tray_menu(velto.pid, "Pause auto-open")
        h.set_clipboard("A copy after the pause")
        self.wait_for_popup_in_corner(velto)


if __name__ == "__main__":
    unittest.main()
