/*
 * SettingsStore holds the settings record in memory, along with _actions, the parsed provider
 * profiles and the per-action options, all filled by the constructor. Every setter edits _record,
 * mirrors the change in the parsed caches where one exists, and ends in save_and_notify. That call
 * writes the whole record and then emits changed for each key it was given. After edits to
 * profiles, options and actions, order_profile_members keeps "providers", "provider" and
 * "action_options" as the record's last members, in that order. When the file read at start was
 * unusable, the first save copies it aside before overwriting it.
 */
#include "state/settings_store.h"

#include "core/console.h"

#include <QSet>
#include <algorithm>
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
    // The negated test also refuses NaN. A fractional value is truncated toward zero: 12.9 gives
    // 12 and -3.7 gives -3.
    if (!(std::abs(number) <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(number);
}

const char* const REPLACE_ACTIONS = "replace_actions";
// These three are the members that order_profile_members keeps last.
const char* const PROVIDERS = "providers";
const char* const PROVIDER = "provider";
const char* const ACTION_OPTIONS = "action_options";

// Lines about skipped entries; a file with thousands of them gets a few lines and a count.
void print_skipped(const QString& topic, const QStringList& skipped) {
    // For example, 25 lines print as the first 10 plus "Skipped 15 more entries".
    constexpr int SHOWN = 10;
    for (int i = 0; i < skipped.size() && i < SHOWN; ++i)
        console_line(QString("[%1] Skipped %2").arg(topic, skipped[i]));
    if (skipped.size() > SHOWN)
        console_line(
            QString("[%1] Skipped %2 more entries").arg(topic).arg(skipped.size() - SHOWN));
}

Settings string_array(const QStringList& items) {
    Settings list = Settings::array();
    for (const QString& item : items)
        list.push_back(to_std(item));
    return list;
}

} // namespace

// Runs once at start. The constructor saves nothing, so its repairs to the record reach the file
// only with the first change.
SettingsStore::SettingsStore(QObject* parent) : QObject(parent) {
    LoadedSettings loaded = load_settings_file();
    _record = std::move(loaded.record);
    _keep_broken_file = loaded.file_unusable;

    // Action maps of the wrong type cannot be used; the file is kept aside before it is replaced.
    if (!_record["custom_actions"].is_object() || !_record["default_actions_state"].is_object())
        _keep_broken_file = true;
    // The type test above must come first. load_custom_actions and load_default_actions_state
    // silently put empty objects in place of wrong-typed maps, so afterwards nothing would be left
    // to detect.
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
    // Runs only after both maps are objects and replace_actions is either an object or absent.
    _actions.reload(&skipped);
    for (const QString& label : skipped)
        console_line("[custom_actions] Skipped duplicate action: " + label);
    // Profiles are read last. Their problems are only printed and never set _keep_broken_file.
    read_profile_members();
}

// Absent members are left absent: a file without them reads and saves exactly as before.
void SettingsStore::read_profile_members() {
    QStringList skipped;
    // When a member is absent, its cache stays empty.
    if (const auto it = _record.find(PROVIDERS); it != _record.end())
        _profiles = read_profiles(*it, skipped);
    print_skipped("providers", skipped);
    skipped.clear();
    if (const auto it = _record.find(ACTION_OPTIONS); it != _record.end())
        _action_options = read_action_options(*it, skipped);
    print_skipped("action_options", skipped);
    const auto active = _record.find(PROVIDER);
    // A wrong-typed "provider" stays in the record, and active_profile treats it as no active
    // profile.
    if (active != _record.end() && !active->is_string())
        console_line("[providers] Skipped \"provider\": not a profile name");
}

// A linear search by exact name; the list holds at most MAX_PROFILES entries.
std::optional<ProviderProfile> SettingsStore::profile(const QString& name) const {
    for (const ProviderProfile& profile : _profiles)
        if (profile.name == name)
            return profile;
    return std::nullopt;
}

// Gives none when "provider" is absent, not text, or names no profile in _profiles.
std::optional<ProviderProfile> SettingsStore::active_profile() const {
    const auto it = _record.find(PROVIDER);
    if (it == _record.end() || !it->is_string())
        return std::nullopt;
    return profile(to_qstring(it->get<std::string>()));
}

// Returns false, with nothing saved, when the profile breaks a rule of profile_problem, or when it
// is new and 100 profiles already exist. A profile with an existing name replaces that one in
// place and keeps its position.
bool SettingsStore::save_profile(const ProviderProfile& profile) {
    if (!profile_problem(profile).isEmpty())
        return false;
    auto it = std::find_if(_profiles.begin(), _profiles.end(),
                           [&](const ProviderProfile& p) { return p.name == profile.name; });
    if (it != _profiles.end())
        *it = profile;
    else if (int(_profiles.size()) < MAX_PROFILES)
        _profiles.push_back(profile);
    else
        return false;
    write_profiles();
    save_and_notify({SettingKey::providers});
    return true;
}

