#pragma once
// The "Add provider" form: a preset fills the kind and base URL, the full request address shows
// under the base URL as typed, the key goes to the credential store (never shown back), and
// "Test" sends one tiny request and shows "OK — 412 ms" or the error.

#include <QDialog>
#include <QElapsedTimer>
#include <optional>
#include <vector>

#include "state/provider_profiles.h"

class ActionRunner;
class ProfileKeys;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsStore;

struct ProviderPreset {
    QString name;
    QString kind;
    QString base_url;
};
// The presets of the form, in the order shown; the last is "Custom (OpenAI-compatible)".
const std::vector<ProviderPreset>& PROVIDER_PRESETS();

class ProviderForm : public QDialog {
    Q_OBJECT
public:
    // Edits `existing` (its name stays) or, without one, adds a new profile.
    ProviderForm(SettingsStore& store, ProfileKeys& keys,
                 const std::optional<ProviderProfile>& existing, QWidget* parent = nullptr);

    // The profile as the fields say now.
    ProviderProfile profile() const;

private:
    void apply_preset(int index);
    void show_address();
    void run_test();
    void save();
    QString key_to_use() const;

    SettingsStore& _store;
    ProfileKeys& _keys;
    bool _editing;
    QComboBox* _preset;
    QLineEdit* _name;
    QComboBox* _kind;
    QLineEdit* _base_url;
    QLabel* _address;
    QLineEdit* _model;
    QLineEdit* _key;
    QPushButton* _test;
    QLabel* _result;
    ActionRunner* _runner;
    QElapsedTimer _test_clock;
};
