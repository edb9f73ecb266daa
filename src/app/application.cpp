#include "app/application.h"

#include "app/single_instance.h"
#include "core/console.h"
#include "core/error_log.h"
#include "core/paths.h"
#include "core/resources.h"
#include "core/scale.h"
#include "input/clipboard_watcher.h"
#include "input/key_vocabulary.h"
#include "input/shortcut_registrar.h"
#include "platform/autostart.h"
#include "platform/keyboard_hook.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "popup/provider_setup.h"
#include "state/action_transfer.h"
#include "state/autostart.h"
#include "state/settings_store.h"

#ifndef _WIN32
#include "input/portal_shortcut.h"
#include "platform/desktop.h"
#endif

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QMenu>
#include <QSystemTrayIcon>
#include <iostream>

namespace {

// How long quitting waits for the clipboard watcher to stop.
constexpr int WATCHER_STOP_WAIT_MS = 1500;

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

// What the command line asks for. A desktop's own shortcut settings can bind "velto --toggle",
// which works where the program's global shortcut cannot see the keys (a Wayland session).
struct CommandLine {
    bool help = false;
    bool show = false;
    bool toggle = false;
    QString help_text;
    QString export_file;
    QString import_file;
};

CommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Velto: AI text actions one click away from the clipboard.");
    const QCommandLineOption help({"h", "help"}, "Show these options and end.");
    const QCommandLineOption show("show", "Show the popup of the running Velto (start Velto when "
                                          "it does not run).");
    const QCommandLineOption toggle("toggle",
                                    "Show the popup of the running Velto, or hide it "
                                    "when it is shown (start Velto when it does not run).");
    const QCommandLineOption export_actions(
        "export-actions", "Write your own actions and their options to FILE and end.", "FILE");
    const QCommandLineOption import_actions(
        "import-actions",
        "Add the actions of FILE (written by --export-actions) and end. An action whose name "
        "you already use is skipped and listed; quit a running Velto first.",
        "FILE");
    parser.addOptions({help, show, toggle, export_actions, import_actions});
    // Options of the toolkit's own are not this program's business; unknown ones are ignored.
    parser.parse(arguments);
    return {parser.isSet(help), parser.isSet(show),           parser.isSet(toggle),
            parser.helpText(),  parser.value(export_actions), parser.value(import_actions)};
}

// --export-actions and --import-actions: the settings file only, no window. 0 when done.
int transfer_actions(const CommandLine& command) {
    SettingsStore store;
    if (!command.export_file.isEmpty()) {
        const QString error = export_actions(store, command.export_file);
        if (!error.isEmpty()) {
            console_line("[actions] ✗ Could not write " + command.export_file + ": " + error);
            return 1;
        }
        console_line(QString("[actions] Exported %1 actions to %2")
                         .arg(store.custom_actions().size())
                         .arg(command.export_file));
        return 0;
    }
    const ActionFile file = read_actions_file(command.import_file);
    if (!file.error.isEmpty()) {
        console_line("[actions] ✗ Could not import " + command.import_file + ": " + file.error +
                     "; nothing changed");
        return 1;
    }
    // The command line cannot ask: an action of a name in use is never overwritten.
    const QStringList skipped = store.add_custom_actions(file.actions, {});
    console_line(QString("[actions] Imported %1 actions")
                     .arg(qsizetype(file.actions.size()) - skipped.size()));
    if (!skipped.isEmpty())
        console_line("[actions] Skipped (the name is in use): " + skipped.join(", "));
    return 0;
}

