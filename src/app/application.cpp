#include "app/application.h"

#include "ai/ai_worker.h"
#include "app/error_log.h"
#include "app/paths.h"
#include "app/resources.h"
#include "app/scale.h"
#include "app/single_instance.h"
#include "input/clipboard_watcher.h"
#include "platform/autostart.h"
#include "platform/keyboard_hook.h"
#include "popup/clipboard_popup.h"
#include "state/api_key_dialog.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdio>
#include <iostream>

namespace {

void print_line(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// Stops the watcher and removes the global shortcut when the application quits.
void cleanup(ClipboardWatcher& watcher, ClipboardPopup& popup) {
    try {
        watcher.requestInterruption();
        // A watcher that has not stopped by then is left to the end of the process.
        watcher.wait(1500);
    } catch (const std::exception& error) {
        log_error("watcher_shutdown", error);
    }
    if (popup._hotkey_handle) {
        try {
            platform::remove_hotkey(*popup._hotkey_handle);
            popup._hotkey_handle.reset();
        } catch (const std::exception& error) {
            log_error("hotkey_shutdown", error);
        }
    }
    platform::stop_listener();
    popup.wait_for_model_listing();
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

    ClipboardPopup popup(api_key);

    auto bring_to_front = [&popup] {
        if (!popup.isVisible())
            popup._do_slide_in();
        else
            popup.raise();
    };
    guard.show_window_callback = bring_to_front;

    ClipboardWatcher watcher;
    QObject::connect(&watcher, &ClipboardWatcher::new_text, &popup, &ClipboardPopup::show_with_text,
                     Qt::QueuedConnection);
    watcher.start();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &popup,
                     [&] { cleanup(watcher, popup); });

    QMenu menu;
    menu.addAction("Show", &popup, bring_to_front);
    menu.addSeparator();
    menu.addAction("Quit", &app, &QCoreApplication::quit);

    QSystemTrayIcon tray;
    if (!icon.isNull())
        tray.setIcon(icon);
    tray.setToolTip("Velto AI");
    tray.setContextMenu(&menu);
    QObject::connect(&tray, &QSystemTrayIcon::activated, &popup,
                     [bring_to_front](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick)
                             bring_to_front();
                     });
    tray.show();

    print_line("Velto AI running");
    const int status = QApplication::exec();

    // A watcher that did not stop in time, or a request still running (it cannot be cancelled), is
    // left to end with the process, never destroyed or torn down while it runs.
    if (watcher.isRunning() || AIWorker::running_count() > 0)
        std::fflush(stdout), std::_Exit(status);
    return status;
}
