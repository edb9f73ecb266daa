/*
 * Reads, fills in, writes and queries the whole settings record. load_settings_file reads the file
 * through read_settings_file, which throws on any file that is unreadable, starts with a
 * byte-order mark, nests too deep, does not parse or is not an object. The catch turns that into
 * the default record plus the file_unusable flag, and keep_broken_settings_file can then copy the
 * file aside before a save overwrites it. save_settings writes the text from dump_settings through
 * QSaveFile. The setting_* readers fall back to default_of, one cached copy of default_settings,
 * whenever a key is missing or has the wrong type.
 */
#include "state/settings.h"

#include "core/console.h"
#include "core/error_log.h"
#include "core/json_depth.h"
#include "core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Marks the failures that this file detects itself. Parse errors from the JSON library arrive as
// their own exception types and are caught together with these.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws instead of returning a partial record, so the caller decides what an unusable file means.
Settings read_settings_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SettingsError(file.errorString().toStdString());
    // The JSON library would skip a byte-order mark silently; the file format has none.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw SettingsError("the file starts with a byte-order mark");
    // Checked before parsing: printing or comparing a deeper record would exhaust the stack.
    if (!json_depth_within(std::string_view(bytes.constData(), size_t(bytes.size()))))
        throw SettingsError("the file nests deeper than " + std::to_string(MAX_JSON_DEPTH) +
                            " levels");
    // Settings::parse throws on malformed JSON by default, and that exception passes to the caller
    // unchanged.
    Settings parsed = Settings::parse(bytes.begin(), bytes.end());
    if (!parsed.is_object())
        throw SettingsError("the top level is not a JSON object");
    return parsed;
}

} // namespace

// Built on first use. These labels also key the default_actions_state map.
const std::vector<std::pair<QString, QString>>& default_action_definitions() {
    static const std::vector<std::pair<QString, QString>> catalogue = {
        {"Fix grammar", "Fix grammar and spelling only. Return corrected text, nothing else."},
        {"Make formal", "Rewrite in a formal, professional tone. Return only the rewritten text."},
        {"Make casual", "Rewrite in a relaxed, casual tone. Return only the rewritten text."},
        {"Summarize", "Summarize in 1-2 sentences. Return only the summary."},
        {"Translate English", "Translate to English. Return only the translation."},
        {"Make shorter",
         "Make the text shorter while keeping the meaning. Return only the result."},
        {"Explain Text", "Explain this text in simple, clear terms. Return only the explanation."},
    };
    return catalogue;
}

// Each built-in label starts visible (true). A null saved_position means no remembered place.
Settings default_settings() {
    Settings state = Settings::object();
    for (const auto& [label, prompt] : default_action_definitions())
        state[to_std(label)] = true;

    Settings d = Settings::object();
    d["autostart"] = false;
    d["shortcut"] = Settings::array({"ctrl", "shift", "space"});
    d["auto_open"] = true;
    d["floating_mode"] = false;
    d["free_position"] = false;
    d["saved_position"] = nullptr;
    d["auto_copy"] = false;
    d["follow_cursor"] = false;
    d["custom_actions"] = Settings::object();
    d["default_actions_state"] = state;
    d["selected_model"] = "meta-llama/Llama-2-7b-chat-hf";
    d["enable_streaming"] = true;
    d["use_ollama"] = false;
    d["ollama_url"] = DEFAULT_OLLAMA_URL;
    d["format_answers"] = true;
    return d;
}

LoadedSettings load_settings_file() {
    const QString path = software_settings_file();
    // A missing file is normal at first start and is not reported as unusable.
    if (!QFileInfo::exists(path))
        return {default_settings(), false};
    try {
        Settings record = read_settings_file(path);
        const Settings defaults = default_settings();
        // Only top-level keys are filled in. A present key keeps its value even when its type is
        // wrong, and nested maps are not merged. Keys filled in here are appended after the file's
        // own members, in default order.
        for (const auto& [key, value] : defaults.items())
            if (!record.contains(key))
                record[key] = value;
        return {std::move(record), false};
    } catch (const std::exception& error) {
        log_error("load_settings", error);
        return {default_settings(), true};
    }
}

Settings load_settings() {
    return load_settings_file().record;
}

// Copies rather than moves, so the original stays in place until a save replaces it.
bool keep_broken_settings_file() {
    const QString path = software_settings_file();
    const QString kept = path + ".broken";
    // QFile::copy refuses to overwrite an existing file, so any older copy has to be removed
    // first.
    if (QFileInfo::exists(kept) && !QFile::remove(kept)) {
        log_error("load_settings", KIND_EXCEPTION, "Could not replace " + kept);
        return false;
    }
    if (!QFile::copy(path, kept)) {
        log_error("load_settings", KIND_EXCEPTION,
                  "Could not keep the unusable settings file as " + kept);
        return false;
    }
    log_error("load_settings", KIND_EXCEPTION,
              "The settings file could not be used; it was kept as " + kept);
    console_line("[settings] Kept the unusable settings file as: " + kept);
    return true;
}

