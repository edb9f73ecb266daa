/*
 * Converts custom actions to and from the versioned JSON file format. Export builds each entry
 * from the label, the instruction, an optional replace flag and the members given by
 * action_options_json, then writes through QSaveFile, so the target changes only on commit. Import
 * reads at most MAX_ACTION_FILE_BYTES + 1 bytes from a regular file and checks size and nesting
 * before parsing. It then checks the format marker, the list and each entry in order, and stops at
 * the first problem with a message that names the entry's position, counted from 1.
 */
#include "state/action_transfer.h"

#include "core/json_depth.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace {

const char* const FORMAT_MEMBER = "velto_actions";
constexpr int FORMAT_VERSION = 1;

std::optional<QString> bounded_text(const Settings& value, int max_chars) {
    // A UTF-8 character takes at most 4 bytes, so a byte length above 4 × max_chars is refused
    // before converting; for example, 200 characters allow up to 800 bytes. The QString length is
    // checked afterwards, in UTF-16 units.
    if (!value.is_string() || value.get_ref<const std::string&>().size() > size_t(max_chars) * 4)
        return std::nullopt;
    QString text = to_qstring(value.get<std::string>());
    if (text.size() > max_chars)
        return std::nullopt;
    return text;
}

// One entry of "actions"; the problem, or empty.
QString read_entry(const Settings& entry, CustomAction& action) {
    if (!entry.is_object())
        return "not an object";
    const auto name = entry.find("name");
    const auto label =
        name == entry.end() ? std::nullopt : bounded_text(*name, MAX_ACTION_LABEL_CHARS);
    // A name made only of spaces counts as empty, but the stored label keeps its spaces as
    // written.
    if (!label || label->trimmed().isEmpty())
        return QString("\"name\" is missing, empty or longer than %1 characters")
            .arg(MAX_ACTION_LABEL_CHARS);
    action.label = *label;
    const auto instruction = entry.find("instruction");
    const auto prompt = instruction == entry.end()
                            ? std::nullopt
                            : bounded_text(*instruction, MAX_INSTRUCTION_CHARS);
    if (!prompt)
        return QString("\"instruction\" is missing or longer than %1 characters")
            .arg(MAX_INSTRUCTION_CHARS);
    action.prompt = *prompt;
    // An absent "replace" keeps the CustomAction default; one that is present must be a boolean.
    if (const auto replace = entry.find("replace"); replace != entry.end()) {
        if (!replace->is_boolean())
            return "\"replace\" is not true or false";
        action.replace = replace->get<bool>();
    }
    // Only these three members are passed on, so the name, the instruction and any unknown keys
    // never reach action_options_from, which fills `problem` when it refuses.
    Settings options = Settings::object();
    for (const char* key : {"provider", "model", "temperature"})
        if (const auto it = entry.find(key); it != entry.end())
            options[key] = *it;
    QString problem;
    const std::optional<ActionOptions> read = action_options_from(options, &problem);
    if (!read)
        return problem;
    action.options = *read;
    return {};
}

ActionFile refused(const QString& error) {
    return {{}, error};
}

} // namespace

std::string actions_file_text(const std::vector<CustomAction>& actions) {
    Settings list = Settings::array();
    for (const CustomAction& action : actions) {
        Settings entry = Settings::object();
        entry["name"] = to_std(action.label);
        entry["instruction"] = to_std(action.prompt);
        if (action.replace)
            entry["replace"] = true;
        const Settings options = action_options_json(action.options);
        for (const auto& [key, value] : options.items())
            entry[key] = value;
        list.push_back(entry);
    }
    Settings file = Settings::object();
    file[FORMAT_MEMBER] = FORMAT_VERSION;
    file["actions"] = list;
    // The output is indented by two spaces, and the replace handler writes invalid UTF-8 as
    // replacement characters instead of throwing.
    return file.dump(2, ' ', false, Settings::error_handler_t::replace) + "\n";
}

QString export_actions(const SettingsStore& store, const QString& path) {
    const std::string text = actions_file_text(store.custom_actions());
    QSaveFile file(path);
    // Any failing step returns QSaveFile's message; without commit() the earlier file at `path` is
    // left as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        return file.errorString();
    return {};
}

ActionFile parse_actions_file(const QByteArray& bytes) {
    if (bytes.size() > MAX_ACTION_FILE_BYTES)
        return refused(QString("the file is larger than %1 MiB").arg(MAX_ACTION_FILE_BYTES >> 20));
    // Depth is checked on the raw text, so a deeply nested file never reaches the parser.
    if (!json_depth_within(std::string_view(bytes.constData(), size_t(bytes.size())),
                           MAX_ACTION_FILE_DEPTH))
        return refused(QString("the file nests deeper than %1 levels").arg(MAX_ACTION_FILE_DEPTH));
    // Parsing does not throw: malformed input yields a discarded value instead.
    const Settings parsed = Settings::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded())
        return refused("the file is not JSON");
    const auto version = parsed.is_object() ? parsed.find(FORMAT_MEMBER) : parsed.end();
    // The marker must equal 1 as a JSON number, so a string "1" is refused.
    if (!parsed.is_object() || version == parsed.end() || *version != FORMAT_VERSION)
        return refused("the file is no Velto action file (version 1)");
    const auto list = parsed.find("actions");
    if (list == parsed.end() || !list->is_array())
        return refused("\"actions\" is not a list");
    if (list->size() > size_t(MAX_IMPORTED_ACTIONS))
        return refused(QString("the file holds more than %1 actions").arg(MAX_IMPORTED_ACTIONS));
    ActionFile file;
    QSet<QString> labels;
    int index = 0;
    // Duplicate names are compared exactly, so "Pirate" and "pirate" are both accepted.
    for (const Settings& entry : *list) {
        ++index;
        CustomAction action;
        const QString problem = read_entry(entry, action);
        if (!problem.isEmpty())
            return refused(QString("action %1: %2").arg(index).arg(problem));
        if (labels.contains(action.label))
            return refused(QString("action %1: an earlier action has its name").arg(index));
        labels.insert(action.label);
        file.actions.push_back(action);
    }
    return file;
}

ActionFile read_actions_file(const QString& path) {
    // A pipe or a device could be endless: only a regular file is read.
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile())
        return refused("it is not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(file.errorString());
    if (file.size() > MAX_ACTION_FILE_BYTES)
        return refused(QString("the file is larger than %1 MiB").arg(MAX_ACTION_FILE_BYTES >> 20));
    // Reading one byte past the limit catches a file that grew after the size check;
    // parse_actions_file then refuses it as too large.
    const QByteArray bytes = file.read(MAX_ACTION_FILE_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        return refused(file.errorString());
    return parse_actions_file(bytes);
}
