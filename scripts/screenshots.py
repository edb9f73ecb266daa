"""Takes the README's pictures of the popup, one per state: idle after a copy, an answer streaming
in, a long answer, the changes of a grammar fix, and an error. Runs inside the test environment
(scripts/screenshot.sh starts it there) with the program in Ollama mode against a local server
that answers like Ollama; widgets are found through the accessibility bus, the screen is read
with `import -window root` and cropped around the popup.

Usage: python3 scripts/screenshots.py OUTPUT_DIR   (VELTO_BINARY names the built program)
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import velto_harness as h  # noqa: E402

MARGIN = 24

MARKDOWN = """## Why the build failed

The linker could not find `libfoo`, because the **package** is not installed.

1. Install it: `apt-get install libfoo-dev`
2. Build again.

```sh
cmake -S . -B build && ninja -C build
```

| Step    | Time |
|---------|-----:|
| compile | 41 s |
| link    |  3 s |

> The tests run after the build.
"""


def long_answer():
    parts = []
    for i in range(1, 31):
        parts.append(f"### Part {i}\n\n" + " ".join(
            f"Sentence {j} of part {i} says a little more about the subject." for j in range(8)))
        if i % 5 == 0:
            parts.append("```python\nfor item in items:\n    print(item)\n```")
    return "\n\n".join(parts) + "\n"


def words_of(text, size):
    """`text` in chunks of about `size` characters, cut after spaces."""
    chunks, start = [], 0
    while start < len(text):
        end = text.find(" ", start + size)
        end = len(text) if end < 0 else end + 1
        chunks.append(text[start:end])
        start = end
    return chunks


def shot(pid, path):
    h.wait_until(lambda: h.popup_geometry(pid), 10, what="the popup")
    # Until it stands still (a slide or a re-fit may be under way).
    last = None
    for _ in range(50):
        now = h.popup_geometry(pid)
        if now == last:
            break
        last = now
        time.sleep(0.2)
    x, y, width, height = last
    raw = path + ".root.png"
    subprocess.run(["import", "-window", "root", raw], check=True)
    subprocess.run(["convert", raw, "-crop",
                    f"{width + 2 * MARGIN}x{height + 2 * MARGIN}+{x - MARGIN}+{y - MARGIN}",
                    "+repage", path], check=True)
    os.remove(raw)
    print(f"[screenshot] {path}: popup at {x},{y} size {width}x{height}")


def run_action(app, name="Fix grammar"):
    # After an answer the actions are folded into a strip.
    for strip in h.find_all(app, "Show actions", "push button", showing=True):
        h.do_action(strip)
    h.do_action(h.find(app, name, "push button", showing=True, timeout=15))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    fake = h.FakeOllama(models=("llama3:latest",), chunks=words_of(MARKDOWN, 6), delay=0.25)
    program = h.ProgramDir()
    program.write_settings(h.ollama_settings(fake.url))
    compositor = h.start_helper(["xcompmgr", "-n"])
    velto = h.Velto(program)
    try:
        velto.wait_for_line("Velto AI running")
        pid = velto.pid

        h.set_clipboard("The quick brown fox jumps over the lazy dog.\nSecond line.")
        shot(pid, os.path.join(out_dir, "idle.png"))
        app = h.atspi_application(pid)

        run_action(app)
        h.find(app, "Stop", "push button", showing=True, timeout=15)
        time.sleep(4)
        shot(pid, os.path.join(out_dir, "streaming.png"))
        h.wait_until(lambda: not h.find_all(app, "Stop", "push button", showing=True), 60,
                     what="the answer to end")

        fake.chunks, fake.delay = words_of(long_answer(), 400), 0.01
        h.set_clipboard("Explain how the build works, step by step, with examples.")
        run_action(app, "Explain Text")
        h.find(app, "Stop", "push button", showing=True, timeout=15)
        h.wait_until(lambda: not h.find_all(app, "Stop", "push button", showing=True), 60,
                     what="the long answer to end")
        shot(pid, os.path.join(out_dir, "long-answer.png"))

        fake.chunks, fake.delay = ["I have a cat and two dogs. ", "They are very happy."], 0.05
        h.set_clipboard("I has a cat and two dog. They is very happy.")
        run_action(app)
        # A checkable button: its role is not "push button".
        changes = h.find(app, "Changes", None, showing=True, timeout=20)
        action = changes.queryAction()
        h.do_action(changes, action.getName(0))
        shot(pid, os.path.join(out_dir, "changes.png"))

        fake.chat_error = (404, {"error": "model 'llama3:latest' not found, try pulling it first"})
        run_action(app)
        h.find(app, "Try again", "push button", showing=True, timeout=20)
        shot(pid, os.path.join(out_dir, "error.png"))
    finally:
        velto.stop()
        h.stop_helper(compositor)
        h.stop_clipboard_owners()
        fake.stop()
        program.remove()


if __name__ == "__main__":
    main(sys.argv[1])
