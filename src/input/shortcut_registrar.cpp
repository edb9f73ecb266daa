#include "input/shortcut_registrar.h"

#include "core/console.h"
#include "core/error_log.h"
#include "input/key_vocabulary.h"

#include <QCoreApplication>
#include <QPointer>

ShortcutRegistrar::ShortcutRegistrar(QObject* parent) : QObject(parent) {
    // A listener that fails after it started (the OS never delivers keys) is told on its own
    // thread: the message is handed to the GUI thread, where the registrar may be gone.
    const QPointer<ShortcutRegistrar> guard(this);
    platform::set_listener_error_handler([guard](const std::string& message) {
        const QString why = QString::fromStdString(message);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, why] {
                if (guard)
                    guard->on_listener_failed(why);
            },
            Qt::QueuedConnection);
    });
}

ShortcutRegistrar::~ShortcutRegistrar() {
    platform::set_listener_error_handler({});
    unregister();
}

void ShortcutRegistrar::on_listener_failed(const QString& why) {
    log_error("keyboard_listener", KIND_EXCEPTION, why);
    console_line("[shortcut] ✗ Keyboard listener stopped: " + why);
    if (_handle)
        set_error("The shortcut does not work: " + why);
}

void ShortcutRegistrar::unregister() {
    if (!_handle)
        return;
    try {
        platform::remove_hotkey(*_handle);
    } catch (const std::exception& error) {
        log_error("remove_hotkey", error);
    }
    _handle.reset();
}

void ShortcutRegistrar::register_keys(const QStringList& keys) {
    unregister();
    if (keys.isEmpty()) {
        console_line("[shortcut] No keys configured");
        set_error({});
        return;
    }
    const QString combo = combo_string(keys);
    console_line(QString("[shortcut] Attempting to register: %1").arg(combo));

    QString listener_problem;
    if (!platform::is_listener_running()) {
        console_line("[shortcut] Starting keyboard listener...");
        try {
            platform::start_listener();
        } catch (const std::exception& error) {
            // The registration below is attempted anyway; the failure is what the user sees.
            log_error("start_listener", error);
            listener_problem = QString::fromUtf8(error.what());
        }
    }
    const QString listener_error =
        listener_problem.isEmpty() ? QString() : "The shortcut does not work: " + listener_problem;

    // The hook may call back on its own thread after the registrar is gone: the callback holds a
    // guard, checked on the GUI thread, never `this` itself.
    const QPointer<ShortcutRegistrar> guard(this);
    auto callback = [guard] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard] {
                if (guard)
                    emit guard->activated();
            },
            Qt::QueuedConnection);
    };
    try {
        _handle = platform::add_hotkey(combo.toStdString(), callback,
                                       platform::HotkeyOptions{.suppress = false});
        console_line(QString("[shortcut] ✓ Registered: %1").arg(combo));
        set_error(listener_error);
        return;
    } catch (const std::exception& error) {
        log_error("register_hotkey", error);
        console_line(QString("[shortcut] ✗ Failed to register '%1': %2")
                         .arg(combo, QString::fromUtf8(error.what())));
    }
    console_line("[shortcut] Retrying with alternative registration...");
    try {
        _handle = platform::add_hotkey(combo.toStdString(), callback);
        console_line("[shortcut] ✓ Alternative registration succeeded");
        set_error(listener_error);
    } catch (const std::exception& error) {
        const QString why = QString::fromUtf8(error.what());
        console_line(QString("[shortcut] ✗ Alternative also failed: %1").arg(why));
        set_error("The shortcut does not work: " + why);
    }
}

void ShortcutRegistrar::set_error(const QString& message) {
    if (message == _error)
        return;
    _error = message;
    emit error_changed(message);
}