#ifndef _WIN32
// In a Wayland session the keyboard listener sees keys typed into X11 windows only; where the
// desktop offers its global shortcuts portal, the desktop binds the keys instead. While it does,
// the listener's registration is dropped so that one press never toggles twice; when it does not
// (no portal, refused, no answer), the listener's registration stays and the settings explain
// how to bind the toggle command.
std::unique_ptr<PortalShortcut>
bind_through_desktop(SettingsStore& store, ShortcutRegistrar& shortcut, PopupController& popup) {
    const platform::Desktop desktop = platform::current_desktop();
    if (desktop == platform::Desktop::x11 || desktop == platform::Desktop::windows)
        return nullptr;
    auto portal = std::make_unique<PortalShortcut>(QDBusConnection::sessionBus());
    // The three outlive the portal (made before it in run_velto): held by address.
    SettingsStore* settings = &store;
    ShortcutRegistrar* listener = &shortcut;
    PopupController* controller = &popup;
    QObject::connect(portal.get(), &PortalShortcut::activated, controller,
                     &PopupController::toggle);
    QObject::connect(portal.get(), &PortalShortcut::bound, controller, [=](const QString& trigger) {
        console_line("[shortcut] ✓ Bound by the desktop: " +
                     (trigger.isEmpty() ? QString("(no keys named)") : trigger));
        listener->unregister();
        controller->set_shortcut_error({});
        controller->set_desktop_binding(trigger);
    });
    QObject::connect(portal.get(), &PortalShortcut::failed, controller,
                     [=](const QString& why, bool unavailable) {
                         console_line("[shortcut] Not bound by the desktop: " + why);
                         if (!unavailable)
                             log_error("portal_shortcut", KIND_EXCEPTION, why);
                         controller->set_desktop_binding(std::nullopt);
                         if (!listener->is_registered())
                             listener->register_keys(settings->shortcut());
                     });
    return portal;
}

void bind_keys(PortalShortcut* portal, const QStringList& keys) {
    if (!portal)
        return;
    if (keys.isEmpty())
        portal->unbind();
    else
        portal->bind(keys);
}
#endif

} // namespace

int run_velto(int argc, char** argv) {
    ensure_data_dirs();
    platform::set_app_user_model_id("velto.desktop");

    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        const CommandLine command = parse_command_line(arguments);
        if (!command.help && (!command.export_file.isEmpty() || !command.import_file.isEmpty())) {
            QCoreApplication core(argc, argv);
            return transfer_actions(command);
        }
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Velto");
    QApplication::setDesktopFileName("velto");

    const CommandLine command = parse_command_line(QApplication::arguments());
    if (command.help) {
        std::cout << command.help_text.toStdString() << std::flush;
        return 0;
    }

    SingleInstanceGuard guard("VeltoAI_SingleInstance_Server");
    if (guard.is_already_running(command.toggle ? InstanceRequest::Toggle : InstanceRequest::Show))
        return 0;

    QApplication::setFont(QFont(load_custom_fonts()));

    ui_scale = compute_scale();
    console_line(QString("[Velto] Scale: %1").arg(ui_scale, 0, 'f', 2));

    const QIcon icon = load_icon_from_b64(QString::fromLatin1(ICON_IMG_B64));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    SettingsStore store;
    const std::optional<QString> api_key = startup_api_key(store);
    if (!api_key)
        return 0;
    PopupController popup(store, *api_key);

    ShortcutRegistrar shortcut;
    QObject::connect(&shortcut, &ShortcutRegistrar::activated, &popup, &PopupController::toggle);
    QObject::connect(&shortcut, &ShortcutRegistrar::error_changed, &popup,
                     &PopupController::set_shortcut_error);
    shortcut.register_keys(store.shortcut());
#ifndef _WIN32
    const std::unique_ptr<PortalShortcut> portal = bind_through_desktop(store, shortcut, popup);
    bind_keys(portal.get(), store.shortcut());
#endif
    QObject::connect(&store, &SettingsStore::changed, &shortcut, [&](SettingKey key) {
        if (key == SettingKey::shortcut) {
            shortcut.register_keys(store.shortcut());
#ifndef _WIN32
            bind_keys(portal.get(), store.shortcut());
            if (store.shortcut().isEmpty())
                popup.set_desktop_binding(std::nullopt);
#endif
        } else if (key == SettingKey::autostart) {
            set_autostart(store.autostart());
        }
    });

    guard.set_request_handler([&popup](InstanceRequest request) {
        if (request == InstanceRequest::Toggle)
            popup.toggle();
        else
            popup.bring_to_front();
    });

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
        console_line("[Velto] " + message);
        log_error("tray", KIND_EXCEPTION, message);
    }

    console_line("Velto AI running");
    if (command.show || command.toggle)
        popup.bring_to_front();
    return QApplication::exec();
}
