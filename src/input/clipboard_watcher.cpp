#include "input/clipboard_watcher.h"

#include "app/error_log.h"
#include "platform/clipboard.h"

ClipboardWatcher::ClipboardWatcher() : _reader([] { return platform::read_clipboard_text(); }) {}

void ClipboardWatcher::run() {
    while (!isInterruptionRequested()) {
        try {
            const QString text = QString::fromStdString(_reader());
            if (text != last && !text.trimmed().isEmpty()) {
                last = text;
                emit new_text(text);
            }
        } catch (const std::exception& error) {
            log_error("clipboard_watcher", error);
        } catch (...) {
            log_error("clipboard_watcher", "UnknownError", "unknown failure");
        }
        msleep(500);
    }
}
