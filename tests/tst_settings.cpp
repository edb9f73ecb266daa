// The settings file: defaults, loading rules, the exact file layout, the action operations; the
// settings store: one save per change, linked keys, the action catalogue.

#include "core/json_depth.h"
#include "state/settings.h"
#include "state/settings_store.h"
#include "support/test_env.h"

#include <QDir>
#include <QtTest>
#include <algorithm>
#include <functional>

namespace {

// The exact bytes save_settings writes for the defaults: two-space indent, one array element per
// line, an empty object kept as "{}" on one line, keys in the order of default_settings, and no
// newline after the closing brace. The non-ASCII test builds its expected file by editing this
// text.
const char* const DEFAULT_FILE = "{\n"
                                 "  \"autostart\": false,\n"
                                 "  \"shortcut\": [\n"
                                 "    \"ctrl\",\n"
                                 "    \"shift\",\n"
                                 "    \"space\"\n"
                                 "  ],\n"
                                 "  \"auto_open\": true,\n"
                                 "  \"floating_mode\": false,\n"
                                 "  \"free_position\": false,\n"
                                 "  \"saved_position\": null,\n"
                                 "  \"auto_copy\": false,\n"
                                 "  \"follow_cursor\": false,\n"
                                 "  \"custom_actions\": {},\n"
                                 "  \"default_actions_state\": {\n"
                                 "    \"Fix grammar\": true,\n"
                                 "    \"Make formal\": true,\n"
                                 "    \"Make casual\": true,\n"
                                 "    \"Summarize\": true,\n"
                                 "    \"Translate English\": true,\n"
                                 "    \"Make shorter\": true,\n"
                                 "    \"Explain Text\": true\n"
                                 "  },\n"
                                 "  \"selected_model\": \"meta-llama/Llama-2-7b-chat-hf\",\n"
                                 "  \"enable_streaming\": true,\n"
                                 "  \"use_ollama\": false,\n"
                                 "  \"ollama_url\": \"http://localhost:11434\",\n"
                                 "  \"format_answers\": true\n"
                                 "}";

// A settings file whose "custom_actions" holds arrays nested so that the deepest bracket is at
// `levels` (the file's own object is level 1).
QByteArray nested_file(int levels) {
    // The file's object is level 1 and "custom_actions" is level 2, so each '[' adds one level.
    // For 257 this opens 255 arrays, putting the deepest bracket at 2 + 255 = 257; for 256 it
    // opens 254.
    const int arrays = levels - 2;
    // Every opened array is closed right away, so the text stays valid JSON and only its depth
    // changes between rows.
    return "{\"custom_actions\": {\"Mine\": " + QByteArray(arrays, '[') + QByteArray(arrays, ']') +
           "}}";
}

// Collects keys in the order items() yields them. The ordering checks compare these lists, so they
// only pass when that order follows the file and insertion order rather than sorted order.
QStringList keys_of(const Settings& record) {
    QStringList keys;
    for (const auto& [key, value] : record.items())
        keys << QString::fromStdString(key);
    return keys;
}

// Reads the file back from disk, so checks see what was really written rather than the in-memory
// record.
Settings saved_file(const TempDataDir& data) {
    return Settings::parse(data.read("software_settings.json").toStdString());
}

// Keeps the order in which the store lists its actions.
QStringList labels_of(const std::vector<Action>& actions) {
    QStringList labels;
    for (const Action& action : actions)
        labels << action.label;
    return labels;
}

// Built-in labels in catalogue order. Summarize is at index 3 (after Fix grammar, Make formal and
// Make casual), which is why other tests use before[3] and default_action_definitions()[3] for it.
QStringList catalogue_labels() {
    QStringList labels;
    for (const auto& [label, prompt] : default_action_definitions())
        labels << label;
    return labels;
}

// A store change by name, for data tables.
void apply_change(SettingsStore& store, const QString& change) {
    // Built on each call; every lambda captures the caller's store by reference.
    const QHash<QString, std::function<void()>> changes{
        {"autostart on", [&] { store.set_autostart(true); }},
        {"shortcut",
         [&] {
             // The saved row expects exactly this list, ["alt","k"].
             store.set_shortcut({"alt", "k"});
         }},
        {"auto-open on", [&] { store.set_auto_open(true); }},
        {"auto-open off", [&] { store.set_auto_open(false); }},
        {"floating on", [&] { store.set_floating_mode(true); }},
        {"floating off", [&] { store.set_floating_mode(false); }},
        {"free position on", [&] { store.set_free_position(true); }},
        {"free position off", [&] { store.set_free_position(false); }},
        {"saved position",
         [&] {
             // The saved row expects [-5,70], so a negative coordinate must be stored as given.
             store.set_saved_position({-5, 70});
         }},
        {"model", [&] { store.set_selected_model("my/model"); }},
        {"ollama address", [&] { store.set_ollama_url("http://10.0.0.2:1"); }},
        {"provider", [&] { store.set_provider(true, "qwen3:8b"); }},
    };
    // The name must be one of the keys above. For any other name QHash::value gives an empty
    // std::function, and calling that throws std::bad_function_call.
    changes.value(change)();
}

} // namespace