void SettingsStore::remove_profile(const QString& name) {
    const auto it = std::find_if(_profiles.begin(), _profiles.end(),
                                 [&](const ProviderProfile& p) { return p.name == name; });
    if (it == _profiles.end())
        return;
    // Taken before the erase, after which active_profile could no longer find the profile.
    const bool was_active = active_profile() && active_profile()->name == name;
    _profiles.erase(it);
    write_profiles();
    if (was_active) {
        forget_active_profile();
        save_and_notify({SettingKey::providers, SettingKey::provider});
    } else {
        save_and_notify({SettingKey::providers});
    }
}

// An unknown name clears the active profile rather than keeping the old one. Nothing is saved when
// there was none to clear.
void SettingsStore::set_active_profile(const QString& name) {
    if (!profile(name)) {
        if (forget_active_profile())
            save_and_notify({SettingKey::provider});
        return;
    }
    _record[PROVIDER] = to_std(name);
    // Assigning a new "provider" appends it last; this call puts it back between "providers" and
    // "action_options".
    order_profile_members();
    save_and_notify({SettingKey::provider});
}

// True only when a "provider" member existed and was removed. Does not save.
bool SettingsStore::forget_active_profile() {
    return _record.erase(PROVIDER) > 0;
}

// The usable profiles only: an entry that was skipped on reading goes with the first change.
void SettingsStore::write_profiles() {
    Settings list = Settings::array();
    for (const ProviderProfile& profile : _profiles)
        list.push_back(profile_json(profile));
    _record[PROVIDERS] = std::move(list);
    order_profile_members();
}

// Each present member is moved to the end in turn. For example, {a, provider, b, providers}
// becomes {a, b, providers, provider}: providers goes last, then provider goes after it.
void SettingsStore::order_profile_members() {
    for (const char* key : {PROVIDERS, PROVIDER, ACTION_OPTIONS}) {
        const auto it = _record.find(key);
        if (it == _record.end())
            continue;
        Settings value = std::move(*it);
        _record.erase(key);
        _record[key] = std::move(value);
    }
}

// An unknown label gives options with nothing set.
ActionOptions SettingsStore::action_options(const QString& label) const {
    return _action_options.value(label);
}

