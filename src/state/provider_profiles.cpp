/*
 * Turns the "providers" and "action_options" members of the settings record into checked
 * ProviderProfile lists and ActionOptions maps, and turns them back into JSON. Every string goes
 * through bounded_string, which refuses non-text and overlong values, so read_profiles and
 * action_options_from can reject a whole entry and say why in a line for `skipped`.
 * profile_problem holds the rules a profile must meet, both when it is read here and when
 * SettingsStore::save_profile accepts one. The *_json functions write the same member names that
 * the readers look for.
 */
#include "state/provider_profiles.h"

#include <QSet>
#include <cmath>

namespace {

// Gives none for a non-string value or one longer than max_chars, counted in QString units.
std::optional<QString> bounded_string(const Settings& value, int max_chars) {
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // UTF-8 bytes bound the characters from above: a long value is refused before converting it.
    if (text.size() > size_t(max_chars) * 4)
        return std::nullopt;
    const QString converted = to_qstring(text);
    // QString::size counts UTF-16 units, and no unit takes more than three UTF-8 bytes, so a text
    // refused by the byte check would also fail here. For example, with max_chars 100, 300 bytes
    // of three-byte characters pass the byte check and convert to 100 units, which is accepted.
    if (converted.size() > max_chars)
        return std::nullopt;
    return converted;
}

// `ok` only ever goes from true to false, so one flag covers several calls. A missing key or an
// unusable value clears it and gives an empty string, while later calls still fill their members.
QString member_string(const Settings& object, const char* key, int max_chars, bool& ok) {
    const auto it = object.find(key);
    if (it == object.end()) {
        ok = false;
        return {};
    }
    const std::optional<QString> value = bounded_string(*it, max_chars);
    ok = ok && value.has_value();
    return value.value_or(QString());
}

// A short, printable form of a name for console lines.
QString shown(const QString& name) {
    // For example, a 55-character name prints as its first 40 characters followed by an ellipsis.
    return name.size() > 40 ? name.left(40) + "…" : name;
}

} // namespace

// Built once on first call. profile_problem compares kinds case-sensitively, so "OpenAI" is not a
// kind.
const QStringList& PROFILE_KINDS() {
    static const QStringList kinds = {"openai", "anthropic", "gemini", "ollama"};
    return kinds;
}

// The checks run in this order and only the first failure is reported, so a profile with an empty
// name and a bad URL gets only "it has no name". A name of spaces alone counts as none, but a name
// with surrounding spaces is kept as it is. The URL check is only a case-sensitive prefix test.
QString profile_problem(const ProviderProfile& profile) {
    if (profile.name.trimmed().isEmpty())
        return "it has no name";
    if (profile.name.size() > MAX_PROFILE_NAME_CHARS)
        return QString("its name is longer than %1 characters").arg(MAX_PROFILE_NAME_CHARS);
    if (!PROFILE_KINDS().contains(profile.kind))
        return "its kind is not one of " + PROFILE_KINDS().join(", ");
    if (!profile.base_url.startsWith("http://") && !profile.base_url.startsWith("https://"))
        return "its base URL is no http(s) address";
    if (profile.base_url.size() > MAX_BASE_URL_CHARS)
        return QString("its base URL is longer than %1 characters").arg(MAX_BASE_URL_CHARS);
    if (profile.model.size() > MAX_MODEL_CHARS)
        return QString("its model is longer than %1 characters").arg(MAX_MODEL_CHARS);
    return {};
}

