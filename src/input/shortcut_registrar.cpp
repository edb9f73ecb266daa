#include "input/shortcut_registrar.h"

#include "app/error_log.h"
#include "input/shortcut_button.h"

#include <QCoreApplication>
#include <QPointer>
#include <iostream>

namespace {

void trace(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

} // namespace

ShortcutRegistrar::ShortcutRegistrar(QObject* parent) : QObject(parent) {}

ShortcutRegistrar::~ShortcutRegistrar() {
    unregister();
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
        trace("[shortcut] No keys configured");
        set_error({});
        return;
    }
    const QString combo = combo_string(keys);
    trace(QString("[shortcut] Attempting to register: %1").arg(combo));

    if (!platform::is_listener_running()) {
        trace("[shortcut] Starting keyboard listener...");
        try {
            platform::start_listener();
        } catch (const std::exception& error) {
            // The registration below is attempted anyway; the failure is what the user sees.
            log_error("start_listener", error);
        }
    }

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
        trace(QString("[shortcut] ✓ Registered: %1").arg(combo));
        set_error({});
        return;
    } catch (const std::exception& error) {
        log_error("register_hotkey", error);
        trace(QString("[shortcut] ✗ Failed to register '%1': %2")
                  .arg(combo, QString::fromUtf8(error.what())));
    }
    trace("[shortcut] Retrying with alternative registration...");
    try {
        _handle = platform::add_hotkey(combo.toStdString(), callback);
        trace("[shortcut] ✓ Alternative registration succeeded");
        set_error({});
    } catch (const std::exception& error) {
        const QString why = QString::fromUtf8(error.what());
        trace(QString("[shortcut] ✗ Alternative also failed: %1").arg(why));
        set_error("The shortcut does not work: " + why);
    }
}

void ShortcutRegistrar::set_error(const QString& message) {
    if (message == _error)
        return;
    _error = message;
    emit error_changed(message);
}
