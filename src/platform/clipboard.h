#pragma once
// Clipboard text, readable from any thread (the clipboard watcher reads it off the GUI thread),
// change notification for a watching thread, and a write that clipboard-history tools skip.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// A clipboard read or write that failed: the owner did not answer in time, the clipboard stayed
// locked, the display could not be opened, the text was too large...
class ClipboardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long and how much a read may take, so that an owner that trickles its text forever can
// neither hold the reading thread nor grow its memory without bound.
struct ClipboardReadLimits {
    int answer_ms = 1000;              // each wait for the owner's next answer
    int total_ms = 15000;              // the whole read, however the owner sends the text
    std::size_t max_bytes = 64u << 20; // the text as the owner sends it
};

// Returns the clipboard's plain text as UTF-8. No owner, or an owner without text (an image,
// files), gives an empty string. Throws ClipboardError when the read fails or the owner does not
// answer within `timeout_ms`. Never ends the process.
std::string read_clipboard_text(int timeout_ms = 1000);
std::string read_clipboard_text(const ClipboardReadLimits& limits);

// Like read_clipboard_text, but first looks at the formats the owner offers: when it marks the
// content as secret (a password manager's copy, or text written by write_clipboard_text_excluded),
// the text is not read at all and the result is std::nullopt.
std::optional<std::string>
read_clipboard_text_unless_secret(const ClipboardReadLimits& limits = {});

// Puts `text` on the clipboard marked so that clipboard-history tools and clipboard watchers
// (this program's included) leave it out, while a paste still gets it. Call it from one thread
// (the GUI thread). Throws ClipboardError when the clipboard cannot be taken.
// X11: a hidden window of this process owns the clipboard and serves requests on a thread of its
// own until another program takes the clipboard. Wayland with data-control: a source of this
// process's connection, served on its thread. Windows: the text with the exclusion formats.
void write_clipboard_text_excluded(const std::string& text);

// Puts `text` on the clipboard as an ordinary copy. Throws ClipboardError.
void write_clipboard_text(const std::string& text);

// Whether the program's own clipboard writes must go through write_clipboard_text instead of
// the toolkit's clipboard: true under a Wayland compositor whose data-control protocol this layer
// uses, where the toolkit (an X11 client there) reaches native windows only while one of its
// windows has the focus. Never waits: false until the clipboard watcher has looked once.
bool own_writes_through_platform();

// Tells the thread that made it when the clipboard changes: under a Wayland compositor with a
// data-control protocol through that protocol (whatever window has the focus), else on X11
// through the XFixes extension on a connection of its own, on Windows through a clipboard format
// listener on a message-only window. Use it only on the thread that made it.
class ClipboardMonitor {
public:
    ClipboardMonitor();
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    // False when the system offers no change notification (an X server without XFixes, no
    // display): the caller then has to look at the clipboard on its own from time to time.
    bool active() const;

    // Waits up to `timeout_ms` for a change. True when the clipboard changed since the previous
    // call (several changes count as one). Throws ClipboardError when the notification broke
    // down (the X connection was lost); the monitor is then inactive.
    bool wait_for_change(int timeout_ms);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace platform
