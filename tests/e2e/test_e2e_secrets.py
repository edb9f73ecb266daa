"""The API key stays in the credential store: a whole run with a stored key leaves it in no file
the program writes and in none of its output."""

import os
import secrets
import unittest

import velto_harness as h

class SecretsTest(h.VeltoTestCase):

    def store_key(self, key):
        h.store_api_key(key)
        self.addCleanup(h.forget_api_key)
        self.assertEqual(h.stored_api_key(), key)

    def test_the_key_appears_in_no_file_and_no_output_of_a_whole_run(self):
        key = "e2e-" + secrets.token_hex(16)
        self.store_key(key)
        proxy = h.RefusingProxy()
        self.addCleanup(proxy.stop)
        self.program_dir.write_settings(
            h.ollama_settings(self.ollama.url, use_ollama=False, enable_streaming=True))

        velto = self.start_velto(extra_env=proxy.environment())
        # The key came from the store: no dialog, straight to running.
        velto.wait_for_line("Velto AI running", timeout=60)
        app = h.atspi_application(velto.pid)

        # An action against a cloud that cannot be reached ends in the error line.
        h.set_clipboard("some text to fix")
        h.do_action(h.find(app, "Fix grammar", "push button", showing=True, timeout=15))
        h.wait_until(lambda: next((node for node in h.find_all(app, role="label", showing=True)
                                   if (node.name or "").startswith("\u26a0")), None),
                     60, interval=0.2, what="the error line")

        # A change of a setting saves the whole record.
        h.do_action(h.find(app, "Settings", "push button", showing=True))
        switch = h.find(app, "Auto-copy AI result", "check box", showing=True)
        h.do_action(switch, "Toggle")
        h.wait_until(lambda: h.read_settings_or_none(self.program_dir) is not None and
                     h.read_settings_or_none(self.program_dir).get("auto_copy") is True, 15,
                     what="the saved settings")

        h.choose_quit_from_tray_menu(velto.pid)
        self.assertEqual(velto.wait_exit(10), 0)

        self.assertNotIn(key, velto.output_text())
        for folder, _, names in os.walk(self.program_dir.path):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(key.encode(), f.read(), os.path.join(folder, name))
        self.assertTrue(os.path.isfile(self.program_dir.settings_path))
        # Nothing was sent in the clear on the way out either.
        self.assertFalse(any(key.encode() in data for data in proxy.received))


if __name__ == "__main__":
    unittest.main()
