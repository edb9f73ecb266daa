#pragma once
// Between the popup and the application the user works in: the window in front when the shortcut
// opened the popup, copying that application's selection and pasting an answer back into it.
//
// Both wait for another application, so they run on a thread of their own and report through
// signals: the GUI thread never waits. One runs at a time. A copy of the selection leaves the
// user's clipboard as it was: the text on it before is put back once the selection is read.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

#include "platform/window_paste.h"

class QThread;

class SelectionBridge : public QObject {
    Q_OBJECT
public:
    explicit SelectionBridge(QObject* parent = nullptr);
    // Waits for a copy or paste under way (each ends within a few seconds); a running thread is
    // never cut short.
    ~SelectionBridge() override;

    // The window in front when the shortcut opened the popup; forgotten once another window is
    // in front or the popup loses the focus.
    void remember_source(const platform::WindowRef& window) { _source = window; }
    void forget_source() { _source = {}; }
    const platform::WindowRef& source() const { return _source; }

    // The window the current answer may go back to (none: it goes nowhere).
    const platform::WindowRef& target() const { return _target; }
    void set_target(const platform::WindowRef& window) { _target = window; }

    // A copy or a paste runs.
    bool is_busy() const { return _thread != nullptr; }

    // Sends Ctrl+C to `source` (brought back first; none: the window in front), reads what it
    // copied and puts the clipboard back. `own_window` is the popup, never a target. Ends with
    // `captured` or `capture_failed`.
    void capture(const platform::WindowRef& source, platform::WindowId own_window);
    // Pastes `text` into the target window. Ends with `pasted` or `paste_failed`.
    void paste(const QString& text);

    // Whether a copy the clipboard watcher reports now comes from a copy or paste of this
    // bridge: the selection it copied, or the text it put back.
    bool is_own_clipboard_change() const;

signals:
    // Ctrl+C is sent and the target known: the popup may show again while the text is read.
    void copy_sent();
    // The selection's text; empty when nothing was selected or the owner marks it as secret.
    void captured(const QString& text);
    void capture_failed(const QString& message);
    void pasted();
    void paste_failed(const QString& message);

private:
    struct Capture;
    void run(std::function<void()> job);
    void on_captured(const Capture& result);
    void on_pasted(platform::PasteOutcome outcome, const QString& error);
    void restore_clipboard(const Capture& result);

    platform::WindowRef _source;
    platform::WindowRef _target;
    QThread* _thread = nullptr;
    // When a copy or paste last changed the clipboard: the watcher then reports the selection
    // or the text put back.
    QElapsedTimer _restored;
};
