"""A small native Wayland window (GTK with GDK_BACKEND=wayland) with one text field that takes
the keyboard. Prints "active" / "inactive" when the compositor activates it or not (its toplevel
state, which headless compositors report even while their seat has no keyboard), and "text:..."
whenever the field's text changes (a paste into it, say)."""

import os
import sys

os.environ["GDK_BACKEND"] = "wayland"

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="Native editor")
    window.set_default_size(400, 200)
    entry = Gtk.Entry()
    window.add(entry)

    def on_state(_widget, event):
        if event.changed_mask & Gdk.WindowState.FOCUSED:
            focused = event.new_window_state & Gdk.WindowState.FOCUSED
            print("active" if focused else "inactive", flush=True)

    window.connect("window-state-event", on_state)
    entry.connect("changed", lambda e: print("text:" + e.get_text(), flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
