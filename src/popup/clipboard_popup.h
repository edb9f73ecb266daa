#pragma once
// The program's main window: a frameless, always-on-top panel that slides into a screen corner
// when text is copied. Its behaviour is split over one .cpp file per concern:
//   popup_main_view.cpp   widget tree, styles, action rows, collapse/expand
//   popup_placement.cpp   placement, sizing, slide animation, dragging, copied text
//   popup_run_action.cpp  running an action and showing its answer
//   popup_edit_actions.cpp creating and removing actions
//   popup_settings_view.cpp settings view, option switches, shortcut registration
//   popup_provider.cpp    provider and model selection

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "platform/keyboard_hook.h"
#include "state/settings.h"

class AIWorker;
class ActionRow;
class CloseButton;
class FloatingPicture;
class OllamaModelsFetchWorker;
class SettingsButton;
class ShortcutButton;
class SpinnerWidget;
class ToggleSwitch;

// The DeepInfra model catalogue: category -> model ids, in order.
const std::vector<std::pair<QString, QStringList>>& MODELS_LIST();
inline constexpr const char* DEFAULT_DEEPINFRA_MODEL = "deepseek-ai/DeepSeek-V4-Flash";
inline constexpr const char* DEFAULT_OLLAMA_MODEL = "qwen3:8b";

// The preview of a text: its first line (up to the first line feed), cut to `max_code_points`
// code points followed by "..." when longer. Counts code points, so an emoji is never split.
QString preview_of(const QString& text, int max_code_points);

// Test seam: when not empty, requests on the DeepInfra path go to this address instead of the
// real endpoint. Empty in the program.
void set_cloud_endpoint_for_tests(const QString& url);

class ClipboardPopup : public QWidget {
    Q_OBJECT
public:
    explicit ClipboardPopup(const QString& api_key);
    ~ClipboardPopup() override;

    // --- state (constructor order) ---
    QString api_key;
    QString clipboard_text;
    QPointer<AIWorker> worker;
    QTimer* _slide_in_timer = nullptr;
    Settings settings;
    Settings* custom_actions = nullptr;        // the record's own custom_actions entry
    Settings* default_actions_state = nullptr; // the record's own default_actions_state entry
    // Label -> row, in the order rows were added.
    std::vector<std::pair<QString, ActionRow*>> action_rows;
    std::optional<int> _frozen_h;
    std::optional<platform::HotkeyHandle> _hotkey_handle;
    std::optional<QPoint> _drag_pos;
    QPointer<OllamaModelsFetchWorker> _ollama_fetch_worker;
    FloatingPicture* _floating = nullptr;

    // --- widgets (init_ui) ---
    QWidget* outer = nullptr;
    QVBoxLayout* main_layout = nullptr;
    QPushButton* back_btn = nullptr;
    QLabel* _title_label = nullptr;
    QLabel* _test_label = nullptr;
    SettingsButton* settings_btn = nullptr;
    QLabel* preview = nullptr;
    QPushButton* create_btn = nullptr;
    QLabel* error_label = nullptr;
    QTextEdit* result_area = nullptr;
    QPushButton* copy_btn = nullptr;
    QWidget* _settings_container = nullptr;
    QWidget* settings_panel = nullptr;
    QString _full_result_text;
    SpinnerWidget* spinner = nullptr;

    // --- settings view controls ---
    ToggleSwitch* _tog_autostart = nullptr;
    ShortcutButton* _shortcut_btn = nullptr;
    ToggleSwitch* _tog_auto_open = nullptr;
    ToggleSwitch* _tog_floating = nullptr;
    ToggleSwitch* _tog_free_pos = nullptr;
    ToggleSwitch* _tog_auto_copy = nullptr;
    ToggleSwitch* _tog_follow_cursor = nullptr;
    QComboBox* _model_combo = nullptr;
    ToggleSwitch* _tog_streaming = nullptr;
    QWidget* _ollama_section = nullptr;
    QLineEdit* _ollama_url_field = nullptr;
    QPushButton* _api_key_btn = nullptr;
    QPushButton* _mode_switch_btn = nullptr;

    // --- running an action ---
    bool _streaming_started = false;
    // Number of the current request; signals bound to an older number are dropped.
    quint64 _request_serial = 0;
    // True from the start of a request until its first chunk or its error.
    bool _waiting_for_answer = false;
    // Chunks received but not yet inserted into the result box: a burst of queued chunks is
    // inserted once, when the event loop next gets a turn, instead of re-laying out the box per
    // chunk (nothing is painted in between anyway).
    QString _pending_result_text;
    bool _result_flush_scheduled = false;
    void _insert_result_text(const QString& chunk);
    void _flush_result_text();

    // --- slide animation ---
    double _slide_in_cur = 0.0;
    double _slide_in_end_y = 0.0;
    int _slide_in_x = 0;
    QTimer* _slt = nullptr;
    int _sl_end = 0;
    int _sl_x = 0;
    double _sl_cur = 0.0;

    // Row lookup by label; nullptr when no row with that label is shown.
    ActionRow* action_row(const QString& label) const;

    // --- main view (popup_main_view.cpp) ---
    void init_ui();
    QString build_main_style() const;
    void _add_action_row(const QString& label, const QString& prompt, bool is_default);
    static void _collapse(QWidget* w);
    static void _expand(QWidget* w, std::optional<int> h = std::nullopt);

    // --- placement and animation (popup_placement.cpp) ---
    void show_with_text(const QString& text);
    void _do_slide_in();
    void slide_out();
    void _toggle_visible();
    void _on_floating_clicked();
    void _snap();
    void _snap_free();
    void _reposition();
    QRect _cursor_screen_geometry() const;
    void _remember_place();
    void _slide_in_tick();
    void _slide_tick2();

    // --- running an action (popup_run_action.cpp) ---
    void run_action(const QString& prompt, const QString& action_name);
    void run_action_from_selection(const QString& prompt, const QString& action_name);
    void _dispatch(const QString& prompt, const QString& action_name);
    void stop_worker();
    void on_result(const QString& chunk);
    void on_error(const QString& msg);
    void copy_result();
    void _set_action_buttons_enabled(bool enabled);

    // --- creating and removing actions (popup_edit_actions.cpp) ---
    void _delete_action(const QString& label, bool is_default);
    void open_create_dialog();

    // --- settings view (popup_settings_view.cpp) ---
    void _build_settings_panel();
    void _show_settings_view();
    void _show_main_view();
    QList<QWidget*> _main_widgets() const;
    static void _ghost(QWidget* w);
    static void _unghost(QWidget* w);
    void _on_autostart(bool value);
    void _on_shortcut(const QStringList& keys);
    void _on_auto_open(bool value);
    void _on_floating(bool value);
    void _on_free_position(bool value);
    void _on_auto_copy(bool value);
    void _on_follow_cursor(bool value);
    void _on_streaming(bool value);
    void _register_shortcut();
    void _hotkey_fired();

    // --- provider and model selection (popup_provider.cpp) ---
    void _populate_models();
    void _start_ollama_models_fetch();
    void _on_ollama_models_fetched(const QStringList& models);
    void _on_model_changed(int index);
    void _on_ollama_url_changed(const QString& text);
    void _change_api_key();
    void _on_mode_switch_clicked();
    void _switch_to_deepinfra();
    void _switch_to_ollama();
    void _update_mode_section();
    // Waits for a model listing that still runs (at quit); never destroys a running one.
    void wait_for_model_listing();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
