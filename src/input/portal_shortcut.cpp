#include "input/portal_shortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace {

const QString PORTAL_PATH = "/org/freedesktop/portal/desktop";
const QString SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
const QString REQUEST_INTERFACE = "org.freedesktop.portal.Request";
const QString SESSION_INTERFACE = "org.freedesktop.portal.Session";
// The most shortcuts read from one list the desktop sends; the program binds one.
constexpr int MAX_LISTED_SHORTCUTS = 64;
// Longest object path taken from the desktop.
constexpr int MAX_PATH_LENGTH = 1024;

// One entry of the shortcut list, as the portal's a(sa{sv}).
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

// The list of shortcuts in `value`, or nothing when it is not an a(sa{sv}).
QList<ShortcutEntry> shortcut_list(const QVariant& value) {
    QList<ShortcutEntry> entries;
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return entries;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != "a(sa{sv})")
        return entries;
    argument.beginArray();
    while (!argument.atEnd() && entries.size() < MAX_LISTED_SHORTCUTS) {
        ShortcutEntry entry;
        argument >> entry;
        entries << entry;
    }
    // Closing the array frees its reader, also when the rest is left unread.
    argument.endArray();
    return entries;
}

// What the desktop says about the program's shortcut in `value`; nothing when it is not listed.
std::optional<QString> listed_trigger(const QVariant& value) {
    for (const ShortcutEntry& entry : shortcut_list(value)) {
        if (entry.id != PortalShortcut::SHORTCUT_ID)
            continue;
        const QVariant description = entry.properties.value("trigger_description");
        if (description.userType() != QMetaType::QString)
            return QString();
        // Shown in one line of the settings: no control characters, and not too long.
        QString text;
        for (const QChar c : description.toString().left(4 * PortalShortcut::MAX_DESCRIPTION))
            text += c.isPrint() ? c : QChar(' ');
        text = text.simplified();
        if (text.size() > PortalShortcut::MAX_DESCRIPTION)
            text = text.left(PortalShortcut::MAX_DESCRIPTION - 1) + "…";
        return text;
    }
    return std::nullopt;
}

// An object path from a value the desktop sent as a path or as a string.
QString object_path(const QVariant& value) {
    QString path;
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        path = value.value<QDBusObjectPath>().path();
    else if (value.userType() == QMetaType::QString)
        path = value.toString();
    if (path.size() > MAX_PATH_LENGTH || !QDBusObjectPath(path).path().startsWith('/'))
        return {};
    return path;
}

} // namespace

QString portal_trigger(const QStringList& keys) {
    static const QList<QPair<QString, QString>> modifiers = {
        {"ctrl", "CTRL"}, {"alt", "ALT"}, {"shift", "SHIFT"}, {"win", "LOGO"}};
    QStringList parts;
    for (const auto& [name, portal_name] : modifiers)
        if (keys.contains(name, Qt::CaseInsensitive))
            parts << portal_name;
    QString key;
    for (const QString& raw : keys) {
        const QString name = raw.trimmed().toLower();
        if (name == "ctrl" || name == "alt" || name == "shift" || name == "win")
            continue;
        if (!key.isEmpty())
            return {};
        if (name == "space")
            key = "space";
        else if (name == "enter")
            key = "Return";
        else if (name.size() == 1 && (name[0].isDigit() || (name[0] >= 'a' && name[0] <= 'z')))
            key = name;
        else if (name.size() <= 3 && name.startsWith('f') && name.mid(1).toInt() >= 1 &&
                 name.mid(1).toInt() <= 12)
            key = "F" + name.mid(1);
        else
            return {};
    }
    if (key.isEmpty())
        return {};
    return (parts << key).join('+');
}

PortalShortcut::PortalShortcut(QDBusConnection bus, const PortalShortcutOptions& options,
                               QObject* parent)
    : QObject(parent), _bus(std::move(bus)), _options(options) {
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, [this] {
        fail(QString("The desktop did not answer within %1 s")
                 .arg((_state == State::binding ? _options.bind_timeout_ms
                                                : _options.answer_timeout_ms) /
                      1000.0));
    });
}

PortalShortcut::~PortalShortcut() {
    close_session();
}

