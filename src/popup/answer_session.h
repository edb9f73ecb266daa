#pragma once
// One answer at a time: the action and the text it is made from, the request that makes it, the
// answer as it streams in, auto-copy, the loading notice and the changes worked out once it is
// whole. It shows nothing itself; its signals say what the popup should show.
//
// The text an answer was made from stays with the answer, so asking again never runs on the
// answer itself (which the clipboard holds after a copy).

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "popup/word_diff.h"
#include "state/settings_store.h"

class ActionRunner;
class QTimer;

class AnswerSession : public QObject {
    Q_OBJECT
public:
    struct Timings {
        // A local model silent this long is most likely being loaded.
        int loading_notice_ms = 3000;
        // While an answer streams, auto-copy writes it at most this often: every write is a new
        // entry for clipboard-history tools.
        int auto_copy_ms = 300;
    };

    // `api_key` gives the key of a provider profile (by name), or the cloud key for an empty
    // name, at the moment a request starts.
    AnswerSession(SettingsStore& store, ActionRunner& runner,
                  std::function<QString(const QString&)> api_key, Timings timings,
                  QObject* parent = nullptr);

    // Runs `action` on `text`, aborting a request still running. False (and nothing changes)
    // when the text is blank.
    bool start(const Action& action, const QString& text);
    // The last action again, on the text its answer was made from.
    bool regenerate();
    void stop();
    // A new copy from another application: the answer, its error and its changes go. A running
    // request goes on.
    void clear();

    // Puts the answer (or `text`, the answer without its Markdown marks) on the clipboard.
    void copy_answer();
    void copy_plain_text(const QString& text);
    // Whether a copy the clipboard watcher reports is one of these writes.
    bool is_own_write(const QString& text) const;

    bool is_running() const;
    QString answer() const { return _answer; }
    QString source_text() const { return _source_text; }
    const std::optional<Action>& action() const { return _action; }

signals:
    // A request was sent; the old answer and error go.
    void started();
    // The first words arrived: other actions may be run meanwhile.
    void answer_started();
    void chunk(const QString& text);
    // A quiet line about what the request waits for; empty hides it.
    void status(const QString& text);
    // The request is over, whatever the outcome; `failed` may follow with the reason.
    void ended();
    void failed(const QString& message);
    // After `ended`: whether the answer is whole (false after an error or Stop).
    void completed(bool whole);
    // The changes from the source text to the whole answer, when worked out.
    void changes_ready(const std::vector<DiffPiece>& changes);
    void cleared();
    void copied();
    void plain_copied();

private:
    void on_chunk(const QString& text);
    void on_ended();
    void on_failed(const QString& message);
    void write_clipboard(const QString& text);
    void auto_copy_now();
    void offer_changes();

    SettingsStore& _store;
    ActionRunner& _runner;
    std::function<QString(const QString&)> _api_key;
    QTimer* _auto_copy_timer;
    QTimer* _loading_notice_timer;
    std::optional<Action> _action;
    QString _source_text;
    QString _answer;
    // The last texts this program put on the clipboard, trimmed.
    QStringList _written;
};
