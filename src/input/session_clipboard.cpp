#include "input/session_clipboard.h"

#include "core/error_log.h"
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Whether the toolkit's clipboard owner marks its content as secret. X11 offers the mark as a
// target, Windows as registered formats.
bool marked_secret(const QMimeData* data) {
    if (!data)
        return false;
    for (const QString& format : data->formats()) {
        if (format.contains("passwordManagerHint"))
            return data->data(format).trimmed() == "secret";
        if (format.contains("ExcludeClipboardContentFromMonitorProcessing") ||
            format.contains("Clipboard Viewer Ignore"))
            return true;
    }
    return false;
}

} // namespace

void copy_to_clipboard(const QString& text) {
    if (platform::own_writes_through_platform()) {
        try {
            platform::write_clipboard_text(text.toStdString());
            return;
        } catch (const std::exception& error) {
            log_error("clipboard_write", error); // the toolkit's clipboard is still worth a try
        }
    }
    QGuiApplication::clipboard()->setText(text);
}

void copy_to_clipboard_unless_there(const QString& text) {
    const QString now = platform::own_writes_through_platform()
                            ? clipboard_text_unless_secret()
                            : QGuiApplication::clipboard()->text();
    if (now != text)
        copy_to_clipboard(text);
}

QString clipboard_text_unless_secret() {
    if (platform::own_writes_through_platform()) {
        try {
            // The GUI thread waits here, as it does in the toolkit's read: a source that
            // trickles cannot hold it long.
            platform::ClipboardReadLimits limits;
            limits.answer_ms = 300;
            limits.total_ms = 1000;
            return QString::fromStdString(
                platform::read_clipboard_text_unless_secret(limits).value_or(std::string()));
        } catch (const std::exception& error) {
            log_error("clipboard_read", error);
            return {};
        }
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard_marked_secret() ? QString() : clipboard->text();
}

bool clipboard_marked_secret() {
    return marked_secret(QGuiApplication::clipboard()->mimeData());
}
