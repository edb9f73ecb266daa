#pragma once
// This process's own clipboard owners on X11. Internal to the X11 backend.

#include <cstdint>
#include <string>

namespace platform::x11 {

// Takes the clipboard with `text`; `excluded` adds the password-manager hint that history tools
// honour. Throws ClipboardError.
void own_clipboard_text(const std::string& text, bool excluded);

// How many times an owner of this process has handed out its text so far (each paste counts).
std::uint64_t served_text_requests();

// Ends every owner of this process: the clipboard has no owner afterwards unless another program
// took it meanwhile.
void release_own_clipboard();

} // namespace platform::x11
