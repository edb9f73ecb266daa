#pragma once
// The settings view: the option switches, the shortcut, the model, the Ollama address and the
// provider buttons, in a scrolled list laid over the main view. Options are written to the
// settings store; what needs more than a store write is asked for through signals.

#include <QWidget>
#include <optional>

class DesktopShortcutHint;
class ModelCatalog;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsStore;
enum class SettingKey;
class ShortcutButton;
class ToggleSwitch;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsStore& store, ModelCatalog& catalog, QWidget* parent = nullptr);

    // A short line under the shortcut row saying why the combination does not work; empty hides it.
    void set_shortcut_error(const QString& message);
    // Scrolls to the model picker and opens its list.
    void show_model_list();
    // What the desktop bound the shortcut to (see DesktopShortcutHint::show_desktop_binding).
    void set_desktop_binding(const std::optional<QString>& trigger);
    // Adds a section of another class at the end of the list.
    void add_section(QWidget* section);

signals:
    void change_api_key_requested();
    void switch_provider_requested();

private:
    void build();
    void on_store_changed(SettingKey key);
    void update_mode_section();
    void fill_replace_section();

    SettingsStore& _store;
    ModelCatalog& _catalog;
    ToggleSwitch* _tog_autostart = nullptr;
    ShortcutButton* _shortcut_btn = nullptr;
    QLabel* _shortcut_error = nullptr;
    DesktopShortcutHint* _desktop_hint = nullptr; // Wayland sessions only
    ToggleSwitch* _tog_auto_open = nullptr;
    ToggleSwitch* _tog_floating = nullptr;
    ToggleSwitch* _tog_free_pos = nullptr;
    ToggleSwitch* _tog_auto_copy = nullptr;
    ToggleSwitch* _tog_follow_cursor = nullptr;
    ToggleSwitch* _tog_streaming = nullptr;
    ToggleSwitch* _tog_format = nullptr;
    // One switch per action: "Replace without asking".
    QWidget* _replace_section = nullptr;
    QWidget* _replace_rows = nullptr;
    QWidget* _ollama_section = nullptr;
    QLineEdit* _ollama_url_field = nullptr;
    QPushButton* _api_key_btn = nullptr;
    QPushButton* _mode_switch_btn = nullptr;
};