void PortalShortcut::bind(const QStringList& keys) {
    ++_generation;
    _keys = keys;
    forget_response();
    close_session();
    _trigger.clear();
    probe();
}

void PortalShortcut::unbind() {
    ++_generation;
    _deadline.stop();
    forget_response();
    close_session();
    _trigger.clear();
    _state = State::idle;
}

// The portal says which interfaces it offers by the version property of each.
void PortalShortcut::probe() {
    _state = State::probing;
    if (!_bus.isConnected()) {
        fail("There is no session bus", true);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(_options.service, PORTAL_PATH,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << SHORTCUTS_INTERFACE << QString("version");
    auto* call = new QDBusPendingCallWatcher(_bus.asyncCall(get, _options.answer_timeout_ms), this);
    const quint64 generation = _generation;
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, generation] {
        call->deleteLater();
        if (generation == _generation && _state == State::probing)
            on_probed(call);
    });
}

void PortalShortcut::on_probed(QDBusPendingCallWatcher* call) {
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        fail("The desktop offers no global shortcuts: " + reply.errorMessage().left(200), true);
        return;
    }
    bool valid = reply.signature() == "v";
    uint version = 0;
    if (valid) {
        const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
        valid = value.userType() == QMetaType::UInt;
        version = value.toUInt();
    }
    if (!valid || version < 1) {
        fail("The desktop's global shortcuts portal gave no usable version", true);
        return;
    }
    create_session();
}

void PortalShortcut::create_session() {
    _state = State::creating;
    const QString token = next_token();
    const QVariantMap options = {{"handle_token", token}, {"session_handle_token", next_token()}};
    call_portal("CreateSession", {options}, token);
}

void PortalShortcut::bind_shortcut() {
    _state = State::binding;
    const QString token = next_token();
    QVariantMap properties = {{"description", QString("Show or hide the Velto popup")}};
    const QString trigger = portal_trigger(_keys);
    if (!trigger.isEmpty())
        properties["preferred_trigger"] = trigger;
    const QList<ShortcutEntry> shortcuts = {{SHORTCUT_ID, properties}};
    call_portal("BindShortcuts",
                {QVariant::fromValue(QDBusObjectPath(_session)), QVariant::fromValue(shortcuts),
                 QString(), QVariantMap{{"handle_token", token}}},
                token);
}

// The answer comes as the Response signal of a request object whose path the token decides. The
// signal may come before the call's reply, so the program listens on that path before calling.
void PortalShortcut::call_portal(const QString& method, const QVariantList& arguments,
                                 const QString& token) {
    QString sender = _bus.baseService().mid(1);
    sender.replace('.', '_');
    expect_response(PORTAL_PATH + "/request/" + sender + "/" + token);
    arm(_state == State::binding ? _options.bind_timeout_ms : _options.answer_timeout_ms);

    QDBusMessage message =
        QDBusMessage::createMethodCall(_options.service, PORTAL_PATH, SHORTCUTS_INTERFACE, method);
    message.setArguments(arguments);
    auto* call =
        new QDBusPendingCallWatcher(_bus.asyncCall(message, _options.answer_timeout_ms), this);
    const quint64 generation = _generation;
    const State step = _state;
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, generation, step] {
        call->deleteLater();
        if (generation == _generation && _state == step)
            on_call_reply(call);
    });
}

void PortalShortcut::on_call_reply(QDBusPendingCallWatcher* call) {
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == "org.freedesktop.DBus.Error.NoReply")
            fail(QString("The desktop did not answer within %1 s")
                     .arg(_options.answer_timeout_ms / 1000.0));
        else
            fail("The desktop refused the shortcut: " + reply.errorMessage().left(200));
        return;
    }
    if (reply.signature() != "o") {
        fail("The desktop answered with an unexpected " + reply.signature().left(20));
        return;
    }
    // Older portals made up their own request path: the answer comes there.
    const QString path = reply.arguments().at(0).value<QDBusObjectPath>().path();
    if (path != _request_path && path.size() <= MAX_PATH_LENGTH)
        expect_response(path);
}

void PortalShortcut::expect_response(const QString& path) {
    forget_response();
    _request_path = path;
    _bus.connect(_options.service, path, REQUEST_INTERFACE, "Response", this,
                 SLOT(on_response(QDBusMessage)));
}

