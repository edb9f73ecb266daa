#pragma once
// Putting text into another application's window: remember which window had the keyboard focus,
// bring it back, and paste into it without leaving a trace in the user's clipboard.

#include <cstdint>
#include <string>

namespace platform {

// A top-level window of any program; 0 stands for none.
using WindowId = std::uint64_t;

// The window that has the keyboard focus now, or 0. X11: the window manager's active window
// (_NET_ACTIVE_WINDOW), else the X focus window; Windows: the foreground window.
WindowId active_window();

// Whether `window` still exists and is shown.
bool window_exists(WindowId window);

// Brings `window` to the front with the keyboard focus and waits up to `timeout_ms` until it has
// it. False when the window is gone or would not take the focus. Never throws.
bool activate_window(WindowId window, int timeout_ms = 1500);

enum class PasteOutcome {
    pasted,     // the text went into the window; the clipboard holds what it held before
    window_gone // nothing was pasted; the text is on the clipboard as an ordinary copy
};

// Activates `window`, puts `text` on the clipboard marked so that clipboard-history tools skip
// it, sends Ctrl+V, and once the window has taken the text (or after a short wait) puts back what
// the clipboard held before (Windows: every format it held). When the window is gone or cannot be
// activated nothing is pasted anywhere: `text` is left on the clipboard as a normal entry.
// Blocks for up to a few seconds: call it off the GUI thread. Throws ClipboardError or HookError
// when the clipboard or the keyboard cannot be used.
PasteOutcome paste_into_window(WindowId window, const std::string& text);

} // namespace platform
