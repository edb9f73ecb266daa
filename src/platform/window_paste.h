#pragma once
// Putting text into another application's window: remember which window had the keyboard focus,
// bring it back, and paste into it without leaving a trace in the user's clipboard.

#include <cstdint>
#include <string>

namespace platform {

// A top-level window of any program; 0 stands for none.
using WindowId = std::uint64_t;

// The focused native window of a Wayland session, which X11 cannot name: active_window() gives it
// when, in a Wayland session, no X11 window has the focus.
inline constexpr WindowId NATIVE_WINDOW = ~WindowId{0};

// A window together with the program it belongs to. The system gives a closed window's id to
// the next window it makes, so a window counts as the same only while its program is.
struct WindowRef {
    WindowId id = 0;
    std::int64_t process_id = 0; // X11: _NET_WM_PID, 0 when the window does not say
    std::string class_name;      // X11: WM_CLASS (instance and class); Windows: the class name

    explicit operator bool() const { return id != 0; }
    bool operator==(const WindowRef&) const = default;
};

// The window that has the keyboard focus now, or none. X11: the window manager's active window
// (_NET_ACTIVE_WINDOW), else the X focus window, else in a Wayland session NATIVE_WINDOW;
// Windows: the foreground window.
WindowRef active_window();

// Whether `window` still exists, is shown and belongs to the same program as when it was taken.
bool window_exists(const WindowRef& window);

// Brings `window` to the front with the keyboard focus and waits up to `timeout_ms` until it has
// it. False when the window is gone (see window_exists) or would not take the focus. Never throws.
bool activate_window(const WindowRef& window, int timeout_ms = 1500);

enum class PasteOutcome {
    pasted,      // the text went into the window; the clipboard holds what it held before
    window_gone, // nothing was pasted; the text is on the clipboard as an ordinary copy
    not_taken,   // the window never fetched the text (Ctrl+V means something else there); the
                 // text is on the clipboard as an ordinary copy
    // A native window of a Wayland session whose compositor offers no virtual keyboard: keys
    // cannot reach it, so the text is left on the clipboard as an ordinary copy for the user.
    left_on_clipboard
};

// Activates `window` (NATIVE_WINDOW: waits until the compositor has given it the focus back),
// puts `text` on the clipboard marked so that clipboard-history tools skip
// it, sends Ctrl+V, and once the window's own program has fetched the text puts back everything
// the clipboard offered before (bounded in size and time). Reads by other programs (a history
// tool) do not count. When the window is gone or cannot be activated nothing is pasted anywhere;
// when it did not fetch the text within a short wait, nothing is put back: either way `text` is
// left on the clipboard as a normal entry. Blocks for up to a few seconds: call it off the GUI
// thread. Throws ClipboardError or HookError when the clipboard or the keyboard cannot be used;
// the clipboard then holds what it held before.
PasteOutcome paste_into_window(const WindowRef& window, const std::string& text);

} // namespace platform
