#include "app/single_instance.h"

#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int CONNECT_TIMEOUT_MS = 500;
constexpr int WRITE_TIMEOUT_MS = 500;
const QByteArray SHOW_WINDOW_MESSAGE = "SHOW_WINDOW";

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

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString name) : server_name(std::move(name)) {}

QString SingleInstanceGuard::scoped_name() const {
    const QString name = server_name + "-" + current_user_tag();
#ifndef _WIN32
    // The user's runtime directory belongs to the user alone: nobody else can place a socket of
    // that name there ahead of us.
    const QString runtime_dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime_dir.isEmpty())
        return runtime_dir + "/" + name;
#endif
    return name;
}

bool SingleInstanceGuard::is_already_running() {
    const QString name = scoped_name();

    socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name);
    if (socket->waitForConnected(CONNECT_TIMEOUT_MS)) {
        socket->write(SHOW_WINDOW_MESSAGE);
        socket->waitForBytesWritten(WRITE_TIMEOUT_MS);
        socket->disconnectFromServer();
        return true;
    }

    // Nobody answered: whatever is left under the name (an instance that crashed) is stale.
    QLocalServer::removeServer(name);
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->listen(name);
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(),
                     [this] { _on_new_connection(); });
    return false;
}

void SingleInstanceGuard::_on_new_connection() {
    // Any connection asks for the window, whatever it sends; nothing is read or written back.
    while (QLocalSocket* connection = server->nextPendingConnection()) {
        if (_show_window_callback)
            _show_window_callback();
        connection->deleteLater();
    }
}
