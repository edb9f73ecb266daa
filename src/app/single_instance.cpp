#include "app/single_instance.h"

#include "core/error_log.h"

#include <QStandardPaths>
#include <QTimer>
#include <QVariant>

#ifdef _WIN32
#include <windows.h>
#else
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int CONNECT_TIMEOUT_MS = 500;
constexpr int WRITE_TIMEOUT_MS = 500;
// How long the running instance waits for a later start's message before taking it as "show".
constexpr int READ_TIMEOUT_MS = 500;
const QByteArray SHOW_WINDOW_MESSAGE = "SHOW_WINDOW";
const QByteArray TOGGLE_WINDOW_MESSAGE = "TOGGLE_WINDOW";

// Identifies the current user in the channel name, so every user has a channel of their own.
QString current_user_tag() {
#ifdef _WIN32
    wchar_t name[256];
    DWORD size = 256;
    if (GetUserNameW(name, &size) && size > 1) {
        QString user = QString::fromWCharArray(name, int(size) - 1);
        // Pipe names take any character but the backslash.
        return user.replace('\\', '_');
    }
    return qEnvironmentVariable("USERNAME", "user");
#else
    return QString::number(getuid());
#endif
}

// Identifies the graphical session, so that two sessions of one user (an X11 and a Wayland one,
// two seats) each keep their own instance and `--toggle` reaches its own session's. The display
// names it: a command run from the session's shortcut or terminal always has it, while the login
// session id is missing from services that desktops start commands from.
QString current_session_tag() {
#ifdef _WIN32
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return "s" + QString::number(session);
    return "s0";
#else
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        // ":0.0" and ":0" are one display; a host name before the colon stays.
        display = qEnvironmentVariable("DISPLAY");
        const int colon = display.lastIndexOf(':');
        const int dot = display.indexOf('.', colon);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
    }
    if (display.isEmpty())
        return "nodisplay";
    // A socket name of its own: no separators, and short.
    QString tag;
    for (const QChar c : display.left(48))
        tag += c.isLetterOrNumber() || c == '-' || c == '.' ? c : QChar('_');
    return tag;
#endif
}

#ifndef _WIN32
// "/tmp/velto-{uid}": the same for every start of this user, whatever XDG_RUNTIME_DIR or TMPDIR
// say. Made private to the user; a directory of that name that is not (someone else's, a link,
// open to others) is never used, since whoever owns it could answer in the program's place.
QString private_socket_dir() {
    const QString dir = "/tmp/velto-" + current_user_tag();
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        log_error("single_instance", KIND_EXCEPTION,
                  dir + " is not a private directory of this user; using the runtime directory");
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return dir;
}
#endif

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString name) : _server_name(std::move(name)) {}

QString SingleInstanceGuard::scoped_name() const {
    const QString name = _server_name + "-" + current_user_tag() + "-" + current_session_tag();
#ifndef _WIN32
    const QString dir = private_socket_dir();
    if (!dir.isEmpty())
        return dir + "/" + name;
#endif
    return name;
}

bool SingleInstanceGuard::is_already_running(InstanceRequest request) {
    const QString name = scoped_name();

    _socket = std::make_unique<QLocalSocket>();
    _socket->connectToServer(name);
    if (_socket->waitForConnected(CONNECT_TIMEOUT_MS)) {
        _socket->write(request == InstanceRequest::Toggle ? TOGGLE_WINDOW_MESSAGE
                                                          : SHOW_WINDOW_MESSAGE);
        _socket->waitForBytesWritten(WRITE_TIMEOUT_MS);
        _socket->disconnectFromServer();
        return true;
    }

    // Nobody answered: whatever is left under the name (an instance that crashed) is stale.
    QLocalServer::removeServer(name);
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    _server->listen(name);
    QObject::connect(_server.get(), &QLocalServer::newConnection, _server.get(),
                     [this] { on_new_connection(); });
    return false;
}

void SingleInstanceGuard::on_new_connection() {
    while (QLocalSocket* connection = _server->nextPendingConnection()) {
        // Answered once: at the message, at the close, or after a short wait.
        const auto answer_once = [this, connection] {
            if (connection->property("velto_answered").toBool())
                return;
            connection->setProperty("velto_answered", true);
            answer(connection);
        };
        QObject::connect(connection, &QLocalSocket::readyRead, connection, answer_once);
        QObject::connect(connection, &QLocalSocket::disconnected, connection, answer_once);
        QTimer::singleShot(READ_TIMEOUT_MS, connection, answer_once);
        if (connection->bytesAvailable() > 0 || connection->state() != QLocalSocket::ConnectedState)
            answer_once();
    }
}

// Nothing is ever written back; the connection is closed.
void SingleInstanceGuard::answer(QLocalSocket* connection) {
    const bool toggle = connection->readAll().startsWith(TOGGLE_WINDOW_MESSAGE);
    connection->deleteLater();
    if (_handler)
        _handler(toggle ? InstanceRequest::Toggle : InstanceRequest::Show);
}
