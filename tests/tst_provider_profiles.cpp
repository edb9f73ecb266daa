// Provider profiles, the active profile and per-action options in the settings file: a file
// without them is untouched, what the user sets is written after every other member, and what a
// hand-edited file gets wrong is skipped with a console line.

#include "state/settings_store.h"
#include "support/test_env.h"

#include <QtTest>

namespace {

QStringList keys_of(const Settings& record) {
    QStringList keys;
    for (const auto& [key, value] : record.items())
        keys << QString::fromStdString(key);
    return keys;
}

QStringList names_of(const std::vector<ProviderProfile>& profiles) {
    QStringList names;
    for (const ProviderProfile& profile : profiles)
        names << profile.name;
    return names;
}

const ProviderProfile CLAUDE{"Claude", "anthropic", "https://api.anthropic.com/v1", "claude-x"};
const ProviderProfile ROUTER{"Router", "openai", "https://openrouter.ai/api/v1", "some/model"};

} // namespace

class TestProviderProfiles : public QObject {
    Q_OBJECT

private slots:
    // A file as older versions write it, with the user's own values and an unknown key: read and
    // saved by the store, it keeps every byte.
    void file_without_profiles_saves_byte_for_byte() {
        // The store is built only after the file is written, so it reads this file when
        // constructed; the first two checks show it found no profiles in it.
        TempDataDir data;
        Settings record = default_settings();
        record["custom_actions"]["Pirate"] = "Talk like a pirate.";
        record["default_actions_state"]["Summarize"] = false;
        record["selected_model"] = "Qwen/Qwen3-30B-A3B";
        record["saved_position"] = Settings::array({12, -40});
        // An unknown member that mixes a double, text and null shows that members the store does
        // not know survive a save unchanged.
        record["later_key"] = Settings::array({1.5, "x", nullptr});
        // The seed is exactly what dump_settings produces for this record, so the comparison below
        // holds only if the store writes the same serializer's output with no member added.
        const QByteArray seed = QByteArray::fromStdString(dump_settings(record));
        data.write("software_settings.json", seed);

        SettingsStore store;
        QVERIFY(!store.active_profile());
        QVERIFY(store.profiles().empty());
        store.set_autostart(false); // the value it has: the whole record is written again
        // Byte equality also shows that empty profiles, no active profile and no options add no
        // "providers", "provider" or "action_options" members.
        QCOMPARE(data.read("software_settings.json"), seed);
    }

    void profiles_and_options_are_written_last_and_read_back() {
        TempDataDir data;
        {
            SettingsStore store;
            // The options name a profile before any profile exists and are still kept; the fields
            // are provider, model and temperature in that order, as the checks below read them
            // back.
            store.set_action_options("Summarize", {QString("Claude"), std::nullopt, 0.2});
            // Router is saved before Claude, and replacing it later keeps its place, so the list
            // reads back as Router, Claude.
            QVERIFY(store.save_profile(ROUTER));
            QVERIFY(store.save_profile(CLAUDE));
            store.set_active_profile("Claude");
            ProviderProfile changed = ROUTER;
            changed.model = "other/model";
            QVERIFY(store.save_profile(changed)); // same name: replaced in place
            // Each rejected save returns false and leaves the list unchanged: here an empty name,
            // then the kind "azure", then an ftp address.
            QVERIFY(!store.save_profile({"", "openai", "https://x", ""}));
            QVERIFY(!store.save_profile({"Bad", "azure", "https://x", ""}));
            QVERIFY(!store.save_profile({"Bad", "openai", "ftp://x", ""}));
            store.set_autostart(true);
        }
        // The file is read after the store's scope has closed, so it holds what the last write
        // left.
        const Settings saved = Settings::parse(data.read("software_settings.json").toStdString());
        // The order is checked: every default member first, then exactly these three, in this
        // order.
        QStringList expected = keys_of(default_settings());
        expected << "providers"
                 << "provider"
                 << "action_options";
        QCOMPARE(keys_of(saved), expected);
        // Only the fields that were set are stored: with no model given, the object has no "model"
        // member.
        QCOMPARE(saved["action_options"],
                 Settings::parse(R"({"Summarize": {"provider": "Claude", "temperature": 0.2}})"));

        SettingsStore store;
        QCOMPARE(names_of(store.profiles()), (QStringList{"Router", "Claude"}));
        QCOMPARE(store.profile("Router")->model, QString("other/model"));
        // The whole profile is compared, so all four fields of CLAUDE must round-trip unchanged.
        QCOMPARE(*store.active_profile(), CLAUDE);
        const ActionOptions options = store.action_options("Summarize");
        QCOMPARE(options.provider, std::optional<QString>("Claude"));
        QVERIFY(!options.model);
        QCOMPARE(options.temperature, std::optional<double>(0.2));
        // An action that never had options reads back as an empty value.
        QVERIFY(store.action_options("Fix grammar").empty());
    }