// Each slot creates its own TempDataDir, so loads and saves go to a scratch folder. By Qt Test
// convention, each slot ending in _data fills the rows that the slot of the same name reads with
// QFETCH.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // With no file, loading returns the defaults in their own key order and creates nothing on
    // disk.
    void missing_file_gives_defaults_and_writes_nothing() {
        TempDataDir data;
        const Settings record = load_settings();
        QCOMPARE(record, default_settings());
        QCOMPARE(keys_of(record), keys_of(default_settings()));
        QVERIFY(!QFile::exists(data.settingsFile()));
    }

    // load_settings and default_settings must hand out separate records. If they shared one, the
    // edits below would show up in later default_settings() and load_settings() calls.
    void defaults_are_never_handed_out() {
        TempDataDir data;
        Settings record = load_settings();
        // The default "custom_actions" is an empty object, so indexing it adds an entry to this
        // copy only.
        record["custom_actions"]["Mine"] = "Do it.";
        // The copy's shortcut grows from 3 to 4 elements, while the check below still expects 3 in
        // the defaults.
        record["shortcut"].push_back("x");
        QCOMPARE(default_settings()["custom_actions"].size(), size_t(0));
        QCOMPARE(default_settings()["shortcut"].size(), size_t(3));
        QCOMPARE(load_settings()["custom_actions"].size(), size_t(0));
    }

    // Compares byte for byte. CoutCapture holds standard output, which must be exactly the path
    // line and the success line.
    void saving_defaults_writes_the_exact_file() {
        TempDataDir data;
        CoutCapture out;
        save_settings(load_settings());
        QCOMPARE(data.read("software_settings.json"), QByteArray(DEFAULT_FILE));
        QCOMPARE(out.lines(), (QStringList{"[settings] Saving to: " + data.settingsFile(),
                                           "[settings] ✓ Saved successfully"}));
    }

    // Keys from the file come first in file order, and missing defaults are appended in default
    // order. Here auto_copy, seventh among the defaults, moves to the front and is followed by
    // autostart, shortcut and the rest.
    void partial_file_appends_missing_keys_in_default_order() {
        TempDataDir data;
        data.write("software_settings.json", "{\"auto_copy\": true}");
        const Settings record = load_settings();
        QStringList expected = keys_of(default_settings());
        expected.removeAll("auto_copy");
        expected.prepend("auto_copy");
        QCOMPARE(keys_of(record), expected);
        QCOMPARE(record["auto_copy"], Settings(true));
        // Saving must keep that merged order, not reorder the keys to match the defaults.
        save_settings(record);
        QCOMPARE(keys_of(Settings::parse(data.read("software_settings.json").toStdString())),
                 expected);
    }

    // An unknown key with nested values and a shortcut stored as a string instead of a list are
    // both kept unchanged through load and save.
    void unknown_keys_and_odd_values_survive() {
        TempDataDir data;
        data.write("software_settings.json", "{\"theme\": {\"accent\": [1, 2]}, \"shortcut\": "
                                             "\"ctrl+x\", \"saved_position\": [5, 6]}");
        Settings record = load_settings();
        QCOMPARE(record["theme"], Settings::parse("{\"accent\": [1, 2]}"));
        QCOMPARE(record["shortcut"], Settings("ctrl+x"));
        // Readers fall back to the default for a value of the wrong type, the value stays stored.
        QCOMPARE(setting_string_list(record, "shortcut"), (QStringList{"ctrl", "shift", "space"}));
        // Changing a different key and saving must not disturb the unknown or wrongly typed
        // values.
        record["auto_copy"] = true;
        save_settings(record);
        const Settings saved = Settings::parse(data.read("software_settings.json").toStdString());
        QCOMPARE(saved["theme"], record["theme"]);
        QCOMPARE(saved["shortcut"], Settings("ctrl+x"));
        // "theme" stays first because the file's own key order is written back.
        QCOMPARE(keys_of(saved).first(), QString("theme"));
    }

    // Each typed reader checks the stored type and returns that key's default when it does not
    // match. A missing key also gives the default.
    void typed_readers_fall_back_on_wrong_types() {
        Settings record = default_settings();
        record["auto_open"] = "yes";
        record["ollama_url"] = 7;
        // A list with one non-string element falls back to the whole default list, not to the
        // valid part "ctrl".
        record["shortcut"] = Settings::array({"ctrl", 3});
        QCOMPARE(setting_bool(record, "auto_open"), true);
        QCOMPARE(setting_string(record, "ollama_url"), QString(DEFAULT_OLLAMA_URL));
        QCOMPARE(setting_string_list(record, "shortcut"), (QStringList{"ctrl", "shift", "space"}));
        record.erase("use_ollama");
        // With use_ollama erased, the reader returns its default, false.
        QCOMPARE(setting_bool(record, "use_ollama"), false);
    }

    // Each row is a file load_settings cannot use.
    void broken_files_are_logged_and_give_defaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("trailing comma") << QByteArray("{\"auto_copy\": true,}");
        // A UTF-8 byte-order mark before the brace makes the file unusable rather than being
        // skipped.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"auto_copy\": true}");
        // Valid JSON whose top level is not an object still counts as broken.
        QTest::newRow("array at top level") << QByteArray("[1, 2]");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xFF\xFE\"}");
        // One level past the 256 that usable_file_is_never_kept_aside accepts.
        QTest::newRow("nested 257 levels") << nested_file(257);
    }
    // Each unusable file yields the defaults and exactly one log entry prefixed with the loader's
    // name.
    void broken_files_are_logged_and_give_defaults() {
        QFETCH(QByteArray, content);
        TempDataDir data;
        data.write("software_settings.json", content);
        QCOMPARE(load_settings(), default_settings());
        const QStringList log = data.logEntries();
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith("[load_settings] "), qPrintable(log.first()));
        QCOMPARE(data.read("software_settings.json"), content); // untouched until the next save
    }

    // A file that cannot be used is kept beside the new one before the first save replaces it,
    // once; an older kept file is replaced. Action maps of the wrong type count as unusable too.
    void unusable_file_is_kept_aside_before_the_first_save_data() {
        // Rows that parse as JSON but hold action maps of the wrong type belong here too,
        // alongside text that is not JSON at all.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"auto_copy\": true,}");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"auto_copy\": true}");
        // Valid JSON, but "custom_actions" is a list rather than an object of label to prompt.
        QTest::newRow("custom actions a list")
            << QByteArray(R"({"auto_copy": true, "custom_actions": ["Mine", "Do it"]})");
        QTest::newRow("built-in state a string")
            << QByteArray(R"({"default_actions_state": "all"})");
        // Saving the parsed record would recurse 70,000 levels deep.
        QTest::newRow("nested 70,000 levels") << nested_file(70000);
    }
    // The ".broken" file written first shows that an older kept copy is overwritten.
    void unusable_file_is_kept_aside_before_the_first_save() {
        QFETCH(QByteArray, content);
        TempDataDir data;
        data.write("software_settings.json.broken", "an older copy");
        data.write("software_settings.json", content);
        // Constructing the store loads the file and remembers that it was unusable.
        SettingsStore store;
        QCOMPARE(data.read("software_settings.json"), content); // loading writes nothing
        // The first setter's save copies the unusable content to ".broken" before writing the new
        // file.
        store.set_auto_copy(false);
        QCOMPARE(data.read("software_settings.json.broken"), content);
        // Keeping the copy is logged once, naming the ".broken" file.
        QVERIFY(data.logEntries().filter("software_settings.json.broken").size() == 1);
        QVERIFY(data.read("software_settings.json") != content);
        // Only the first save keeps the file aside: the next one leaves the kept copy alone.
        data.write("software_settings.json.broken", "kept");
        store.set_auto_copy(true);
        QCOMPARE(data.read("software_settings.json.broken"), QByteArray("kept"));
    }

    // An unusable file is never replaced without its copy: saves are refused until one is made.
    void unusable_file_is_not_replaced_without_its_copy() {
        // A trailing comma makes this content unusable, so the first save must keep a copy first.
        TempDataDir data;
        const QByteArray content = "{\"auto_copy\": true,}";
        data.write("software_settings.json", content);
        // A folder with a file in it where the copy goes cannot be replaced, also for root.
        const QString kept = data.settingsFile() + ".broken";
        // Making a non-empty folder at the copy's path makes keeping the copy fail.
        QVERIFY(QDir().mkpath(kept + "/inside"));
        SettingsStore store;
        QSignalSpy saved(&store, &SettingsStore::saved);
        // Signals still fire for the change even though the save is refused.
        QSignalSpy told(&store, &SettingsStore::changed);
        CoutCapture out;
        store.set_auto_copy(false);
        QCOMPARE(data.read("software_settings.json"), content);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(told.size(), 1); // the change holds for this run
        QCOMPARE(out.lines(), QStringList{"[settings] ✗ ERROR: The unusable settings file could "
                                          "not be kept; nothing was saved"});
        // The failed copy is logged once with "Could not replace".
        QCOMPARE(data.logEntries().filter("Could not replace").size(), 1);

        // Once the obstacle is gone, the next setter keeps the copy and saves. The refused save
        // emitted no saved signal, so the count is 1.
        QVERIFY(QDir(kept).removeRecursively());
        store.set_auto_copy(true);
        QCOMPARE(data.read("software_settings.json.broken"), content);
        QCOMPARE(saved_file(data)["auto_copy"], Settings(true));
        QCOMPARE(saved.size(), 1);
    }

    // Both rows load cleanly: the flat file and 256 levels, which is within the loader's depth
    // limit.
    void usable_file_is_never_kept_aside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("flat") << QByteArray(R"({"auto_copy": true})");
        QTest::newRow("nested 256 levels") << nested_file(256);
    }
    void usable_file_is_never_kept_aside() {
        QFETCH(QByteArray, content);
        TempDataDir data;
        data.write("software_settings.json", content);
        SettingsStore store;
        store.set_auto_copy(false);
        QVERIFY(!QFile::exists(data.path() + "/software_settings.json.broken"));
        // value(..., object()) gives {} for the flat row, which has no "custom_actions", so the
        // saved entry must match the default; the nested row must keep its arrays.
        QCOMPARE(
            saved_file(data)["custom_actions"],
            Settings::parse(content.toStdString()).value("custom_actions", Settings::object()));
    }

    // Only brackets outside strings count; closers give their level back.
    void json_depth_counts_brackets_outside_strings_data() {
        // json_depth_within reports whether the deepest bracket outside strings is at most limit.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("within");
        QTest::newRow("scalar") << QByteArray("5") << 0 << true;
        // Object, array, array: depth 3, equal to the limit.
        QTest::newRow("at the limit") << QByteArray(R"({"a": [[1]]})") << 3 << true;
        QTest::newRow("one over") << QByteArray(R"({"a": [[[1]]]})") << 3 << false;
        QTest::newRow("siblings do not add up")
            << QByteArray("[[[]],[[]],{\"a\":[]}]") << 3 << true;
        QTest::newRow("brackets in a string") << QByteArray(R"(["[[{{", "}}]]"])") << 1 << true;
        QTest::newRow("escaped quote stays in the string")
            << QByteArray("[\"\\\"[[[[\"]") << 1 << true;
        QTest::newRow("escaped backslash ends the string")
            << QByteArray("[\"\\\\\", [[]]]") << 2 << false;
        // Closers at depth 0 do not go below zero, so the three openers reach 3. If they did, the
        // depth would peak at -4 + 3 = -1 and pass.
        QTest::newRow("stray closers do not lend levels") << QByteArray("]]]][[[") << 2 << false;
        // Only depth is measured: three unclosed openers reach 3 and pass, with no balance check.
        QTest::newRow("unclosed") << QByteArray("[[[") << 3 << true;
    }
    void json_depth_counts_brackets_outside_strings() {
        QFETCH(QByteArray, text);
        QFETCH(int, limit);
        QFETCH(bool, within);
        QCOMPARE(json_depth_within(std::string_view(text.constData(), size_t(text.size())), limit),
                 within);
    }

    void non_ascii_is_written_as_is_and_escapes_are_json() {
        TempDataDir data;
        Settings record = load_settings();
        // Returns a reference into record, so edits through actions change the record that
        // save_custom_actions writes.
        Settings& actions = load_custom_actions(record);
        actions["Übersetzen 🇩🇪"] = "Line one\nsays \"hi\" \\ ok\t\x01 ✓";
        save_custom_actions(record, actions);
        // The expected file is the default file with only the custom_actions line expanded across
        // lines.
        const QByteArray expected =
            QByteArray(DEFAULT_FILE)
                .replace(
                    "  \"custom_actions\": {},\n",
                    "  \"custom_actions\": {\n"
                    "    \"Übersetzen 🇩🇪\": \"Line one\\nsays \\\"hi\\\" \\\\ ok\\t\\u0001 ✓\"\n"
                    "  },\n");
        // Byte-for-byte check of the escapes and of the layout of a non-empty object.
        QCOMPARE(data.read("software_settings.json"), expected);
        QCOMPARE(load_settings()["custom_actions"], actions);
    }

    // A failed save returns false, prints the path line and then an error line, logs once under
    // save_settings, and leaves the caller's record as it was.
    void save_failure_is_reported_and_keeps_the_record() {
        TempDataDir data;
        Settings record = load_settings();
        // A directory where the file should be makes every write fail, also for root.
        QVERIFY(QDir().mkpath(data.settingsFile()));
        record["auto_copy"] = true;
        CoutCapture out;
        QVERIFY(!save_settings(record));
        QCOMPARE(out.lines().size(), 2);
        QVERIFY(out.lines()[1].startsWith("[settings] ✗ ERROR: "));
        QCOMPARE(data.logEntries().size(), 1);
        QVERIFY(data.logEntries().first().startsWith("[save_settings] "));
        QCOMPARE(record["auto_copy"], Settings(true));
    }

    // Edits through load_custom_actions stay in the caller's record until saved, so a fresh load
    // still sees {}.
    void unsaved_changes_do_not_leak_into_a_new_load() {
        TempDataDir data;
        Settings record = load_settings();
        load_custom_actions(record)["Mine"] = "Prompt";
        QCOMPARE(load_settings()["custom_actions"], Settings::object());
    }

    // Existing entries keep their order, including the unknown "Old". Missing built-ins are
    // appended in catalogue order, so the first three, then the last three, follow Summarize and
    // Old.
    void default_actions_state_is_completed_in_catalogue_order() {
        Settings record = default_settings();
        record["default_actions_state"] = Settings::parse("{\"Summarize\": false, \"Old\": true}");
        Settings& state = load_default_actions_state(record);
        // The address check shows the function returns the record's own entry, not a copy.
        QCOMPARE(&state, &record["default_actions_state"]); // the record's own entry
        QCOMPARE(keys_of(state),
                 (QStringList{"Summarize", "Old", "Fix grammar", "Make formal", "Make casual",
                              "Translate English", "Make shorter", "Explain Text"}));
        QCOMPARE(state["Summarize"], Settings(false));

        // A null state is replaced by a full map of all 7 built-ins.
        record["default_actions_state"] = nullptr;
        QCOMPARE(load_default_actions_state(record).size(), size_t(7));
    }

    // save_custom_actions prints its count line, then the two lines of save_settings, then its
    // done line.
    void action_operations_print_and_save_the_whole_record() {
        TempDataDir data;
        Settings record = load_settings();
        Settings& actions = load_custom_actions(record);
        actions["A"] = "1";
        actions["B"] = "2";
        actions["C"] = "3";
        CoutCapture out;
        save_custom_actions(record, actions);
        QCOMPARE(out.lines(),
                 (QStringList{"[custom_actions] Saving 3 actions",
                              "[settings] Saving to: " + data.settingsFile(),
                              "[settings] ✓ Saved successfully", "[custom_actions] ✓ Done"}));
        QCOMPARE(keys_of(load_settings()["custom_actions"]), (QStringList{"A", "B", "C"}));

        Settings& state = load_default_actions_state(record);
        state["Fix grammar"] = false;
        save_default_actions_state(record, state);
        QCOMPARE(load_settings()["default_actions_state"]["Fix grammar"], Settings(false));
        // The reload equals the record, so the state change was saved with everything else.
        QCOMPARE(load_settings(), record);
    }

    // Defined after the class; because they are declared under private slots, moc still registers
    // them as test functions.
    void store_change_saves_once_then_tells_data();
    void store_change_saves_once_then_tells();
    void stored_model_counts_as_unset_data();
    void stored_model_counts_as_unset();
    void duplicate_labels_are_skipped_and_told();
    void catalogue_add_refuses_empty_and_taken_labels_data();
    void catalogue_add_refuses_empty_and_taken_labels();
    void catalogue_remove_hides_or_deletes();
    void catalogue_restore_puts_back_in_place();
};

