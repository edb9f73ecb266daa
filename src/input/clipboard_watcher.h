#pragma once
// Announces each newly copied non-blank text. The OS tells the watcher when the clipboard
// changes; where it cannot (an X server without XFixes), the watcher looks every 500 ms. Content
// the owner marks as secret is never read.

#include <QString>
#include <QThread>
#include <functional>
#include <optional>
#include <string>

class ClipboardWatcher : public QThread {
    Q_OBJECT
public:
    ClipboardWatcher();

    // How the watcher learns of a change. Tests pick one of the two ways alone: notify_only shows
    // that a copy is seen without polling, poll_only drives a scripted clipboard.
    enum class Detection { notify_else_poll, notify_only, poll_only };
    void set_detection_for_tests(Detection detection) { _detection = detection; }

    // Tests replace the OS clipboard read; std::nullopt stands for content marked as secret.
    using Reader = std::function<std::optional<std::string>()>;
    void set_reader_for_tests(Reader reader) { _reader = std::move(reader); }

signals:
    void new_text(const QString& text);

protected:
    void run() override;

private:
    bool look_at_clipboard();

    QString last;
    Reader _reader;
    Detection _detection = Detection::notify_else_poll;
};