    // Choosing a built-in service, or removing the active profile, drops "provider"; an
    // action's options go with the action.
    void built_in_choice_and_removals_drop_their_members() {
        TempDataDir data;
        SettingsStore store;
        QVERIFY(store.save_profile(CLAUDE));
        QVERIFY(store.save_profile(ROUTER));
        QSignalSpy changes(&store, &SettingsStore::changed);

        store.set_active_profile("Claude");
        // Choosing the built-in service clears the active profile, and the spy must have seen
        // changed emitted with SettingKey::provider.
        store.set_provider(true, "qwen3:8b");
        QVERIFY(!store.active_profile());
        QVERIFY(!store.snapshot().contains("provider"));
        QVERIFY(changes.contains(QVariantList{QVariant::fromValue(SettingKey::provider)}));

        store.set_active_profile("Router");
        store.set_use_ollama(false);
        QVERIFY(!store.snapshot().contains("provider"));

        store.set_active_profile("Router");
        // An unknown name does not keep Router active; it clears the active profile.
        store.set_active_profile("Nobody");
        QVERIFY(!store.active_profile());

        store.set_active_profile("Router");
        store.remove_profile("Router");
        QVERIFY(!store.active_profile());
        QCOMPARE(names_of(store.profiles()), QStringList{"Claude"});

        QVERIFY(store.add_custom_action("Mine", "Do it."));
        store.set_action_options("Mine", {std::nullopt, QString("m"), std::nullopt});
        const Action mine{"Mine", "Do it.", false, false};
        // The returned place is what restore_action takes to put the action back.
        const int place = store.remove_action(mine);
        QVERIFY(store.action_options("Mine").empty());
        // With its only options gone, the whole "action_options" member leaves the snapshot.
        QVERIFY(!store.snapshot().contains("action_options"));
        // Undo brings the options back with the action, in the file too.
        QVERIFY(store.restore_action(mine, place));
        QCOMPARE(store.action_options("Mine").model, std::optional<QString>("m"));
        // A fresh store reads the file, so this shows the restore was also written to disk.
        QCOMPARE(SettingsStore().action_options("Mine").model, std::optional<QString>("m"));
    }

    void malformed_entries_are_skipped_and_told_data() {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<int>("skip_lines");
        // One valid entry, reused by several rows; its profile is named "A".
        const QByteArray good = R"({"name": "A", "kind": "openai", "base_url": "http://h/v1", )"
                                R"("model": "m"})";
        // A "providers" member that is an object instead of a list gives one skip line and no
        // profiles.
        QTest::newRow("not a list") << QByteArray(R"("providers": {"A": 1})") << QStringList{} << 1;
        // Nine entries, of which only the first "A" is kept: 1, null, "B" without its other
        // members, kind "azure", a file address, a numeric base_url, an empty name and the second
        // "A" each give one line, eight in all.
        QTest::newRow("odd entries")
            << (R"("providers": [1, null, {"name": "B"}, )" + good +
                R"(, {"name": "C", "kind": "azure", "base_url": "http://h", "model": ""}, )"
                R"({"name": "D", "kind": "openai", "base_url": "file:///etc", "model": ""}, )"
                R"({"name": "E", "kind": "openai", "base_url": 7, "model": ""}, )"
                R"({"name": "", "kind": "openai", "base_url": "http://h", "model": ""}, )" +
                good + "]")
            << QStringList{"A"} << 8;
        // A name that matches no profile leaves no profile active but prints no skip line.
        QTest::newRow("provider names nothing")
            << (R"("provider": "Zed", "providers": [)" + good + "]") << QStringList{"A"} << 0;
        QTest::newRow("provider not text")
            << (R"("provider": ["A"], "providers": [)" + good + "]") << QStringList{"A"} << 1;
        // Four lines: 3 is not an object, "hot" is not a number, temperature 9 is refused, and
        // provider 1 is not text; "Explain Text" with temperature 0 is kept.
        QTest::newRow("options")
            << QByteArray(R"("action_options": {"Summarize": 3, )"
                          R"("Fix grammar": {"temperature": "hot"}, )"
                          R"("Make formal": {"temperature": 9}, "Make casual": {"provider": 1}, )"
                          R"("Explain Text": {"model": "ok", "temperature": 0}})")
            << QStringList{} << 4;
        QTest::newRow("options not an object")
            << QByteArray(R"("action_options": [])") << QStringList{} << 1;
    }