// Every setter writes the whole record once, then names each key it changed; a key linked to
// another (the two exclusive ways to open, the place of free position) changes in that save.
void TestSettings::store_change_saves_once_then_tells_data() {
    // initial is merged over the defaults to make the starting file, and expected is merged over
    // that same record to give the file that should result.
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("autostart") << QByteArray() << "autostart on"
                               << QByteArray(R"({"autostart":true})") << QStringList{"autostart"};
    QTest::newRow("shortcut") << QByteArray() << "shortcut"
                              << QByteArray(R"({"shortcut":["alt","k"]})")
                              << QStringList{"shortcut"};
    // auto_open and floating_mode exclude each other. The changed key is named first, then the
    // linked key, and both go out in one save.
    QTest::newRow("auto-open on turns floating off")
        << QByteArray(R"({"auto_open":false,"floating_mode":true})") << "auto-open on"
        << QByteArray(R"({"auto_open":true,"floating_mode":false})")
        << QStringList{"auto_open", "floating_mode"};
    QTest::newRow("floating on turns auto-open off")
        << QByteArray() << "floating on"
        << QByteArray(R"({"auto_open":false,"floating_mode":true})")
        << QStringList{"floating_mode", "auto_open"};
    // Turning either option off leaves the other as it was.
    QTest::newRow("auto-open off leaves floating")
        << QByteArray(R"({"floating_mode":true})") << "auto-open off"
        << QByteArray(R"({"auto_open":false,"floating_mode":true})") << QStringList{"auto_open"};
    QTest::newRow("floating off leaves auto-open")
        << QByteArray(R"({"floating_mode":true})") << "floating off"
        << QByteArray(R"({"auto_open":true,"floating_mode":false})")
        << QStringList{"floating_mode"};
    // Turning free position off also sets saved_position to null.
    QTest::newRow("free position off forgets the place")
        << QByteArray(R"({"free_position":true,"saved_position":[10,20]})") << "free position off"
        << QByteArray(R"({"free_position":false,"saved_position":null})")
        << QStringList{"free_position", "saved_position"};
    // Turning it on keeps any stored place.
    QTest::newRow("free position on keeps the place")
        << QByteArray(R"({"saved_position":[10,20]})") << "free position on"
        << QByteArray(R"({"free_position":true,"saved_position":[10,20]})")
        << QStringList{"free_position"};
    QTest::newRow("saved position")
        << QByteArray() << "saved position" << QByteArray(R"({"saved_position":[-5,70]})")
        << QStringList{"saved_position"};
    QTest::newRow("model") << QByteArray() << "model"
                           << QByteArray(R"({"selected_model":"my/model"})")
                           << QStringList{"selected_model"};
    QTest::newRow("ollama address")
        << QByteArray() << "ollama address" << QByteArray(R"({"ollama_url":"http://10.0.0.2:1"})")
        << QStringList{"ollama_url"};
    // set_provider writes both keys in one save.
    QTest::newRow("provider and model together")
        << QByteArray() << "provider"
        << QByteArray(R"({"use_ollama":true,"selected_model":"qwen3:8b"})")
        << QStringList{"use_ollama", "selected_model"};
}
void TestSettings::store_change_saves_once_then_tells() {
    QFETCH(QByteArray, initial);
    QFETCH(QString, change);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, keys);

    TempDataDir data;
    Settings record = default_settings();
    // update overwrites matching keys and keeps the default order for the others.
    if (!initial.isEmpty())
        record.update(Settings::parse(initial.toStdString()));
    // A fully formed file loads as usable, so the first save does not make a ".broken" copy.
    data.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));
    SettingsStore store;
    // Every listener already finds the change in the file.
    QStringList told;
    bool saved_before_told = true;
    // On each signal the file on disk must already equal the store's snapshot, proving the save
    // happens before any listener is told.
    QObject::connect(&store, &SettingsStore::changed, [&](SettingKey key) {
        told << setting_key_name(key);
        saved_before_told = saved_before_told && saved_file(data) == store.snapshot();
    });

    CoutCapture out;
    apply_change(store, change);

    // Exactly one save per change, however many keys it touches.
    QCOMPARE(saves(out), 1);
    QCOMPARE(told, keys);
    QVERIFY(saved_before_told);
    // The expected keys, merged over the starting record, must match both the file and the store.
    record.update(Settings::parse(expected.toStdString()));
    QVERIFY2(saved_file(data) == record, saved_file(data).dump().c_str());
    QVERIFY(store.snapshot() == record);
}

