#include "state/settings_store.h"

#include "core/console.h"

#include <QSet>
#include <cmath>
#include <limits>

namespace {

// The placeholder model of the record of defaults: never a choice of the user's.
const char* const PLACEHOLDER_MODEL = "meta-llama/Llama-2-7b-chat-hf";

// A coordinate of a remembered position: a number a window position can hold.
std::optional<int> coordinate(const Settings& value) {
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!(std::abs(number) <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(number);
}

// A built-in action is hidden only by an explicit false; a missing or odd entry shows it.
bool builtin_shown(const Settings& state, const QString& label) {
    const auto it = state.find(to_std(label));
    return it == state.end() || !it->is_boolean() || it->get<bool>();
}

const char* const REPLACE_ACTIONS = "replace_actions";

// Set only by an explicit true; a missing map or an odd entry leaves the option off.
bool replace_flag(const Settings& record, const QString& label) {
    const auto map = record.find(REPLACE_ACTIONS);
    if (map == record.end() || !map->is_object())
        return false;
    const auto it = map->find(to_std(label));
    return it != map->end() && it->is_boolean() && it->get<bool>();
}

// The actions shown, in order (see visible_actions()); `skipped`, when given, collects the custom
// labels left out because an action listed before has them. Linear in the number of actions.
std::vector<Action> list_actions(const Settings& record, QStringList* skipped) {
    QSet<QString> replace;
    const auto map = record.find(REPLACE_ACTIONS);
    if (map != record.end() && map->is_object())
        for (const auto& [label, on] : map->items())
            if (on.is_boolean() && on.get<bool>())
                replace.insert(to_qstring(label));

    std::vector<Action> actions;
    QSet<QString> labels;
    const Settings& state = record["default_actions_state"];
    for (const auto& [label, prompt] : default_action_definitions()) {
        if (builtin_shown(state, label)) {
            actions.push_back({label, prompt, true, replace.contains(label)});
            labels.insert(label);
        }
    }
    const Settings& custom = record["custom_actions"];
    actions.reserve(actions.size() + custom.size());
    labels.reserve(qsizetype(actions.size() + custom.size()));
    for (const auto& [key, value] : custom.items()) {
        const QString label = to_qstring(key);
        if (labels.contains(label)) {
            if (skipped)
                *skipped << label;
            continue;
        }
        labels.insert(label);
        // A prompt of the wrong type (a hand-edited file) is sent as an empty instruction.
        actions.push_back({label, value.is_string() ? to_qstring(value.get<std::string>()) : "",
                           false, replace.contains(label)});
    }
    return actions;
}

Settings string_array(const QStringList& items) {
    Settings list = Settings::array();
    for (const QString& item : items)
        list.push_back(to_std(item));
    return list;
}

} // namespace

SettingsStore::SettingsStore(QObject* parent) : QObject(parent) {
    LoadedSettings loaded = load_settings_file();
    _record = std::move(loaded.record);
    _keep_broken_file = loaded.file_unusable;

    // Action maps of the wrong type cannot be used; the file is kept aside before it is replaced.
    if (!_record["custom_actions"].is_object() || !_record["default_actions_state"].is_object())
        _keep_broken_file = true;
    load_custom_actions(_record);
    // The replace options exist only as a map; anything else is dropped, as for the maps above.
    const auto replace = _record.find(REPLACE_ACTIONS);
    if (replace != _record.end() && !replace->is_object()) {
        _record.erase(replace);
        _keep_broken_file = true;
    }
    load_default_actions_state(_record);

    // A hand-edited file may repeat a shown label; the first action with a label wins.
    QStringList skipped;
    relist(&skipped);
    for (const QString& label : skipped)
        console_line("[custom_actions] Skipped duplicate action: " + label);
}

bool SettingsStore::autostart() const {
    return setting_bool(_record, "autostart");
}

QStringList SettingsStore::shortcut() const {
    return setting_string_list(_record, "shortcut");
}

bool SettingsStore::auto_open() const {
    return setting_bool(_record, "auto_open");
}

bool SettingsStore::floating_mode() const {
    return setting_bool(_record, "floating_mode");
}

bool SettingsStore::free_position() const {
    return setting_bool(_record, "free_position");
}

std::optional<QPoint> SettingsStore::saved_position() const {
    const auto it = _record.find("saved_position");
    if (it == _record.end() || !it->is_array() || it->size() != 2)
        return std::nullopt;
    const std::optional<int> x = coordinate((*it)[0]);
    const std::optional<int> y = coordinate((*it)[1]);
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}

bool SettingsStore::auto_copy() const {
    return setting_bool(_record, "auto_copy");
}

bool SettingsStore::follow_cursor() const {
    return setting_bool(_record, "follow_cursor");
}

QString SettingsStore::selected_model() const {
    const auto it = _record.find("selected_model");
    if (it != _record.end() && it->is_null())
        return {};
    return setting_string(_record, "selected_model");
}

bool SettingsStore::selected_model_is_unset() const {
    const auto it = _record.find("selected_model");
    if (it == _record.end() || !it->is_string())
        return true;
    const std::string& model = it->get_ref<const std::string&>();
    return model.empty() || model == PLACEHOLDER_MODEL;
}

bool SettingsStore::enable_streaming() const {
    return setting_bool(_record, "enable_streaming");
}

bool SettingsStore::use_ollama() const {
    return setting_bool(_record, "use_ollama");
}

QString SettingsStore::ollama_url() const {
    return setting_string(_record, "ollama_url");
}

QString setting_key_name(SettingKey key) {
    switch (key) {
    case SettingKey::autostart:
        return "autostart";
    case SettingKey::shortcut:
        return "shortcut";
    case SettingKey::auto_open:
        return "auto_open";
    case SettingKey::floating_mode:
        return "floating_mode";
    case SettingKey::free_position:
        return "free_position";
    case SettingKey::saved_position:
        return "saved_position";
    case SettingKey::auto_copy:
        return "auto_copy";
    case SettingKey::follow_cursor:
        return "follow_cursor";
    case SettingKey::selected_model:
        return "selected_model";
    case SettingKey::enable_streaming:
        return "enable_streaming";
    case SettingKey::use_ollama:
        return "use_ollama";
    case SettingKey::ollama_url:
        return "ollama_url";
    case SettingKey::format_answers:
        return "format_answers";
    case SettingKey::actions:
        return "actions";
    case SettingKey::replace_actions:
        return "replace_actions";
    }
    return {};
}

bool SettingsStore::format_answers() const {
    return setting_bool(_record, "format_answers");
}

void SettingsStore::set_autostart(bool on) {
    _record["autostart"] = on;
    save_and_notify({SettingKey::autostart});
}

void SettingsStore::set_shortcut(const QStringList& keys) {
    _record["shortcut"] = string_array(keys);
    save_and_notify({SettingKey::shortcut});
}

void SettingsStore::set_auto_open(bool on) {
    _record["auto_open"] = on;
    std::vector<SettingKey> keys{SettingKey::auto_open};
    if (on && floating_mode()) {
        _record["floating_mode"] = false;
        keys.push_back(SettingKey::floating_mode);
    }
    save_and_notify(keys);
}

void SettingsStore::set_floating_mode(bool on) {
    _record["floating_mode"] = on;
    std::vector<SettingKey> keys{SettingKey::floating_mode};
    if (on && auto_open()) {
        _record["auto_open"] = false;
        keys.push_back(SettingKey::auto_open);
    }
    save_and_notify(keys);
}

void SettingsStore::set_free_position(bool on) {
    _record["free_position"] = on;
    std::vector<SettingKey> keys{SettingKey::free_position};
    if (!on) {
        _record["saved_position"] = nullptr;
        keys.push_back(SettingKey::saved_position);
    }
    save_and_notify(keys);
}

void SettingsStore::set_saved_position(const QPoint& place) {
    _record["saved_position"] = Settings::array({place.x(), place.y()});
    save_and_notify({SettingKey::saved_position});
}

void SettingsStore::set_auto_copy(bool on) {
    _record["auto_copy"] = on;
    save_and_notify({SettingKey::auto_copy});
}

void SettingsStore::set_follow_cursor(bool on) {
    _record["follow_cursor"] = on;
    save_and_notify({SettingKey::follow_cursor});
}

void SettingsStore::set_selected_model(const QString& model) {
    _record["selected_model"] = to_std(model);
    save_and_notify({SettingKey::selected_model});
}

void SettingsStore::set_enable_streaming(bool on) {
    _record["enable_streaming"] = on;
    save_and_notify({SettingKey::enable_streaming});
}

void SettingsStore::set_use_ollama(bool on) {
    _record["use_ollama"] = on;
    save_and_notify({SettingKey::use_ollama});
}

void SettingsStore::set_ollama_url(const QString& url) {
    _record["ollama_url"] = to_std(url);
    save_and_notify({SettingKey::ollama_url});
}

void SettingsStore::set_format_answers(bool on) {
    _record["format_answers"] = on;
    save_and_notify({SettingKey::format_answers});
}

void SettingsStore::set_provider(bool ollama, const QString& model) {
    _record["use_ollama"] = ollama;
    _record["selected_model"] = to_std(model);
    save_and_notify({SettingKey::use_ollama, SettingKey::selected_model});
}

std::vector<Action> SettingsStore::visible_actions() const {
    return list_actions(_record, nullptr);
}

bool SettingsStore::has_visible_action(const QString& label) const {
    return _listed.contains(label);
}

void SettingsStore::relist(QStringList* skipped) {
    _listed.clear();
    for (const Action& action : list_actions(_record, skipped))
        _listed.insert(action.label);
}

bool SettingsStore::add_custom_action(const QString& label, const QString& prompt, bool replace) {
    // Labels are compared exactly, letter case included.
    if (label.isEmpty() || has_visible_action(label))
        return false;
    Settings& actions = _record["custom_actions"];
    actions[to_std(label)] = to_std(prompt);
    _listed.insert(label);
    console_line(QString("[custom_actions] Saving %1 actions").arg(actions.size()));
    if (replace) {
        _record[REPLACE_ACTIONS][to_std(label)] = true;
        save_and_notify({SettingKey::actions, SettingKey::replace_actions});
    } else {
        save_and_notify({SettingKey::actions});
    }
    console_line("[custom_actions] ✓ Done");
    return true;
}

int SettingsStore::remove_action(const Action& action) {
    forget_replace_flag(action.label);
    if (action.builtin) {
        _record["default_actions_state"][to_std(action.label)] = false;
        relist(); // a custom action of the same label shows now
        save_and_notify({SettingKey::actions});
        return -1;
    }
    Settings& actions = _record["custom_actions"];
    int index = 0;
    for (auto it = actions.begin(); it != actions.end() && it.key() != to_std(action.label); ++it)
        ++index;
    actions.erase(to_std(action.label));
    relist();
    console_line(QString("[custom_actions] Saving %1 actions").arg(actions.size()));
    save_and_notify({SettingKey::actions});
    console_line("[custom_actions] ✓ Done");
    return index;
}

bool SettingsStore::restore_action(const Action& action, int index) {
    if (action.label.isEmpty() || has_visible_action(action.label))
        return false;
    const std::string label = to_std(action.label);
    if (action.builtin) {
        _record["default_actions_state"][label] = true;
    } else {
        Settings& actions = _record["custom_actions"];
        Settings rebuilt = Settings::object();
        int i = 0;
        for (const auto& [key, value] : actions.items()) {
            if (i++ == index)
                rebuilt[label] = to_std(action.prompt);
            rebuilt[key] = value;
        }
        if (!rebuilt.contains(label))
            rebuilt[label] = to_std(action.prompt);
        actions = std::move(rebuilt);
    }
    if (action.replace) {
        Settings& map = _record[REPLACE_ACTIONS];
        if (!map.is_object())
            map = Settings::object();
        map[label] = true;
    }
    save_and_notify({SettingKey::actions, SettingKey::replace_actions});
    return true;
}

// Drops the label's entry, and the map with its last entry, without saving.
void SettingsStore::forget_replace_flag(const QString& label) {
    const auto map = _record.find(REPLACE_ACTIONS);
    if (map == _record.end() || !map->is_object())
        return;
    map->erase(to_std(label));
    if (map->empty())
        _record.erase(REPLACE_ACTIONS);
}

void SettingsStore::set_replace_without_asking(const QString& label, bool on) {
    if (replace_flag(_record, label) == on)
        return;
    if (on) {
        Settings& map = _record[REPLACE_ACTIONS];
        if (!map.is_object())
            map = Settings::object();
        map[to_std(label)] = true;
    } else {
        forget_replace_flag(label);
    }
    save_and_notify({SettingKey::replace_actions});
}

bool SettingsStore::save() {
    if (_keep_broken_file) {
        // The record holds defaults in place of what the file had: without a copy, the file stays.
        if (!keep_broken_settings_file()) {
            console_line("[settings] ✗ ERROR: The unusable settings file could not be kept; "
                         "nothing was saved");
            return false;
        }
        _keep_broken_file = false;
    }
    return save_settings(_record);
}

void SettingsStore::save_and_notify(std::initializer_list<SettingKey> keys) {
    save_and_notify(std::vector<SettingKey>(keys));
}

void SettingsStore::save_and_notify(const std::vector<SettingKey>& keys) {
    if (save())
        emit saved();
    for (const SettingKey key : keys)
        emit changed(key);
}
