#pragma once
// Keeps the program to one running instance per user over a local socket.

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <functional>
#include <memory>

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(QString server_name);

    // True when another instance answered and was asked to show itself; false when this process
    // now listens.
    bool is_already_running();

    // Called when another start asks for the window.
    void set_show_window_callback(std::function<void()> callback) {
        _show_window_callback = std::move(callback);
    }

    // The channel name actually used: the name with the current user's id appended (user name
    // on Windows); on Linux a path inside the user's own runtime directory.
    QString scoped_name() const;

private:
    const QString server_name;
    std::function<void()> _show_window_callback;
    void _on_new_connection();

    std::unique_ptr<QLocalSocket> socket;
    std::unique_ptr<QLocalServer> server;
};