// The record's placeholder model, an empty or a non-text value are no choice of the user's.
void TestSettings::stored_model_counts_as_unset_data() {
    // unset is true for the placeholder, empty, null and non-text values. read is what
    // selected_model returns: "" for empty and null, the placeholder for a number (the typed
    // fallback), and the stored name otherwise.
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<bool>("unset");
    QTest::addColumn<QString>("read");
    QTest::newRow("placeholder") << QByteArray(R"("meta-llama/Llama-2-7b-chat-hf")") << true
                                 << "meta-llama/Llama-2-7b-chat-hf";
    QTest::newRow("empty") << QByteArray(R"("")") << true << "";
    QTest::newRow("null") << QByteArray("null") << true << "";
    QTest::newRow("number") << QByteArray("5") << true << "meta-llama/Llama-2-7b-chat-hf";
    QTest::newRow("typed name") << QByteArray(R"("my-org/Model")") << false << "my-org/Model";
}
void TestSettings::stored_model_counts_as_unset() {
    QFETCH(QByteArray, model);
    QFETCH(bool, unset);
    QFETCH(QString, read);
    TempDataDir data;
    data.write("software_settings.json", R"({"selected_model": )" + model + "}");
    SettingsStore store;
    QCOMPARE(store.selected_model_is_unset(), unset);
    QCOMPARE(store.selected_model(), read);
}

