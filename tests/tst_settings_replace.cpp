// The per-action "Replace without asking" option: stored only once used, read back after a
// restart, forgotten with its action, and kept apart from the action maps so that a reader that
// knows nothing of it (an older version) reads the same file as before.
#include <QtTest>

#include "ai/model_catalog.h"
#include "popup/settings_view.h"
#include "state/settings_store.h"
#include "support/test_env.h"
#include "widgets/toggle_switch.h"

namespace {

bool replaces(const SettingsStore& store, const QString& label) {
    for (const Action& action : store.visible_actions())
        if (action.label == label)
            return action.replace;
    return false;
}

Settings file_record(const TempDataDir& data) {
    return Settings::parse(data.read("software_settings.json").toStdString());
}

} // namespace

class TestSettingsReplace : public QObject {
    Q_OBJECT

private slots:
    void optionStoredAndReadBack() {
        TempDataDir data;
        const QString builtin = default_action_definitions().at(2).first;
        {
            SettingsStore store;
            store.set_autostart(false); // a saved file without the option
            QVERIFY(!file_record(data).contains("replace_actions"));
            QVERIFY(store.add_custom_action("Pirate", "Talk like a pirate.", true));
            QVERIFY(store.add_custom_action("Plain", "Say it plainly."));
            store.set_replace_without_asking(builtin, true);
        }
        SettingsStore reread;
        QVERIFY(replaces(reread, "Pirate"));
        QVERIFY(replaces(reread, builtin));
        QVERIFY(!replaces(reread, "Plain"));
        QVERIFY(!replaces(reread, default_action_definitions().at(0).first));

        // Turning the option off, or removing the action, leaves no trace of it.
        reread.set_replace_without_asking(builtin, false);
        reread.remove_action({"Pirate", "Talk like a pirate.", false});
        QVERIFY(!file_record(data).contains("replace_actions"));
        QVERIFY(!replaces(SettingsStore(), builtin));
    }

    // The settings list has a switch per action, built-in or custom, that sets only its own.
    void settingsSwitchSetsTheOption() {
        TempDataDir data;
        SettingsStore store;
        ModelCatalog catalog(store);
        SettingsView view(store, catalog);
        view.resize(260, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString builtin = default_action_definitions().at(1).first;
        auto* toggle = view.findChild<ToggleSwitch*>("replace_" + builtin);
        QVERIFY(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(replaces(store, builtin));
        QCOMPARE(file_record(data)["replace_actions"], Settings({{builtin.toStdString(), true}}));

        // A new custom action gets its own switch.
        store.add_custom_action("Pirate", "Talk like a pirate.");
        QTRY_VERIFY(view.findChild<ToggleSwitch*>("replace_Pirate"));
        QTest::mouseClick(view.findChild<ToggleSwitch*>("replace_Pirate"), Qt::LeftButton);
        QVERIFY(replaces(store, "Pirate"));
        QVERIFY(replaces(store, builtin));
    }

    // An older reader takes custom_actions as label -> prompt text and default_actions_state as
    // label -> shown: both keep that shape, and the loader keeps members it does not know.
    void fileStillReadsWithoutTheOption() {
        TempDataDir data;
        {
            SettingsStore store;
            store.add_custom_action("Pirate", "Talk like a pirate.", true);
            store.set_replace_without_asking(default_action_definitions().at(0).first, true);
        }
        const Settings record = file_record(data);
        QCOMPARE(record["custom_actions"], Settings({{"Pirate", "Talk like a pirate."}}));
        for (const auto& [label, shown] : record["default_actions_state"].items())
            QVERIFY2(shown.is_boolean(), label.c_str());

        const LoadedSettings loaded = load_settings_file();
        QVERIFY(!loaded.file_unusable);
        QCOMPARE(loaded.record["replace_actions"], record["replace_actions"]);
        // A hand-edited map of the wrong type only turns the option off.
        Settings odd = record;
        odd["replace_actions"] = "yes";
        data.write("software_settings.json", QByteArray::fromStdString(odd.dump()));
        SettingsStore store;
        QVERIFY(!replaces(store, "Pirate"));
        QCOMPARE(store.visible_actions().back().prompt, QString("Talk like a pirate."));
    }

    // A hand-edited map of the wrong type is dropped on load: setting an option on any path
    // then works, and the file as it was is kept aside before the first save replaces it.
    void oddMapIsDroppedOnLoad_data() {
        QTest::addColumn<QByteArray>("map");
        QTest::newRow("text") << QByteArray(R"("yes")");
        QTest::newRow("list") << QByteArray(R"(["Pirate"])");
        QTest::newRow("number") << QByteArray("1");
    }
    void oddMapIsDroppedOnLoad() {
        QFETCH(QByteArray, map);
        const QByteArray text = R"({"replace_actions": )" + map + "}";
        for (const char* way : {"add", "switch"}) {
            TempDataDir data;
            data.write("software_settings.json", text);
            SettingsStore store;
            if (QByteArray(way) == "add")
                QVERIFY(store.add_custom_action("Pirate", "Talk like a pirate.", true));
            else
                store.set_replace_without_asking("Pirate", true);
            QCOMPARE(file_record(data)["replace_actions"], Settings({{"Pirate", true}}));
            QCOMPARE(data.read("software_settings.json.broken"), text);
        }
    }
};

QTEST_MAIN(TestSettingsReplace)
#include "tst_settings_replace.moc"
