#pragma once
// The clipboard on Linux: the Wayland session's own through a data-control protocol when the
// compositor offers one, else the X server's (directly, or Xwayland's). Internal to the Linux
// backends.

#include <cstdint>
#include <string>

namespace platform::linux_clipboard {

// Takes the clipboard with `text`; `excluded` adds the secret mark. Throws ClipboardError.
void own_text(const std::string& text, bool excluded);
// How many times this process's clipboard text has been handed out so far (each paste counts).
std::uint64_t served_text_requests();
// Gives up this process's clipboard text, if it still holds it.
void release_own();

} // namespace platform::linux_clipboard