// A hand-edited file may repeat a shown label: the first action of a label wins, each
// duplicate is told once at load and loading writes nothing.
void TestSettings::duplicate_labels_are_skipped_and_told() {
    TempDataDir data;
    // Summarize is a shown built-in, so its custom copy is skipped and reported. Make casual is
    // hidden, so the custom "Make casual" is kept as the user's.
    const QByteArray text = R"({"default_actions_state": {"Make casual": false},
        "custom_actions": {"Summarize": "mine", "Make casual": "casual", "Own": "o"}})";
    data.write("software_settings.json", text);
    CoutCapture out;
    SettingsStore store;

    // Only the skipped label is printed, once, during construction.
    QCOMPARE(out.lines(), QStringList{"[custom_actions] Skipped duplicate action: Summarize"});
    QCOMPARE(data.read("software_settings.json"), text);
    QStringList expected = catalogue_labels();
    expected.removeAll("Make casual");
    // The hidden built-in is left out of the catalogue part; the custom actions follow in file
    // order.
    expected << "Make casual"
             << "Own";
    const std::vector<Action> actions = store.visible_actions();
    QCOMPARE(labels_of(actions), expected);
    const auto summarize = std::find_if(actions.begin(), actions.end(),
                                        [](const Action& a) { return a.label == "Summarize"; });
    QVERIFY(summarize->builtin);
    // The shown Summarize is the built-in with the catalogue prompt, not "mine".
    QCOMPARE(summarize->prompt, default_action_definitions()[3].second);
    // A custom action on a hidden built-in's label is the user's own.
    QVERIFY(!actions[actions.size() - 2].builtin);
    QCOMPARE(actions[actions.size() - 2].prompt, QString("casual"));
}

