#pragma once
// Opening X connections for the OS layer so that X errors never end the process.
// Internal to the X11 backend; include only from backend .cpp files.

#include <X11/Xlib.h>

#include "platform/clipboard_text.h"

#include <atomic>

namespace platform::x11 {

// Opens a connection to $DISPLAY, or returns nullptr. Protocol errors on any connection are
// recorded for the thread that made the request (take_x_error) instead of ending the process.
// A lost connection sets `*lost` (which must outlive the connection) instead of ending the
// process; the connection is then useless and should be closed.
Display* open_display(std::atomic<bool>* lost);

// The bits of an X id that a client chooses; the others name the client, the same mask for every
// connection to a server (so two windows belong to one connection when their other bits agree).
unsigned long resource_mask(Display* display);

// The code of the last protocol error on this thread since the previous call, or 0.
int take_x_error();

// The targets by which an owner marks its content as secret (a password manager's copy); the
// marker's value is SECRET_HINT_VALUE. Clipboard-history tools skip such content.
inline constexpr const char* SECRET_HINT_TARGET = platform::SECRET_HINT;
inline constexpr const char* SECRET_HINT_TARGET_MIME = "text/x-kde-passwordManagerHint";
inline constexpr const char* SECRET_HINT_VALUE = platform::SECRET_HINT_VALUE;

} // namespace platform::x11
