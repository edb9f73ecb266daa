#pragma once
// The popup as a whole: it wires the window and its views to the settings store, the request
// runner and the model catalogue. Copies, the shortcut and the tray reach the popup through it.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <optional>

#include "platform/window_paste.h"
#include "state/settings_store.h"

class ActionRunner;
class FloatingPicture;
class ModelCatalog;
class OllamaWarmup;
class PopupWindow;
class QThread;
class QTimer;
class SettingsView;

class PopupController : public QObject {
    Q_OBJECT
public:
    // `api_key` is the cloud key, or "ollama" when the program started in Ollama mode.
    PopupController(SettingsStore& store, const QString& api_key, QObject* parent = nullptr);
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

    // The text the next left-click action would send when the clipboard is empty is not kept;
    // this is the text of the last copy or selection run, for tests.
    QString copied_text() const { return _copied_text; }
    QString answer() const { return _answer; }
    bool is_request_running() const;
    // The window an answer would go back to (0: none), and whether the sequence runs.
    platform::WindowId replace_target() const { return _replace_target.id; }
    bool is_replacing() const { return _paste_thread != nullptr; }

    // Test seams: where cloud requests go, and the request time-out.
    void set_cloud_endpoint_for_tests(const QString& url);
    void set_request_timeout_for_tests(int ms);
    // Test seams: the least time between two model warm-ups, and how long a local model may stay
    // silent before the popup says it is loading.
    void set_warmup_interval_for_tests(int ms);
    void set_loading_notice_delay_for_tests(int ms);

private:
    // Slides the popup in and, with a local model, asks the server to load it meanwhile.
    void slide_in();
    void warm_up_model();
    void run_action(const Action& action, bool on_selection);
    void start_request(const Action& action);
    void on_chunk(const QString& text);
    void on_request_ended();
    void on_failed(const QString& message);
    void copy_answer();
    void auto_copy_now();
    void stop_request();
    void create_action();
    void remove_action(const Action& action);
    SettingsView* make_settings_view(QWidget* parent);
    // The floating picture, made the first time it is needed (most starts never show it).
    FloatingPicture& floating();
    void change_api_key();
    void switch_provider();
    void switch_to_deepinfra();
    void switch_to_ollama();
    void show_key_store_error(const QString& message);

    // Reviewing the answer: formatting, the changes view, plain-text copy, the thinking line.
    void connect_review();
    void offer_changes();
    void copy_plain_text(const QString& text);
    // Putting the answer back where its text came from, and the keyboard.
    platform::WindowRef foreign_active_window() const;
    void remember_run(const Action& action, bool on_selection);
    void on_answer_complete();
    void offer_answer_tools(bool complete);
    void replace_selection();
    void on_replace_finished(platform::PasteOutcome outcome, const QString& error);
    void regenerate();
    void on_escape();
    void on_key(int key, Qt::KeyboardModifiers modifiers, int digit);
    void run_visible_action(int index, bool on_selection);

    SettingsStore& _store;
    QString _api_key;
    PopupWindow* _window;
    FloatingPicture* _floating = nullptr;
    ActionRunner* _runner;
    ModelCatalog* _catalog;
    SettingsView* _settings_view = nullptr;
    QTimer* _auto_copy_timer;
    OllamaWarmup* _warmup;
    QTimer* _loading_notice_timer;
    QString _copied_text;
    QString _answer;
    QString _shortcut_error;
    bool _paused = false;

    // The window in front when the shortcut opened the popup (none otherwise), and the window
    // the current answer may go back to.
    platform::WindowRef _source_window;
    bool _opened_by_shortcut = false;
    platform::WindowRef _replace_target;
    std::optional<Action> _last_action;
    bool _last_on_selection = false;
    QThread* _paste_thread = nullptr;
    // When the clipboard was last put back: the watcher then reports the restored text, which is
    // no new copy.
    QElapsedTimer _restored;
};