void PortalShortcut::forget_response() {
    if (_request_path.isEmpty())
        return;
    _bus.disconnect(_options.service, _request_path, REQUEST_INTERFACE, "Response", this,
                    SLOT(on_response(QDBusMessage)));
    _request_path.clear();
}

void PortalShortcut::on_response(const QDBusMessage& message) {
    // A second answer, or one for a request no longer waited for, is ignored.
    if (message.path() != _request_path || (_state != State::creating && _state != State::binding))
        return;
    forget_response();
    if (message.signature() != "ua{sv}") {
        fail("The desktop answered with an unexpected " + message.signature().left(20));
        return;
    }
    const uint response = message.arguments().at(0).toUInt();
    if (response == 1) {
        fail("The shortcut was not bound: cancelled at the desktop's request");
        return;
    }
    if (response != 0) {
        fail(QString("The desktop could not bind the shortcut (response %1)").arg(response));
        return;
    }
    const auto results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (_state == State::creating)
        on_session_created(results);
    else
        on_shortcuts_bound(results);
}

void PortalShortcut::on_session_created(const QVariantMap& results) {
    _session = object_path(results.value("session_handle"));
    if (_session.isEmpty()) {
        fail("The desktop made no usable shortcut session");
        return;
    }
    listen_to_session(true);
    bind_shortcut();
}

void PortalShortcut::on_shortcuts_bound(const QVariantMap& results) {
    _deadline.stop();
    _state = State::bound;
    _trigger = listed_trigger(results.value("shortcuts")).value_or(QString());
    emit bound(_trigger);
}

void PortalShortcut::on_activated(const QDBusMessage& message) {
    if (message.signature() != "osta{sv}" || _session.isEmpty())
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.at(0).value<QDBusObjectPath>().path() != _session ||
        arguments.at(1).toString() != SHORTCUT_ID)
        return;
    emit activated();
}

void PortalShortcut::on_shortcuts_changed(const QDBusMessage& message) {
    if (message.signature() != "oa(sa{sv})" || _state != State::bound ||
        message.arguments().at(0).value<QDBusObjectPath>().path() != _session)
        return;
    if (const auto trigger = listed_trigger(message.arguments().at(1))) {
        _trigger = *trigger;
        emit bound(_trigger);
    }
}

void PortalShortcut::on_session_closed(const QDBusMessage& message) {
    if (message.path() == _session)
        fail("The desktop ended the shortcut session");
}

void PortalShortcut::listen_to_session(bool on) {
    using Connect = bool (QDBusConnection::*)(const QString&, const QString&, const QString&,
                                              const QString&, QObject*, const char*);
    const Connect change = on ? static_cast<Connect>(&QDBusConnection::connect)
                              : static_cast<Connect>(&QDBusConnection::disconnect);
    (_bus.*change)(_options.service, PORTAL_PATH, SHORTCUTS_INTERFACE, "Activated", this,
                   SLOT(on_activated(QDBusMessage)));
    (_bus.*change)(_options.service, PORTAL_PATH, SHORTCUTS_INTERFACE, "ShortcutsChanged", this,
                   SLOT(on_shortcuts_changed(QDBusMessage)));
    (_bus.*change)(_options.service, _session, SESSION_INTERFACE, "Closed", this,
                   SLOT(on_session_closed(QDBusMessage)));
}

// Closing the session takes the binding back; nothing waits for the reply.
void PortalShortcut::close_session() {
    if (_session.isEmpty())
        return;
    listen_to_session(false);
    _bus.send(
        QDBusMessage::createMethodCall(_options.service, _session, SESSION_INTERFACE, "Close"));
    _session.clear();
}

void PortalShortcut::fail(const QString& why, bool unavailable) {
    ++_generation;
    _deadline.stop();
    forget_response();
    close_session();
    _state = State::failed;
    _trigger.clear();
    emit failed(why, unavailable);
}

void PortalShortcut::arm(int timeout_ms) {
    _deadline.start(timeout_ms);
}

QString PortalShortcut::next_token() {
    return QString("velto_%1").arg(++_tokens);
}
