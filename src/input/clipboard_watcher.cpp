#include "input/clipboard_watcher.h"

#include "core/error_log.h"
#include "platform/clipboard.h"

#include <memory>

namespace {

constexpr int POLL_MS = 500;
// A wait for a change ends this often to see a stop request.
constexpr int WAKE_MS = 200;

} // namespace

ClipboardWatcher::ClipboardWatcher()
    : _reader([] { return platform::read_clipboard_text_unless_secret(); }) {}

// Reads the clipboard once and reports new text; false when the read failed.
bool ClipboardWatcher::look_at_clipboard() {
    try {
        const std::optional<std::string> read = _reader();
        if (!read) {
            // A secret: nothing was read. Forgetting the last text lets the next copy show even
            // when it repeats the text copied before the secret.
            last.clear();
            return true;
        }
        const QString text = QString::fromStdString(*read);
        if (text != last && !text.trimmed().isEmpty()) {
            last = text;
            emit new_text(text);
        }
        return true;
    } catch (const std::exception& error) {
        log_error("clipboard_watcher", error);
    } catch (...) {
        log_error("clipboard_watcher", "UnknownError", "unknown failure");
    }
    return false;
}

void ClipboardWatcher::run() {
    std::unique_ptr<platform::ClipboardMonitor> monitor;
    if (_detection != Detection::poll_only)
        monitor = std::make_unique<platform::ClipboardMonitor>();
    const bool may_poll = _detection != Detection::notify_only;
    bool look = true; // text already on the clipboard counts as copied
    while (!isInterruptionRequested()) {
        if (look && !look_at_clipboard()) {
            msleep(POLL_MS); // a failed read is tried again at the next turn
            continue;
        }
        look = false;
        if (monitor && monitor->active()) {
            try {
                look = monitor->wait_for_change(WAKE_MS);
            } catch (const std::exception& error) {
                log_error("clipboard_watcher", error);
                look = true;
            }
        } else if (may_poll) {
            msleep(POLL_MS);
            look = true;
        } else {
            msleep(WAKE_MS);
        }
    }
}
