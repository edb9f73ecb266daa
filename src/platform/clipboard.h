#pragma once
// Clipboard text, readable from any thread (the clipboard watcher polls it off the GUI thread).

#include <stdexcept>
#include <string>

namespace platform {

// A clipboard read that failed: the owner did not answer in time, the clipboard stayed locked,
// the display could not be opened...
class ClipboardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the clipboard's plain text as UTF-8. No owner, or an owner without text (an image,
// files), gives an empty string. Throws ClipboardError when the read fails or the owner does not
// answer within `timeout_ms`. Never ends the process.
std::string read_clipboard_text(int timeout_ms = 1000);

} // namespace platform