std::string dump_settings(const Settings& record) {
    // Indents by 2 and writes non-ASCII as it is. Invalid UTF-8 is replaced by U+FFFD instead of
    // throwing, so dumping cannot fail on a hand-edited string.
    const std::string text = record.dump(2, ' ', false, Settings::error_handler_t::replace);
    const std::string separator = LINE_SEPARATOR;
    if (separator == "\n")
        return text;
    // Raw line breaks in the dump are structural only: breaks inside strings are escaped.
    std::string converted;
    // Reserves about one extra byte per 16 for the longer separator; for example, a 1600-byte dump
    // reserves 1700.
    converted.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            converted += separator;
        else
            converted += c;
    }
    return converted;
}

bool save_settings(const Settings& record) {
    const QString path = software_settings_file();
    console_line(QString("[settings] Saving to: %1").arg(QFileInfo(path).absoluteFilePath()));
    try {
        const std::string text = dump_settings(record);
        const QFileInfo existing(path);
        // Checked ahead of time so that a read-only existing file fails with a plain permission
        // message.
        if (existing.exists() && !existing.isWritable())
            throw SettingsError("Permission denied: " + path.toStdString());
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves the old file whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw SettingsError(file.errorString().toStdString());
        // A short write counts as a failure.
        if (file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()))
            throw SettingsError(file.errorString().toStdString());
        if (!file.commit())
            throw SettingsError(file.errorString().toStdString());
        console_line("[settings] ✓ Saved successfully");
        return true;
    } catch (const std::exception& error) {
        console_line(QString("[settings] ✗ ERROR: %1").arg(QString::fromUtf8(error.what())));
        log_error("save_settings", error);
        return false;
    }
}

// A missing or non-object entry is replaced by an empty object, so the returned reference always
// points to an object. This changes `settings` but does not save it.
Settings& load_custom_actions(Settings& settings) {
    Settings& actions = settings["custom_actions"];
    if (!actions.is_object())
        actions = Settings::object();
    return actions;
}

// Built-in labels missing from the map are added as visible. A label stored as false stays hidden.
Settings& load_default_actions_state(Settings& settings) {
    Settings& state = settings["default_actions_state"];
    if (!state.is_object())
        state = Settings::object();
    for (const auto& [label, prompt] : default_action_definitions())
        if (!state.contains(to_std(label)))
            state[to_std(label)] = true;
    return state;
}

void save_custom_actions(Settings& settings, const Settings& actions) {
    console_line(QString("[custom_actions] Saving %1 actions").arg(actions.size()));
    const Settings copy = actions; // `actions` may be the record's own entry
    settings["custom_actions"] = copy;
    // The result of the save is not passed on.
    save_settings(settings);
    console_line("[custom_actions] ✓ Done");
}

void save_default_actions_state(Settings& settings, const Settings& state) {
    const Settings copy = state;
    settings["default_actions_state"] = copy;
    save_settings(settings);
}

namespace {

// `defaults` is built once. A key without a default gives `none`, a null value, so the typed
// readers return false, an empty string or an empty list.
const Settings& default_of(const char* key) {
    static const Settings defaults = default_settings();
    static const Settings none;
    const auto it = defaults.find(key);
    return it == defaults.end() ? none : *it;
}

} // namespace

bool setting_bool(const Settings& settings, const char* key) {
    const auto it = settings.find(key);
    if (it != settings.end() && it->is_boolean())
        return it->get<bool>();
    // For example, "autostart": "yes" in the file reads as the default false.
    const Settings& fallback = default_of(key);
    return fallback.is_boolean() && fallback.get<bool>();
}

QString setting_string(const Settings& settings, const char* key) {
    const auto it = settings.find(key);
    if (it != settings.end() && it->is_string())
        return to_qstring(it->get<std::string>());
    const Settings& fallback = default_of(key);
    return fallback.is_string() ? to_qstring(fallback.get<std::string>()) : QString();
}

// A list is taken only whole. One non-string item makes the stored value unusable and the default
// is used: ["ctrl", 5] for "shortcut" gives ctrl, shift, space.
QStringList setting_string_list(const Settings& settings, const char* key) {
    // Writes `out` only on success, so a failed stored value leaves `result` empty before the
    // default gets its turn.
    auto to_list = [](const Settings& value, QStringList& out) {
        if (!value.is_array())
            return false;
        QStringList list;
        for (const Settings& item : value) {
            if (!item.is_string())
                return false;
            list << to_qstring(item.get<std::string>());
        }
        out = list;
        return true;
    };
    QStringList result;
    const auto it = settings.find(key);
    if (it != settings.end() && to_list(*it, result))
        return result;
    to_list(default_of(key), result);
    return result;
}
