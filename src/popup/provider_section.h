#pragma once
// The settings view's provider section: which provider is active (a built-in one or a profile),
// the list of profiles with "Add provider", "Edit" and "Remove", each action's own provider,
// model and temperature, and export and import of the user's actions.

#include <QWidget>
#include <functional>

class ProfileKeys;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class SettingsStore;
enum class SettingKey;

class ProviderSection : public QWidget {
    Q_OBJECT
public:
    ProviderSection(SettingsStore& store, ProfileKeys& keys, QWidget* parent = nullptr);

    // How the section asks the user; tests answer without dialogs.
    struct Prompts {
        // A file to write (save) or read; empty when cancelled.
        std::function<QString(bool save)> choose_file;
        // Whether the imported actions of these names replace the user's own.
        std::function<bool(const QStringList& names)> overwrite;
        // Runs the provider form modally for a profile (none: a new one).
        std::function<void(const QString& name)> edit_profile;
    };
    void set_prompts(Prompts prompts) { _prompts = std::move(prompts); }

private:
    void on_store_changed(SettingKey key);
    void fill_profiles();
    void fill_action_options();
    void show_action_options();
    void save_action_options();
    void export_actions();
    void import_actions();
    void edit(const QString& name);
    // A line under the section about the last save, export or import.
    void tell(const QString& text);

    SettingsStore& _store;
    ProfileKeys& _keys;
    Prompts _prompts;
    QComboBox* _active;
    QListWidget* _profiles;
    QComboBox* _option_action;
    QComboBox* _option_provider;
    QLineEdit* _option_model;
    QDoubleSpinBox* _option_temperature;
    QLabel* _message;
};