void SettingsStore::set_action_options(const QString& label, const ActionOptions& options) {
    // Unchanged options neither save nor emit.
    if (action_options(label) == options)
        return;
    Settings& member = _record[ACTION_OPTIONS];
    // A wrong-typed member, skipped on reading, is replaced by an object here.
    if (!member.is_object())
        member = Settings::object();
    if (options.empty()) {
        _action_options.remove(label);
        member.erase(to_std(label));
        // An emptied member is removed, so a file that never had options does not gain an empty
        // one.
        if (member.empty())
            _record.erase(ACTION_OPTIONS);
    } else {
        _action_options.insert(label, options);
        member[to_std(label)] = action_options_json(options);
    }
    order_profile_members();
    save_and_notify({SettingKey::action_options});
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

// A null "selected_model" reads as empty, while a missing or non-string one reads as the
// placeholder default.
QString SettingsStore::selected_model() const {
    const auto it = _record.find("selected_model");
    if (it != _record.end() && it->is_null())
        return {};
    return setting_string(_record, "selected_model");
}

// True for a missing, null or non-string value, for an empty string, and for the placeholder of
// the defaults.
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

// Returns an empty string for a value outside the listed enumerators.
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
    case SettingKey::providers:
        return "providers";
    case SettingKey::provider:
        return "provider";
    case SettingKey::action_options:
        return "action_options";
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

// auto_open and floating_mode are never left both on: turning one on turns the other off, and both
// keys are reported. Turning either off leaves the other alone.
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
    // Leaving free positioning drops the remembered place, so saved_position() returns none until
    // it is set again.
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

// Any change, on or off, clears the active profile. "provider" is reported only when one was
// actually set.
void SettingsStore::set_use_ollama(bool on) {
    _record["use_ollama"] = on;
    if (forget_active_profile())
        save_and_notify({SettingKey::use_ollama, SettingKey::provider});
    else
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

// Sets both values with a single save, and also clears any active profile.
void SettingsStore::set_provider(bool ollama, const QString& model) {
    _record["use_ollama"] = ollama;
    _record["selected_model"] = to_std(model);
    std::vector<SettingKey> keys{SettingKey::use_ollama, SettingKey::selected_model};
    if (forget_active_profile())
        keys.push_back(SettingKey::provider);
    save_and_notify(keys);
}

std::vector<Action> SettingsStore::visible_actions() const {
    return _actions.visible();
}

bool SettingsStore::has_visible_action(const QString& label) const {
    return _actions.contains(label);
}

bool SettingsStore::add_custom_action(const QString& label, const QString& prompt, bool replace) {
    // Refused, with nothing saved, for an empty label or one already shown.
    if (label.isEmpty() || _actions.contains(label))
        return false;
    _actions.put_custom(label, prompt, replace);
    order_profile_members();
    console_line(QString("[custom_actions] Saving %1 actions").arg(_actions.custom_count()));
    if (replace)
        save_and_notify({SettingKey::actions, SettingKey::replace_actions});
    else
        save_and_notify({SettingKey::actions});
    console_line("[custom_actions] ✓ Done");
    return true;
}

// Returned in visible order, each with its options, which are empty when it has none.
std::vector<CustomAction> SettingsStore::custom_actions() const {
    std::vector<CustomAction> actions;
    for (const Action& action : visible_actions())
        if (!action.builtin)
            actions.push_back(
                {action.label, action.prompt, action.replace, action_options(action.label)});
    return actions;
}

// Returns the labels that were not added. A label is skipped when it is empty, when it belongs to
// a visible built-in (even if listed in `overwrite`), or when it is already taken and not listed
// in `overwrite`.
QStringList SettingsStore::add_custom_actions(const std::vector<CustomAction>& actions,
                                              const QSet<QString>& overwrite) {
    QStringList skipped;
    const QSet<QString> builtins = [&] {
        QSet<QString> labels;
        for (const Action& action : visible_actions())
            if (action.builtin)
                labels.insert(action.label);
        return labels;
    }();
    int added = 0;
    for (const CustomAction& action : actions) {
        const bool taken = has_visible_action(action.label);
        if (action.label.isEmpty() || builtins.contains(action.label) ||
            (taken && !overwrite.contains(action.label))) {
            skipped << action.label;
            continue;
        }
        _actions.put_custom(action.label, action.prompt, action.replace);
        // An overwritten action loses its old options first, so it keeps only the imported entry's
        // options, or none.
        forget_action_options(action.label);
        if (!action.options.empty()) {
            Settings& member = _record[ACTION_OPTIONS];
            if (!member.is_object())
                member = Settings::object();
            member[to_std(action.label)] = action_options_json(action.options);
            _action_options.insert(action.label, action.options);
        }
        ++added;
    }
    // When nothing was added, nothing is saved and no signal fires.
    if (added == 0)
        return skipped;
    order_profile_members();
    console_line(QString("[custom_actions] Saving %1 actions").arg(_actions.custom_count()));
    save_and_notify({SettingKey::actions, SettingKey::replace_actions, SettingKey::action_options});
    console_line("[custom_actions] ✓ Done");
    return skipped;
}

// Returns the index from _actions.remove, to be passed back to restore_action for an undo.
int SettingsStore::remove_action(const Action& action) {
    // Kept for an undo of this removal.
    if (const ActionOptions options = action_options(action.label); !options.empty())
        _removed_options.insert(action.label, options);
    forget_action_options(action.label);
    const int index = _actions.remove(action);
    order_profile_members();
    // Built-in and custom removals save alike; only a custom removal prints the console lines.
    if (action.builtin) {
        save_and_notify({SettingKey::actions});
        return index;
    }
    console_line(QString("[custom_actions] Saving %1 actions").arg(_actions.custom_count()));
    save_and_notify({SettingKey::actions});
    console_line("[custom_actions] ✓ Done");
    return index;
}

// Returns false when _actions.restore refuses. Then nothing is saved and the kept options stay in
// _removed_options.
bool SettingsStore::restore_action(const Action& action, int index) {
    if (!_actions.restore(action, index))
        return false;
    // take removes the kept entry. A label with nothing kept gives empty options, and nothing is
    // written.
    if (const auto options = _removed_options.take(action.label); !options.empty()) {
        Settings& member = _record[ACTION_OPTIONS];
        if (!member.is_object())
            member = Settings::object();
        member[to_std(action.label)] = action_options_json(options);
        _action_options.insert(action.label, options);
    }
    order_profile_members();
    save_and_notify({SettingKey::actions, SettingKey::replace_actions, SettingKey::action_options});
    return true;
}

// Drops the label's options without saving.
void SettingsStore::forget_action_options(const QString& label) {
    // A label without cached options leaves the record untouched.
    if (!_action_options.remove(label))
        return;
    const auto member = _record.find(ACTION_OPTIONS);
    if (member == _record.end() || !member->is_object())
        return;
    member->erase(to_std(label));
    if (member->empty())
        _record.erase(ACTION_OPTIONS);
}

void SettingsStore::set_replace_without_asking(const QString& label, bool on) {
    // No save or signal when the flag already has that value.
    if (_actions.replace_flag(label) == on)
        return;
    _actions.set_replace_flag(label, on);
    order_profile_members();
    save_and_notify({SettingKey::replace_actions});
}

bool SettingsStore::save() {
    if (_keep_broken_file) {
        // The record holds defaults in place of what the file had: without a copy, the file stays.
        if (!keep_broken_settings_file()) {
            console_line("[settings] ✗ ERROR: The unusable settings file could not be kept; "
                         "nothing was saved");
            // The flag stays set, so the next save tries the copy again.
            return false;
        }
        // Cleared only after a copy exists, so the copy is made once.
        _keep_broken_file = false;
    }
    return save_settings(_record);
}

void SettingsStore::save_and_notify(std::initializer_list<SettingKey> keys) {
    save_and_notify(std::vector<SettingKey>(keys));
}

// `saved` fires only when the write succeeded, but `changed` fires for every key either way, since
// the in-memory record has already changed.
void SettingsStore::save_and_notify(const std::vector<SettingKey>& keys) {
    if (save())
        emit saved();
    for (const SettingKey key : keys)
        emit changed(key);
}