void TestSettings::catalogue_add_refuses_empty_and_taken_labels_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("added");
    // Comparison is case-sensitive, so "summarize" is free. A hidden built-in's label is free too.
    QTest::newRow("new label") << "Rhyme" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("shown built-in") << "Summarize" << false;
    QTest::newRow("existing custom") << "Mine" << false;
    QTest::newRow("letter case differs") << "summarize" << true;
    QTest::newRow("hidden built-in") << "Fix grammar" << true;
}
// The file hides Fix grammar and holds one custom action, "Mine".
void TestSettings::catalogue_add_refuses_empty_and_taken_labels() {
    QFETCH(QString, label);
    QFETCH(bool, added);
    TempDataDir data;
    data.write("software_settings.json", R"({"default_actions_state": {"Fix grammar": false},
        "custom_actions": {"Mine": "m"}})");
    SettingsStore store;
    QSignalSpy told(&store, &SettingsStore::changed);
    CoutCapture out;

    QCOMPARE(store.add_custom_action(label, "prompt"), added);

    // A refused add prints nothing and emits no signal.
    if (!added) {
        QCOMPARE(out.lines(), QStringList{});
        QCOMPARE(told.size(), 0);
        return;
    }
    // "Saving 2 actions" counts Mine plus the new one.
    QCOMPARE(out.lines(),
             (QStringList{"[custom_actions] Saving 2 actions",
                          "[settings] Saving to: " + data.settingsFile(),
                          "[settings] ✓ Saved successfully", "[custom_actions] ✓ Done"}));
    QCOMPARE(told.size(), 1);
    // One signal carrying SettingKey::actions.
    QCOMPARE(told.first().first().value<SettingKey>(), SettingKey::actions);
    Settings custom = Settings::parse(R"({"Mine": "m"})");
    custom[label.toStdString()] = "prompt";
    QCOMPARE(saved_file(data)["custom_actions"], custom);
    // A new action is listed last.
    QCOMPARE(labels_of(store.visible_actions()).last(), label);
}

