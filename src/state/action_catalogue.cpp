#include "state/action_catalogue.h"

namespace {

const char* const CUSTOM_ACTIONS = "custom_actions";
const char* const BUILTIN_STATE = "default_actions_state";
const char* const REPLACE_ACTIONS = "replace_actions";

// A built-in action is hidden only by an explicit false; a missing or odd entry shows it.
bool builtin_shown(const Settings& state, const QString& label) {
    const auto it = state.find(to_std(label));
    return it == state.end() || !it->is_boolean() || it->get<bool>();
}

// The actions shown, in order; `skipped`, when given, collects the custom labels left out
// because an action listed before has them.
std::vector<Action> list_actions(const Settings& record, QStringList* skipped) {
    QSet<QString> replace;
    const auto map = record.find(REPLACE_ACTIONS);
    if (map != record.end() && map->is_object())
        for (const auto& [label, on] : map->items())
            if (on.is_boolean() && on.get<bool>())
                replace.insert(to_qstring(label));

    std::vector<Action> actions;
    QSet<QString> labels;
    const Settings& state = record[BUILTIN_STATE];
    for (const auto& [label, prompt] : default_action_definitions()) {
        if (builtin_shown(state, label)) {
            actions.push_back({label, prompt, true, replace.contains(label)});
            labels.insert(label);
        }
    }
    const Settings& custom = record[CUSTOM_ACTIONS];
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

} // namespace

void ActionCatalogue::reload(QStringList* skipped) {
    _listed.clear();
    for (const Action& action : list_actions(_record, skipped))
        _listed.insert(action.label);
}

std::vector<Action> ActionCatalogue::visible() const {
    return list_actions(_record, nullptr);
}

size_t ActionCatalogue::custom_count() const {
    const auto it = _record.find(CUSTOM_ACTIONS);
    return it == _record.end() ? 0 : it->size();
}

void ActionCatalogue::put_custom(const QString& label, const QString& prompt, bool replace) {
    // Looked up each time: adding a member to the record moves the others.
    _record[CUSTOM_ACTIONS][to_std(label)] = to_std(prompt);
    _listed.insert(label);
    set_replace_flag(label, replace);
}

int ActionCatalogue::remove(const Action& action) {
    set_replace_flag(action.label, false);
    if (action.builtin) {
        _record[BUILTIN_STATE][to_std(action.label)] = false;
        reload(); // a custom action of the same label shows now
        return -1;
    }
    Settings& actions = _record[CUSTOM_ACTIONS];
    int index = 0;
    for (auto it = actions.begin(); it != actions.end() && it.key() != to_std(action.label); ++it)
        ++index;
    actions.erase(to_std(action.label));
    reload();
    return index;
}

bool ActionCatalogue::restore(const Action& action, int index) {
    if (action.label.isEmpty() || contains(action.label))
        return false;
    const std::string label = to_std(action.label);
    if (action.builtin) {
        _record[BUILTIN_STATE][label] = true;
    } else {
        Settings& actions = _record[CUSTOM_ACTIONS];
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
    set_replace_flag(action.label, action.replace);
    reload();
    return true;
}

// Set only by an explicit true; a missing map or an odd entry leaves the option off.
bool ActionCatalogue::replace_flag(const QString& label) const {
    const auto map = _record.find(REPLACE_ACTIONS);
    if (map == _record.end() || !map->is_object())
        return false;
    const auto it = map->find(to_std(label));
    return it != map->end() && it->is_boolean() && it->get<bool>();
}

// The map is made for its first entry and dropped with its last.
void ActionCatalogue::set_replace_flag(const QString& label, bool on) {
    if (on) {
        Settings& map = _record[REPLACE_ACTIONS];
        if (!map.is_object())
            map = Settings::object();
        map[to_std(label)] = true;
        return;
    }
    const auto map = _record.find(REPLACE_ACTIONS);
    if (map == _record.end() || !map->is_object())
        return;
    map->erase(to_std(label));
    if (map->empty())
        _record.erase(REPLACE_ACTIONS);
}
