#pragma once
// The global shortcut's registration with the keyboard hook. The hook calls back on its own
// thread; the registrar hands every press to the GUI thread as its `activated` signal.

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/keyboard_hook.h"

class ShortcutRegistrar : public QObject {
    Q_OBJECT
public:
    explicit ShortcutRegistrar(QObject* parent = nullptr);
    // Removes the registration; the hook's listener is stopped by whoever started the program.
    ~ShortcutRegistrar() override;

    // Replaces the registration with `keys` (none when empty). A failure is told through
    // `error_changed` and the log; the program goes on without a shortcut.
    void register_keys(const QStringList& keys);
    void unregister();
    bool is_registered() const { return _handle.has_value(); }
    // Why the last registration failed; empty when it worked or nothing was asked for.
    QString error() const { return _error; }

signals:
    void activated();
    void error_changed(const QString& message);

private:
    void set_error(const QString& message);
    void on_listener_failed(const QString& why);

    std::optional<platform::HotkeyHandle> _handle;
    QString _error;
};