// Removing hides a built-in (its state entry turns false) and deletes a custom action.
void TestSettings::catalogue_remove_hides_or_deletes() {
    // The visible list holds the 7 built-ins at indexes 0 to 6, then Mine at 7 and Other at 8.
    TempDataDir data;
    data.write("software_settings.json", R"({"custom_actions": {"Mine": "m", "Other": "o"}})");
    SettingsStore store;
    QSignalSpy told(&store, &SettingsStore::changed);
    const std::vector<Action> before = store.visible_actions();

    CoutCapture out;
    store.remove_action(before[3]); // Summarize
    QCOMPARE(saves(out), 1);
    // Hiding a built-in sets its state entry to false.
    QCOMPARE(saved_file(data)["default_actions_state"]["Summarize"], Settings(false));
    QCOMPARE(told.takeFirst().first().value<SettingKey>(), SettingKey::actions);

    CoutCapture removal;
    store.remove_action(before[7]); // Mine
    // After Mine is deleted, only Other remains, hence "Saving 1 actions".
    QCOMPARE(removal.lines(),
             (QStringList{"[custom_actions] Saving 1 actions",
                          "[settings] Saving to: " + data.settingsFile(),
                          "[settings] ✓ Saved successfully", "[custom_actions] ✓ Done"}));
    QCOMPARE(saved_file(data)["custom_actions"], Settings::parse(R"({"Other": "o"})"));
    QCOMPARE(told.takeFirst().first().value<SettingKey>(), SettingKey::actions);
    QStringList expected = catalogue_labels();
    expected.removeAll("Summarize");
    expected << "Other";
    QCOMPARE(labels_of(store.visible_actions()), expected);
}

