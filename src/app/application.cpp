#include "app/application.h"

#include "app/error_log.h"
#include "app/paths.h"
#include "app/resources.h"
#include "app/scale.h"
#include "app/single_instance.h"
#include "input/clipboard_watcher.h"
#include "input/shortcut_button.h"
#include "input/shortcut_registrar.h"
#include "platform/autostart.h"
#include "platform/keyboard_hook.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/api_key_dialog.h"
#include "state/autostart.h"
#include "state/settings_store.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QSystemTrayIcon>
#include <iostream>

namespace {

// How long quitting waits for the clipboard watcher to stop.
constexpr int WATCHER_STOP_WAIT_MS = 1500;

void print_line(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// Asks the watcher to stop and waits for it. A watcher that does not stop in time is left to the
// end of the process, never destroyed while it runs.
void stop_watcher(std::unique_ptr<ClipboardWatcher>& watcher) {
    try {
        watcher->requestInterruption();
        if (!watcher->wait(WATCHER_STOP_WAIT_MS)) {
            log_error("watcher_shutdown", KIND_EXCEPTION,
                      "The clipboard watcher did not stop in time");
            (void)watcher.release();
        }
    } catch (const std::exception& error) {
        log_error("watcher_shutdown", error);
    }
}

} // namespace

int run_velto(int argc, char** argv) {
    ensure_data_dirs();
    platform::set_app_user_model_id("velto.desktop");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Velto");
    QApplication::setDesktopFileName("velto");

    SingleInstanceGuard guard("VeltoAI_SingleInstance_Server");
    if (guard.is_already_running())
        return 0;

    QApplication::setFont(QFont(load_custom_fonts()));

    _SCALE = compute_scale();
    print_line(QString("[Velto] Scale: %1").arg(_SCALE, 0, 'f', 2));

    const QIcon icon = load_icon_from_b64(QString::fromLatin1(ICON_IMG_B64));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    const QString api_key = get_or_prompt_api_key();
    if (api_key.isEmpty())
        return 0;

    SettingsStore store;
    PopupController popup(store, api_key);

    ShortcutRegistrar shortcut;
    QObject::connect(&shortcut, &ShortcutRegistrar::activated, &popup, &PopupController::toggle);
    QObject::connect(&shortcut, &ShortcutRegistrar::error_changed, &popup,
                     &PopupController::set_shortcut_error);
    QObject::connect(&store, &SettingsStore::changed, &shortcut, [&](const QString& key) {
        if (key == "shortcut")
            shortcut.register_keys(store.shortcut());
        else if (key == "autostart")
            set_autostart(store.autostart());
    });
    shortcut.register_keys(store.shortcut());

    guard.set_show_window_callback([&popup] { popup.bring_to_front(); });

    auto watcher = std::make_unique<ClipboardWatcher>();
    QObject::connect(watcher.get(), &ClipboardWatcher::new_text, &popup,
                     &PopupController::show_copied_text, Qt::QueuedConnection);
    watcher->start();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &popup, [&] {
        stop_watcher(watcher);
        shortcut.unregister();
        platform::stop_listener();
    });

    QMenu menu;
    menu.addAction("Show", &popup, &PopupController::bring_to_front);
    QAction* pause = menu.addAction("Pause auto-open");
    pause->setCheckable(true);
    QObject::connect(pause, &QAction::toggled, &popup, &PopupController::set_auto_open_paused);
    menu.addSeparator();
    menu.addAction("Quit", &app, &QCoreApplication::quit);

    QSystemTrayIcon tray;
    if (!icon.isNull())
        tray.setIcon(icon);
    tray.setToolTip("Velto AI");
    tray.setContextMenu(&menu);
    // Many trays send only a single click; a double click arrives as a click first.
    QObject::connect(&tray, &QSystemTrayIcon::activated, &popup,
                     [&popup](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger ||
                             reason == QSystemTrayIcon::DoubleClick)
                             popup.bring_to_front();
                     });
    tray.show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        const QString message =
            QString("No system tray was found: open the popup with %1 or by starting Velto again.")
                .arg(combo_display(store.shortcut()));
        print_line("[Velto] " + message);
        log_error("tray", KIND_EXCEPTION, message);
    }

    print_line("Velto AI running");
    return QApplication::exec();
}
