#pragma once
// The global shortcut bound through the desktop's GlobalShortcuts portal (Linux, Wayland
// sessions): the desktop owns the keys and tells the program when they are pressed, in native
// windows too. Every call is asynchronous and every answer awaited with a deadline; whatever the
// portal sends is checked before it is used, and anything unexpected is ignored or ends the
// binding with a reason, never more.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QDBusMessage;
class QDBusPendingCallWatcher;

// The desktop's trigger format for the program's keys ("CTRL+SHIFT+space"), or an empty string
// when the keys are not one key with modifiers (the desktop then lets the user choose).
QString portal_trigger(const QStringList& keys);

struct PortalShortcutOptions {
    QString service = "org.freedesktop.portal.Desktop";
    // How long each call's reply, and the session's answer, may take.
    int answer_timeout_ms = 5000;
    // How long binding may take: the desktop may ask the user first.
    int bind_timeout_ms = 120000;
};

class PortalShortcut : public QObject {
    Q_OBJECT
public:
    // The id under which the desktop lists the shortcut.
    static constexpr const char* SHORTCUT_ID = "toggle-popup";
    // Longest trigger description kept from the desktop; longer ones are cut.
    static constexpr int MAX_DESCRIPTION = 80;

    explicit PortalShortcut(QDBusConnection bus, const PortalShortcutOptions& options = {},
                            QObject* parent = nullptr);
    ~PortalShortcut() override;

    // (Re)binds `keys`: a binding in progress or in place is dropped and a new session asked for.
    // Ends in `bound` or `failed`.
    void bind(const QStringList& keys);
    // Drops any binding, in place or in progress, without a signal.
    void unbind();
    bool is_bound() const { return _state == State::bound; }
    QString trigger_description() const { return _trigger; }

signals:
    // The desktop bound the shortcut; `trigger` is how it says the keys ("Ctrl+Shift+Space"),
    // empty when it names none. Also sent when the desktop's keys change later.
    void bound(const QString& trigger);
    // No binding: no portal, the user said no, an error or no answer in time. `unavailable` is
    // true when the desktop simply has no such portal.
    void failed(const QString& why, bool unavailable);
    void activated();

private:
    enum class State { idle, probing, creating, binding, bound, failed };

    void probe();
    void on_probed(QDBusPendingCallWatcher* call);
    void create_session();
    void bind_shortcut();
    void call_portal(const QString& method, const QVariantList& arguments, const QString& token);
    void on_call_reply(QDBusPendingCallWatcher* call);
    void expect_response(const QString& path);
    void forget_response();
    Q_SLOT void on_response(const QDBusMessage& message);
    void on_session_created(const QVariantMap& results);
    void on_shortcuts_bound(const QVariantMap& results);
    Q_SLOT void on_activated(const QDBusMessage& message);
    Q_SLOT void on_shortcuts_changed(const QDBusMessage& message);
    Q_SLOT void on_session_closed(const QDBusMessage& message);
    void listen_to_session(bool on);
    void close_session();
    void fail(const QString& why, bool unavailable = false);
    void arm(int timeout_ms);
    QString next_token();

    QDBusConnection _bus;
    PortalShortcutOptions _options;
    State _state = State::idle;
    // Raised by every bind(): replies of an earlier one are ignored.
    quint64 _generation = 0;
    QStringList _keys;
    QString _request_path;
    QString _session;
    QString _trigger;
    QTimer _deadline;
    quint64 _tokens = 0;
};