// An undone removal puts the action back in its place with its option, and its label counts as
// taken again.
void TestSettings::catalogue_restore_puts_back_in_place() {
    // The "replace_actions" entry for Mine must survive a removal and restore.
    TempDataDir data;
    data.write(
        "software_settings.json",
        R"({"custom_actions": {"Mine": "m", "Other": "o"}, "replace_actions": {"Mine": true}})");
    SettingsStore store;
    const std::vector<Action> before = store.visible_actions();
    for (const Action& action : {before[3], before[7]}) { // Summarize, Mine
        // remove_action returns the place the action held, and restore_action puts it back there.
        const int place = store.remove_action(action);
        QVERIFY(!store.has_visible_action(action.label));
        QVERIFY(store.restore_action(action, place));
        // A second restore of an action already shown returns false.
        QVERIFY(!store.restore_action(action, place));
        QVERIFY(store.has_visible_action(action.label));
        // Once restored, the label counts as taken and adding it again is refused.
        QVERIFY(!store.add_custom_action(action.label, "again"));
        QCOMPARE(labels_of(store.visible_actions()), labels_of(before));
    }
    // After each round trip, the file matches its starting custom actions and options.
    QCOMPARE(saved_file(data)["custom_actions"], Settings::parse(R"({"Mine": "m", "Other": "o"})"));
    QCOMPARE(saved_file(data)["replace_actions"], Settings::parse(R"({"Mine": true})"));
    QVERIFY(saved_file(data)["default_actions_state"]["Summarize"].get<bool>());
}

// Runs the tests with a QCoreApplication, no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
