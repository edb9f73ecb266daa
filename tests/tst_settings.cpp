// The settings file: defaults, loading rules, the exact file layout, the action operations.

#include "state/settings.h"
#include "support/test_env.h"

#include <QDir>
#include <QtTest>

namespace {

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

QStringList keys_of(const Settings& record) {
    QStringList keys;
    for (const auto& [key, value] : record.items())
        keys << QString::fromStdString(key);
    return keys;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void missing_file_gives_defaults_and_writes_nothing() {
        TempDataDir data;
        const Settings record = load_settings();
        QCOMPARE(record, DEFAULT_SETTINGS());
        QCOMPARE(keys_of(record), keys_of(DEFAULT_SETTINGS()));
        QVERIFY(!QFile::exists(data.settingsFile()));
    }

    void defaults_are_never_handed_out() {
        TempDataDir data;
        Settings record = load_settings();
        record["custom_actions"]["Mine"] = "Do it.";
        record["shortcut"].push_back("x");
        QCOMPARE(DEFAULT_SETTINGS()["custom_actions"].size(), size_t(0));
        QCOMPARE(DEFAULT_SETTINGS()["shortcut"].size(), size_t(3));
        QCOMPARE(load_settings()["custom_actions"].size(), size_t(0));
    }

    void saving_defaults_writes_the_exact_file() {
        TempDataDir data;
        CoutCapture out;
        save_settings(load_settings());
        QCOMPARE(data.read("software_settings.json"), QByteArray(DEFAULT_FILE));
        QCOMPARE(out.lines(), (QStringList{"[settings] Saving to: " + data.settingsFile(),
                                           "[settings] ✓ Saved successfully"}));
    }

    void partial_file_appends_missing_keys_in_default_order() {
        TempDataDir data;
        data.write("software_settings.json", "{\"auto_copy\": true}");
        const Settings record = load_settings();
        QStringList expected = keys_of(DEFAULT_SETTINGS());
        expected.removeAll("auto_copy");
        expected.prepend("auto_copy");
        QCOMPARE(keys_of(record), expected);
        QCOMPARE(record["auto_copy"], Settings(true));
        save_settings(record);
        QCOMPARE(keys_of(Settings::parse(data.read("software_settings.json").toStdString())),
                 expected);
    }

    void unknown_keys_and_odd_values_survive() {
        TempDataDir data;
        data.write("software_settings.json", "{\"theme\": {\"accent\": [1, 2]}, \"shortcut\": "
                                             "\"ctrl+x\", \"saved_position\": [5, 6]}");
        Settings record = load_settings();
        QCOMPARE(record["theme"], Settings::parse("{\"accent\": [1, 2]}"));
        QCOMPARE(record["shortcut"], Settings("ctrl+x"));
        // Readers fall back to the default for a value of the wrong type, the value stays stored.
        QCOMPARE(setting_string_list(record, "shortcut"), (QStringList{"ctrl", "shift", "space"}));
        record["auto_copy"] = true;
        save_settings(record);
        const Settings saved = Settings::parse(data.read("software_settings.json").toStdString());
        QCOMPARE(saved["theme"], record["theme"]);
        QCOMPARE(saved["shortcut"], Settings("ctrl+x"));
        QCOMPARE(keys_of(saved).first(), QString("theme"));
    }

    void typed_readers_fall_back_on_wrong_types() {
        Settings record = DEFAULT_SETTINGS();
        record["auto_open"] = "yes";
        record["ollama_url"] = 7;
        record["shortcut"] = Settings::array({"ctrl", 3});
        QCOMPARE(setting_bool(record, "auto_open"), true);
        QCOMPARE(setting_string(record, "ollama_url"), QString(DEFAULT_OLLAMA_URL));
        QCOMPARE(setting_string_list(record, "shortcut"), (QStringList{"ctrl", "shift", "space"}));
        record.erase("use_ollama");
        QCOMPARE(setting_bool(record, "use_ollama"), false);
    }

    void broken_files_are_logged_and_give_defaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("trailing comma") << QByteArray("{\"auto_copy\": true,}");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"auto_copy\": true}");
        QTest::newRow("array at top level") << QByteArray("[1, 2]");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xFF\xFE\"}");
    }
    void broken_files_are_logged_and_give_defaults() {
        QFETCH(QByteArray, content);
        TempDataDir data;
        data.write("software_settings.json", content);
        QCOMPARE(load_settings(), DEFAULT_SETTINGS());
        const QStringList log = data.logEntries();
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith("[load_settings] "), qPrintable(log.first()));
        QCOMPARE(data.read("software_settings.json"), content); // untouched until the next save
    }

    void non_ascii_is_written_as_is_and_escapes_are_json() {
        TempDataDir data;
        Settings record = load_settings();
        Settings& actions = load_custom_actions(record);
        actions["Übersetzen 🇩🇪"] = "Line one\nsays \"hi\" \\ ok\t\x01 ✓";
        save_custom_actions(record, actions);
        const QByteArray expected =
            QByteArray(DEFAULT_FILE)
                .replace(
                    "  \"custom_actions\": {},\n",
                    "  \"custom_actions\": {\n"
                    "    \"Übersetzen 🇩🇪\": \"Line one\\nsays \\\"hi\\\" \\\\ ok\\t\\u0001 ✓\"\n"
                    "  },\n");
        QCOMPARE(data.read("software_settings.json"), expected);
        QCOMPARE(load_settings()["custom_actions"], actions);
    }

    void save_failure_is_reported_and_keeps_the_record() {
        TempDataDir data;
        Settings record = load_settings();
        // A directory where the file should be makes every write fail, also for root.
        QVERIFY(QDir().mkpath(data.settingsFile()));
        record["auto_copy"] = true;
        CoutCapture out;
        save_settings(record);
        QCOMPARE(out.lines().size(), 2);
        QVERIFY(out.lines()[1].startsWith("[settings] ✗ ERROR: "));
        QCOMPARE(data.logEntries().size(), 1);
        QVERIFY(data.logEntries().first().startsWith("[save_settings] "));
        QCOMPARE(record["auto_copy"], Settings(true));
    }

    void unsaved_changes_do_not_leak_into_a_new_load() {
        TempDataDir data;
        Settings record = load_settings();
        load_custom_actions(record)["Mine"] = "Prompt";
        QCOMPARE(load_settings()["custom_actions"], Settings::object());
    }

    void default_actions_state_is_completed_in_catalogue_order() {
        Settings record = DEFAULT_SETTINGS();
        record["default_actions_state"] = Settings::parse("{\"Summarize\": false, \"Old\": true}");
        Settings& state = load_default_actions_state(record);
        QCOMPARE(&state, &record["default_actions_state"]); // the record's own entry
        QCOMPARE(keys_of(state),
                 (QStringList{"Summarize", "Old", "Fix grammar", "Make formal", "Make casual",
                              "Translate English", "Make shorter", "Explain Text"}));
        QCOMPARE(state["Summarize"], Settings(false));

        record["default_actions_state"] = nullptr;
        QCOMPARE(load_default_actions_state(record).size(), size_t(7));
    }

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
        QCOMPARE(load_settings(), record);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
