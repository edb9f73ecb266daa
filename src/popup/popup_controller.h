#pragma once
// The popup as a whole: it wires the window and its views to the answer session, the answer's
// route, the selection bridge and the provider setup. Copies, the shortcut and the tray reach the
// popup through it.

#include <QObject>
#include <QString>

#include "ai/chat_protocol.h"
#include "platform/window_paste.h"
#include "popup/answer_session.h"
#include "popup/selection_bridge.h"
#include "state/profile_keys.h"
#include "state/settings_store.h"

class ActionRunner;
class AnswerRoute;
class FloatingPicture;
class MainView;
class ModelCatalog;
class OllamaWarmup;
class PopupWindow;
class ProviderSetup;
class SettingsView;

// Where requests go and how long they may take; tests point them at local servers.
struct PopupOptions {
    QString cloud_endpoint = chat::CLOUD_API_URL;
    int request_timeout_ms = 30000;
    // The least time between two model warm-ups.
    int warmup_interval_ms = 60 * 1000;
    // How long a local model may stay silent before the popup says it is loading.
    int loading_notice_ms = 3000;
};

class PopupController : public QObject {
    Q_OBJECT
public:
    // `api_key` is the cloud key (empty when none was given); the store says which mode is on.
    PopupController(SettingsStore& store, const QString& api_key, const PopupOptions& options = {},
                    QObject* parent = nullptr);
    ~PopupController() override;

    PopupWindow& window() const { return *_window; }

    // A new text was copied: preview it and show the popup or the picture as the settings say.
    void show_copied_text(const QString& text);
    // The shortcut: slide out when shown, else in.
    void toggle();
    // The tray's "Show" and a second start: slide in when hidden, else raise.
    void bring_to_front();
    // While paused, copies neither open the popup nor show the picture.
    void set_auto_open_paused(bool paused);
    // Why the shortcut does not work (empty when it does), shown in the settings view.
    void set_shortcut_error(const QString& message);
    // The keys the desktop bound the shortcut to, or nothing while it did not; shown in the
    // settings view of a Wayland session.
    void set_desktop_binding(const std::optional<QString>& trigger);

    // The current answer and the text it is made from; where it may go back to.
    const AnswerSession& session() const { return *_session; }
    const SelectionBridge& bridge() const { return *_bridge; }
    // The keys of the provider profiles, as the settings view changes them.
    ProfileKeys& profile_keys() { return _keys; }

private:
    void connect_session();
    // Slides the popup in and, with a local model, asks the server to load it meanwhile.
    void slide_in();
    void create_action();
    SettingsView* make_settings_view(QWidget* parent);
    void show_routes();
    // The floating picture, made the first time it is needed (most starts never show it).
    FloatingPicture& floating();

    SettingsStore& _store;
    ProfileKeys _keys;
    ActionRunner* _runner;
    ModelCatalog* _catalog;
    OllamaWarmup* _warmup;
    ProviderSetup* _provider;
    AnswerSession* _session;
    SelectionBridge* _bridge;
    PopupWindow* _window;
    MainView& _view;
    AnswerRoute* _route;
    FloatingPicture* _floating = nullptr;
    SettingsView* _settings_view = nullptr;
    QString _shortcut_error;
    std::optional<QString> _desktop_binding;
    bool _paused = false;
};
