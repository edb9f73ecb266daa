#pragma once
// Keeps the program to one running instance per user and graphical session over a local socket. A
// later start asks the running instance to show (or toggle) its window and ends.

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <functional>
#include <memory>

// What a later start asks of the running instance. On the wire: "SHOW_WINDOW" or
// "TOGGLE_WINDOW"; any other connection counts as SHOW_WINDOW.
enum class InstanceRequest { Show, Toggle };

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(QString server_name);

    // True when another instance answered and was sent `request`; false when this process now
    // listens.
    bool is_already_running(InstanceRequest request = InstanceRequest::Show);

    // Called for every request of a later start.
    void set_request_handler(std::function<void(InstanceRequest)> handler) {
        _handler = std::move(handler);
    }

    // The channel name actually used: the name with the current user's id (user name on Windows)
    // and the session (the Wayland display, else the X display; the session id on Windows)
    // appended; on Linux a socket in a directory of the user's own, the same whatever else the
    // environment of the start says.
    QString scoped_name() const;
    QString server_name() const { return _server_name; }

private:
    void on_new_connection();
    void answer(QLocalSocket* connection);

    const QString _server_name;
    std::function<void(InstanceRequest)> _handler;
    std::unique_ptr<QLocalSocket> _socket;
    std::unique_ptr<QLocalServer> _server;
};
