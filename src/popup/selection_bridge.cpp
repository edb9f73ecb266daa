#include "popup/selection_bridge.h"

#include "core/error_log.h"
#include "input/session_clipboard.h"
#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <optional>
#include <string>

namespace {

// How long the source window may take to come back to the front before Ctrl+C.
constexpr int REACTIVATE_MS = 500;
// The application needs a moment to put its selection on the clipboard.
constexpr int COPY_SETTLE_MS = 80;
// A copy reported this soon after a copy or paste of the bridge is the bridge's own.
constexpr int OWN_CHANGE_MS = 1500;
const QString UNREADABLE = QStringLiteral("Could not read the selection.");
const QString WINDOW_GONE = QStringLiteral("The window is gone; the answer is on the clipboard.");
const QString NOT_TAKEN =
    QStringLiteral("The window did not take the answer; it is on the clipboard.");
// A native window of a Wayland session that keys cannot reach: the user pastes.
const QString PRESS_CTRL_V = QStringLiteral("Press Ctrl+V to paste the answer");

// Each wait for the owner, and the whole read: an owner that answers late or trickles gets no
// more, and nothing is sent then.
platform::ClipboardReadLimits read_limits() {
    platform::ClipboardReadLimits limits;
    limits.answer_ms = 1000;
    limits.total_ms = 2000;
    return limits;
}

// A secret or a failed read gives nothing.
std::optional<std::string> read_clipboard_quietly() {
    try {
        return platform::read_clipboard_text_unless_secret(read_limits());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// What a copy of the selection found, handed from the worker thread to the GUI thread.
struct SelectionBridge::Capture {
    // The clipboard's text before Ctrl+C; none when it could not be read or is a secret.
    std::optional<std::string> saved;
    platform::WindowRef target;
    // The selection's text; none for a secret.
    std::optional<std::string> text;
    bool read_failed = false;
};

SelectionBridge::SelectionBridge(QObject* parent) : QObject(parent) {}

SelectionBridge::~SelectionBridge() {
    for (QThread* thread : findChildren<QThread*>())
        thread->wait();
}

void SelectionBridge::run(std::function<void()> job) {
    _thread = QThread::create(std::move(job));
    _thread->setParent(this);
    connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
    _thread->start();
}

bool SelectionBridge::is_own_clipboard_change() const {
    return is_busy() || (_restored.isValid() && _restored.elapsed() < OWN_CHANGE_MS);
}

void SelectionBridge::capture(const platform::WindowRef& source, platform::WindowId own_window) {
    if (is_busy())
        return;
    run([this, source, own_window] {
        Capture result;
        // Opened by the shortcut, the popup has the focus: the selection is in the window before.
        if (source)
            platform::activate_window(source, REACTIVATE_MS);
        result.saved = read_clipboard_quietly();
        try {
            platform::send_chord("ctrl+c");
        } catch (const std::exception& e) {
            log_error("send_copy_chord", e);
        }
        QThread::msleep(COPY_SETTLE_MS);
        const platform::WindowRef active = platform::active_window();
        if (active.id != own_window)
            result.target = active;
        QMetaObject::invokeMethod(
            this, [this] { emit copy_sent(); }, Qt::QueuedConnection);
        try {
            result.text = platform::read_clipboard_text_unless_secret(read_limits());
        } catch (const std::exception& e) {
            log_error("read_selection", e);
            result.read_failed = true;
        }
        QMetaObject::invokeMethod(
            this, [this, result] { on_captured(result); }, Qt::QueuedConnection);
    });
}

// A read that failed is never made good with the toolkit's clipboard, which would wait for the
// same owner on the GUI thread and skip the secret check, unless this program itself owns the
// clipboard (nothing new was copied).
void SelectionBridge::on_captured(const Capture& result) {
    _thread = nullptr;
    _restored.start();
    QString text;
    if (result.read_failed) {
        if (!QGuiApplication::clipboard()->ownsClipboard()) {
            restore_clipboard(result);
            emit capture_failed(UNREADABLE);
            return;
        }
        if (!clipboard_marked_secret())
            text = QGuiApplication::clipboard()->text();
    } else {
        text = QString::fromStdString(result.text.value_or(std::string()));
    }
    // Nothing to send leaves the current answer's target as it is.
    if (!text.trimmed().isEmpty())
        _target = result.target;
    restore_clipboard(result);
    emit captured(text);
}

// What the clipboard held before Ctrl+C goes back, unless the copy changed nothing. A secret was
// never read, so it cannot be put back.
void SelectionBridge::restore_clipboard(const Capture& result) {
    if (!result.saved || result.saved->empty())
        return;
    if (!result.read_failed && result.text == result.saved)
        return;
    _restored.start();
    copy_to_clipboard(QString::fromStdString(*result.saved));
}

void SelectionBridge::paste(const QString& text) {
    if (is_busy() || !_target)
        return;
    const platform::WindowRef target = _target;
    const std::string bytes = text.toStdString();
    run([this, target, bytes] {
        platform::PasteOutcome outcome = platform::PasteOutcome::window_gone;
        QString error;
        try {
            outcome = platform::paste_into_window(target, bytes);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, outcome, error] { on_pasted(outcome, error); }, Qt::QueuedConnection);
    });
}

void SelectionBridge::on_pasted(platform::PasteOutcome outcome, const QString& error) {
    _thread = nullptr;
    // Every outcome wrote the clipboard (the answer, or what it held before): the copy the
    // watcher reports next is the bridge's own.
    _restored.start();
    if (!error.isEmpty()) {
        log_error("replace_selection", KIND_EXCEPTION, error);
        emit paste_failed("Could not put the answer back: " + error);
        return;
    }
    if (outcome == platform::PasteOutcome::pasted) {
        _restored.start();
        emit pasted();
        return;
    }
    if (outcome == platform::PasteOutcome::left_on_clipboard) {
        emit paste_failed(PRESS_CTRL_V);
        return;
    }
    // Nothing went in: the answer is on the clipboard, and the window is no target any more.
    _target = {};
    emit paste_failed(outcome == platform::PasteOutcome::window_gone ? WINDOW_GONE : NOT_TAKEN);
}
