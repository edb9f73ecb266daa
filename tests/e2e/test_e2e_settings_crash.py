"""The settings file survives the program being killed at any moment of a save: what is left is
always a whole file, the old record or the new one."""

import json
import os
import random
import select
import signal
import subprocess
import tempfile
import time
import unittest

RUNS = 300
MIN_RUNS = 60
TIME_BUDGET_S = 60


def ordered(text):
    """The JSON text as nested lists of (key, value) pairs, so member order counts too."""
    return json.loads(text, object_pairs_hook=list)


class SettingsCrashTest(unittest.TestCase):

    def setUp(self):
        self.save_loop = os.environ.get("VELTO_SAVE_LOOP", "")
        if not os.path.isfile(self.save_loop):
            self.skipTest("VELTO_SAVE_LOOP does not name the save-loop helper")
        self.data_dir = tempfile.mkdtemp(prefix="velto-crash-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.data_dir]))
        self.settings_path = os.path.join(self.data_dir, "software_settings.json")

    def write_json(self, name, record):
        path = os.path.join(self.data_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        return path

    def test_a_kill_during_a_save_leaves_the_old_or_the_new_record(self):
        old = {"use_ollama": True, "ollama_url": "http://127.0.0.1:11434",
               "selected_model": "llama3:latest", "custom_actions": {"Äpfel ✓": "kurz"}}
        # The new record is large, so that many kills land in the middle of writing it.
        new = {"custom_actions": {f"Action {i}": "Rewrite — ünïcödé ✓ " * 40 for i in range(400)},
               "selected_model": "mistral:7b", "use_ollama": False, "auto_copy": True}
        self.write_json("software_settings.json", old)
        new_path = self.write_json("new.json", new)
        old_path = self.write_json("old.json", old)
        expected = {"old": ordered(json.dumps(old)), "new": ordered(json.dumps(new))}

        seen = {"old": 0, "new": 0}
        save_times = []
        started = time.monotonic()
        runs = 0
        rng = random.Random(20240611)
        # A slow disk makes each run longer: then fewer runs, but never fewer than MIN_RUNS.
        while runs < MIN_RUNS or (runs < RUNS and time.monotonic() - started < TIME_BUDGET_S):
            runs += 1
            # The helper saves the new record first, then the two alternate until the kill.
            helper = subprocess.Popen([self.save_loop, self.data_dir, new_path, old_path],
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, bufsize=0)
            self.addCleanup(helper.kill)
            self.expect_line(helper, b"saving\n")
            saving_began = time.monotonic()
            # Every other run lets the first save finish and checks it, so the kills land both in
            # the first save and among the later ones; timing them by one save's duration here
            # keeps that true on slow and fast disks alike.
            if runs % 2 == 1:
                self.expect_line(helper, b"saved\n")
                save_times.append(time.monotonic() - saving_began)
                self.assertEqual(self.read_settings(runs), expected["new"],
                                 "the first save did not leave the new record")
                helper.stdin.write(b"go\n")
            save_time = sorted(save_times)[len(save_times) // 2]
            time.sleep(rng.uniform(0.0, 2 * save_time))
            helper.send_signal(signal.SIGKILL)
            helper.wait(10)
            stderr = helper.stderr.read().decode(errors="replace")
            helper.stdin.close()
            helper.stderr.close()
            self.assertEqual(helper.returncode, -signal.SIGKILL, f"the helper failed: {stderr}")

            content = self.read_settings(runs)
            matches = [name for name, record in expected.items() if record == content]
            self.assertTrue(matches, f"run {runs}: the file is neither record: {content!r:.200}")
            seen[matches[0]] += 1

        # Both records were left by kills, so the kills really landed among saves.
        self.assertGreater(seen["new"], 0, seen)
        self.assertGreater(seen["old"], 0, seen)

    def expect_line(self, helper, line):
        ready, _, _ = select.select([helper.stderr], [], [], 30)
        got = helper.stderr.readline() if ready else b""
        if got != line:
            helper.kill()
            rest = helper.stderr.read().decode(errors="replace")
            self.fail(f"the helper said {got!r} instead of {line!r}: {rest}")

    def read_settings(self, run):
        with open(self.settings_path, encoding="utf-8") as f:
            text = f.read()
        try:
            return ordered(text)
        except ValueError as error:
            self.fail(f"run {run}: the settings file does not parse ({error}): {text[:200]!r}...")


if __name__ == "__main__":
    unittest.main()