// Entries are numbered from 1 in file order, whether skipped or not, so each line in `skipped`
// points at the entry's place in the file. A member that is not an array yields no profiles and a
// single line.
std::vector<ProviderProfile> read_profiles(const Settings& member, QStringList& skipped) {
    std::vector<ProviderProfile> profiles;
    if (!member.is_array()) {
        skipped << "\"providers\" is not a list";
        return profiles;
    }
    QSet<QString> names;
    int index = 0;
    for (const Settings& entry : member) {
        ++index;
        // The cap counts kept profiles, not entries. With 105 usable entries, the check fires at
        // entry 101 and reports 105 - 101 + 1 = 5 more. Entries skipped earlier do not use up the
        // cap.
        if (int(profiles.size()) == MAX_PROFILES) {
            skipped << QString("%1 more profiles: at most %2 are read")
                           .arg(member.size() - size_t(index) + 1)
                           .arg(MAX_PROFILES);
            break;
        }
        if (!entry.is_object()) {
            skipped << QString("profile %1: not an object").arg(index);
            continue;
        }
        // All four members are read even after one fails, so the skip line can still show the
        // name.
        bool ok = true;
        ProviderProfile profile;
        profile.name = member_string(entry, "name", MAX_PROFILE_NAME_CHARS, ok);
        profile.kind = member_string(entry, "kind", 20, ok);
        profile.base_url = member_string(entry, "base_url", MAX_BASE_URL_CHARS, ok);
        profile.model = member_string(entry, "model", MAX_MODEL_CHARS, ok);
        QString problem = ok ? profile_problem(profile)
                             : "a member is missing, not text or too long (name, kind, base_url, "
                               "model)";
        // Names are compared exactly. The duplicate test runs only on an otherwise usable profile,
        // so a broken earlier entry does not claim its name.
        if (problem.isEmpty() && names.contains(profile.name))
            problem = "an earlier profile has its name";
        if (!problem.isEmpty()) {
            skipped << QString("profile %1 %2: %3").arg(index).arg(shown(profile.name), problem);
            continue;
        }
        names.insert(profile.name);
        profiles.push_back(profile);
    }
    return profiles;
}

Settings profile_json(const ProviderProfile& profile) {
    Settings entry = Settings::object();
    entry["name"] = to_std(profile.name);
    entry["kind"] = to_std(profile.kind);
    entry["base_url"] = to_std(profile.base_url);
    entry["model"] = to_std(profile.model);
    return entry;
}

// Each member is optional, but one that is present and unusable refuses the entire entry, not just
// that member. `problem` may be null when the caller needs no reason.
std::optional<ActionOptions> action_options_from(const Settings& entry, QString* problem) {
    auto refuse = [&](const QString& why) -> std::optional<ActionOptions> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (!entry.is_object())
        return refuse("not an object");
    ActionOptions options;
    if (const auto it = entry.find("provider"); it != entry.end()) {
        options.provider = bounded_string(*it, MAX_PROFILE_NAME_CHARS);
        if (!options.provider)
            return refuse("\"provider\" is not a profile name");
    }
    if (const auto it = entry.find("model"); it != entry.end()) {
        options.model = bounded_string(*it, MAX_MODEL_CHARS);
        if (!options.model)
            return refuse("\"model\" is not a model name");
    }
    if (const auto it = entry.find("temperature"); it != entry.end()) {
        // Both bounds are inclusive: 0 and 2 are accepted, while 2.5 or -0.1 are refused. Integers
        // pass as numbers too.
        const bool usable =
            it->is_number() && it->get<double>() >= 0 && it->get<double>() <= MAX_TEMPERATURE;
        if (!usable)
            return refuse(
                QString("\"temperature\" is not a number from 0 to %1").arg(MAX_TEMPERATURE));
        options.temperature = it->get<double>();
    }
    return options;
}

QHash<QString, ActionOptions> read_action_options(const Settings& member, QStringList& skipped) {
    QHash<QString, ActionOptions> options;
    if (!member.is_object()) {
        skipped << "\"action_options\" is not an object";
        return options;
    }
    int index = 0;
    for (const auto& [label, entry] : member.items()) {
        // For example, with 10003 entries the 10001st trips this test, and the line reports 10003
        // - 10000 = 3 more.
        if (++index > MAX_ACTION_OPTIONS) {
            skipped << QString("%1 more action options: at most %2 are read")
                           .arg(member.size() - size_t(MAX_ACTION_OPTIONS))
                           .arg(MAX_ACTION_OPTIONS);
            break;
        }
        QString problem;
        const std::optional<ActionOptions> read = action_options_from(entry, &problem);
        if (!read) {
            skipped << QString("options of %1: %2").arg(shown(to_qstring(label)), problem);
            continue;
        }
        options.insert(to_qstring(label), *read);
    }
    return options;
}

// Only set members are written, so options with nothing set give {}.
Settings action_options_json(const ActionOptions& options) {
    Settings entry = Settings::object();
    if (options.provider)
        entry["provider"] = to_std(*options.provider);
    if (options.model)
        entry["model"] = to_std(*options.model);
    if (options.temperature)
        entry["temperature"] = *options.temperature;
    return entry;
}
