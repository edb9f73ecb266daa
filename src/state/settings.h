#pragma once
// The settings file and the built-in action catalogue.
//
// The settings record is an ordered JSON object that mirrors software_settings.json member for
// member; the running program keeps one in its SettingsStore and saves it whole on every change.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

using Settings = nlohmann::ordered_json;

inline constexpr const char* DEFAULT_OLLAMA_URL = "http://localhost:11434";

// Label -> prompt of the seven built-in actions, in catalogue order.
const std::vector<std::pair<QString, QString>>& default_action_definitions();

// The record of defaults, in file order. Every call returns a fresh copy.
Settings default_settings();

Settings load_settings();
// Writes the whole file; false when it could not (printed and logged).
bool save_settings(const Settings& record);

// A settings file as read at start: the record, and whether a file existed that could not be used
// (unreadable, not JSON, not an object).
struct LoadedSettings {
    Settings record;
    bool file_unusable = false;
};
LoadedSettings load_settings_file();

// Copies the settings file to "software_settings.json.broken" beside it (replacing an older copy)
// and logs that it did. False when the copy could not be made (logged).
bool keep_broken_settings_file();

// The record's own custom_actions / default_actions_state entries (references into `settings`).
Settings& load_custom_actions(Settings& settings);
Settings& load_default_actions_state(Settings& settings);
void save_custom_actions(Settings& settings, const Settings& actions);
void save_default_actions_state(Settings& settings, const Settings& state);

// The settings file text for a record: two-space indentation, non-ASCII as is, the platform's
// line separator, no line break after the final brace.
std::string dump_settings(const Settings& record);

// Typed reads. A missing key, or a value of the wrong JSON type (a hand-edited file), gives the
// key's default (or `fallback` for keys without one); the stored value is left as it is.
bool setting_bool(const Settings& settings, const char* key);
QString setting_string(const Settings& settings, const char* key);
QStringList setting_string_list(const Settings& settings, const char* key);

// Conversions between the record's UTF-8 strings and QString.
inline QString to_qstring(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string to_std(const QString& s) {
    return s.toStdString();
}