    void malformed_entries_are_skipped_and_told() {
        QFETCH(QByteArray, members);
        QFETCH(QStringList, profiles);
        QFETCH(int, skip_lines);
        TempDataDir data;
        // The members follow "autostart", so the check below shows a bad member does not discard
        // the others.
        data.write("software_settings.json", "{\"autostart\": true, " + members + "}");
        CoutCapture out;
        SettingsStore store;
        QCOMPARE(names_of(store.profiles()), profiles);
        // Only lines containing "] Skipped" are counted; other console output does not change the
        // count.
        QCOMPARE(out.lines().filter("] Skipped").size(), skip_lines);
        QVERIFY(!store.active_profile());
        QVERIFY(store.autostart());
        if (QTest::currentDataTag() == QByteArray("options")) {
            QCOMPARE(store.action_options("Explain Text").temperature, std::optional<double>(0));
            QVERIFY(store.action_options("Make formal").empty());
        }
    }

    // A hand-edited file with far too many profiles or a name of a megabyte: the first profiles
    // up to the limit are read, the rest are counted in one line.
    void huge_lists_and_names_are_bounded() {
        TempDataDir data;
        // Written as text: building such a record member by member takes far longer.
        const std::string rest = "\", \"kind\": \"openai\", \"base_url\": \"http://h\", "
                                 "\"model\": \"\"}";
        // The first profile's name is 1 << 20 = 1,048,576 'n' characters.
        std::string text = "{\"providers\": [{\"name\": \"" + std::string(1 << 20, 'n') + rest;
        // Then 100,000 more profiles named P0 to P99999, far past the limit.
        for (int i = 0; i < 100000; ++i)
            text += ", {\"name\": \"P" + std::to_string(i) + rest;
        text += "], \"provider\": \"P99\", \"action_options\": {\"A0\": {\"temperature\": 0.5}";
        // 12,000 options, A0 to A11999; the checks below show that A9999 is read and A10000 is
        // not, so 10,000 are kept.
        for (int i = 1; i < 12000; ++i)
            text += ", \"A" + std::to_string(i) + "\": {\"temperature\": 0.5}";
        data.write("software_settings.json", QByteArray::fromStdString(text + "}}"));

        CoutCapture out;
        SettingsStore store;
        QCOMPARE(int(store.profiles().size()), MAX_PROFILES);
        QCOMPARE(store.active_profile()->name, QString("P99"));
        QCOMPARE(store.action_options("A9999").temperature, std::optional<double>(0.5));
        QVERIFY(store.action_options("A10000").empty());
        // Fewer than 20 lines in all shows that the entries dropped past the limits are not
        // reported one by one.
        QVERIFY(out.lines().size() < 20);
        // No run of 100 'n' characters appears, so the huge name is never echoed whole.
        QVERIFY(out.text().find(std::string(100, 'n')) == std::string::npos);
        // With the list already at MAX_PROFILES, saving one more is refused.
        QVERIFY(!store.save_profile({"One more", "openai", "http://h", ""}));
    }
};

QTEST_GUILESS_MAIN(TestProviderProfiles)
#include "tst_provider_profiles.moc"
