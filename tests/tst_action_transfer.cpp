// The user's actions as one file: export and import round trip, files that change nothing
// (broken, huge, deep, an unusable entry), names in use never overwritten unless asked; and the
// same through the real program's --export-actions and --import-actions.

#include "state/action_transfer.h"
#include "support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const std::vector<CustomAction> MINE = {
    {"Pirate", "Talk like a pirate: {{text}}", true, {QString("Claude"), QString("m-1"), 0.2}},
    {"Plain", "Say it plainly.", false, {}},
    {"Grüße ✓", "Übersetze.", false, {std::nullopt, std::nullopt, 1.5}},
};

bool same(const std::vector<CustomAction>& a, const std::vector<CustomAction>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].label != b[i].label || a[i].prompt != b[i].prompt ||
            a[i].replace != b[i].replace || !(a[i].options == b[i].options))
            return false;
    return true;
}

QByteArray file_with(const QByteArray& actions) {
    return R"({"velto_actions": 1, "actions": )" + actions + "}";
}

} // namespace

class TestActionTransfer : public QObject {
    Q_OBJECT

private slots:
    // Exports from one data directory and imports into a fresh one, then checks which names the
    // store skips with and without an overwrite list, and that the result is written to disk.
    void round_trip_keeps_actions_and_options() {
        QTemporaryDir files;
        const QString path = files.filePath("actions.json");
        {
            TempDataDir data;
            SettingsStore store;
            // add_custom_actions returns the names it did not add, so an empty list means all
            // three went into the empty store.
            QVERIFY(store.add_custom_actions(MINE, {}).isEmpty());
            QVERIFY(same(store.custom_actions(), MINE));
            QCOMPARE(export_actions(store, path), QString());
        }
        TempDataDir data;
        SettingsStore store;
        // A user action that shares a name with an exported one but has a different prompt, so the
        // import meets a name in use.
        QVERIFY(store.add_custom_action("Plain", "My own plain."));
        const ActionFile file = read_actions_file(path);
        QCOMPARE(file.error, QString());
        QVERIFY(same(file.actions, MINE));

        // A name in use is skipped unless it is to be overwritten; a built-in one always is.
        std::vector<CustomAction> incoming = file.actions;
        incoming.push_back({"Summarize", "Not the built-in.", false, {}});
        // Pirate and Grüße ✓ are added; Plain is in use and Summarize is built in, so both are
        // returned in input order.
        QCOMPARE(store.add_custom_actions(incoming, {}), (QStringList{"Plain", "Summarize"}));
        // Index 0 still holds the user's prompt, so a skipped name leaves the existing action as
        // it was.
        QCOMPARE(store.custom_actions().at(0).prompt, QString("My own plain."));
        // Plain is now overwritten because it is listed; Pirate and Grüße ✓ were added by the call
        // above, so they are in use and unlisted and are skipped; Summarize is skipped even though
        // it is listed.
        QCOMPARE(store.add_custom_actions(incoming, {"Plain", "Summarize"}),
                 (QStringList{"Pirate", "Grüße ✓", "Summarize"}));
        // The overwritten Plain keeps its place at index 0 and takes the prompt from the file.
        QCOMPARE(store.custom_actions().at(0).prompt, QString("Say it plainly."));

        // A new store reads the data directory again, so this checks what was saved and not what
        // one store holds in memory.
        SettingsStore reread;
        QCOMPARE(reread.action_options("Pirate"), MINE[0].options);
        QVERIFY(reread.visible_actions().back().label == "Grüße ✓");
    }

    // Each row pairs file bytes with a piece of text that the parse error must contain.
    void unusable_files_change_nothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\"velto_actions\": 1, ") << "not JSON";
        QTest::newRow("other file") << QByteArray(R"({"autostart": true})") << "no Velto action";
        // Opening bracket plus 50 more gives 51 nested arrays, closed by 51 brackets, inside the
        // actions member.
        QTest::newRow("too deep") << file_with("[" + QByteArray(50, '[') + QByteArray(51, ']'))
                                  << "deeper than 8";
        // 9 << 20 is 9 MiB of x inside one string, over the 8 MiB the message names.
        QTest::newRow("huge") << file_with("[\"" + QByteArray(9 << 20, 'x') + "\"]")
                              << "larger than 8 MiB";
        // The loop runs from 0 to MAX_IMPORTED_ACTIONS inclusive, which is one entry over the
        // limit; names a0, a1, … are all distinct, so the count is the only fault.
        QByteArray many = "[";
        for (int i = 0; i <= MAX_IMPORTED_ACTIONS; ++i)
            many += QByteArray(i ? "," : "") + "{\"name\": \"a" + QByteArray::number(i) +
                    "\", \"instruction\": \"\"}";
        QTest::newRow("too many") << file_with(many + "]") << "more than 10000 actions";
        // Entries are counted from 1, so the second entry, which has no name, is reported as
        // action 2.
        QTest::newRow("entry without name")
            << file_with(R"([{"name": "A", "instruction": "x"}, {"instruction": "y"}])")
            << "action 2: \"name\"";
        QTest::newRow("long name")
            << file_with("[{\"name\": \"" + QByteArray(300, 'n') + "\", \"instruction\": \"x\"}]")
            << "action 1: \"name\"";
        QTest::newRow("bad temperature")
            << file_with(R"([{"name": "A", "instruction": "x", "temperature": "warm"}])")
            << "action 1: \"temperature\"";
        // The second entry is rejected for repeating an earlier name, even though its own fields
        // are well formed.
        QTest::newRow("twice the same name")
            << file_with(R"([{"name": "A", "instruction": "x"}, {"name": "A", "instruction": ""}])")
            << "action 2: an earlier action";
    }

    // Works on bytes without a file; any error must come with an empty action list, so a bad file
    // adds nothing.
    void unusable_files_change_nothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const ActionFile file = parse_actions_file(bytes);
        QVERIFY2(file.error.contains(message), qPrintable(file.error));
        QVERIFY(file.actions.empty());
    }

    // The real program: export, then import into another data directory; a name in use is
    // skipped and listed, a broken file says why and changes nothing.
    void command_line_exports_and_imports() {
        // Each directory gets its own copy of the binary and a settings file beside it; the
        // asserts further down read that file to see what the import wrote.
        QTemporaryDir first, second;
        const QString exported = first.filePath("mine.json");
        auto install = [](const QTemporaryDir& dir, const Settings& record) {
            QVERIFY(QFile::copy(VELTO_BINARY, dir.filePath("velto")));
            QFile file(dir.filePath("software_settings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(dump_settings(record)));
        };
        // Returns -1 if the run has not ended within 30 s and leaves output untouched; otherwise
        // it returns the exit code and stores standard output only.
        auto velto = [](const QTemporaryDir& dir, const QStringList& args, QString* output) {
            QProcess process;
            process.start(dir.filePath("velto"), args);
            if (!process.waitForFinished(30000))
                return -1;
            *output = QString::fromUtf8(process.readAllStandardOutput());
            return process.exitCode();
        };
        Settings record = default_settings();
        record["custom_actions"] = {{"Pirate", "Arr."}, {"Plain", "Plainly."}};
        record["action_options"] = {{"Pirate", {{"temperature", 0.3}}}};
        install(first, record);
        // The second directory holds only its own Plain and no options, so any options found after
        // the import came from the file.
        record["custom_actions"] = {{"Plain", "Mine."}};
        record.erase("action_options");
        install(second, record);

        QString out;
        QCOMPARE(velto(first, {"--export-actions", exported}, &out), 0);
        QVERIFY2(out.contains("Exported 2 actions"), qPrintable(out));
        QCOMPARE(velto(second, {"--import-actions", exported}, &out), 0);
        QVERIFY2(out.contains("Imported 1 actions"), qPrintable(out));
        QVERIFY2(out.contains("Skipped (the name is in use): Plain"), qPrintable(out));

        QFile settings(second.filePath("software_settings.json"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray after_import = settings.readAll();
        const Settings imported = Settings::parse(after_import.toStdString());
        // Plain keeps the value "Mine." and Pirate is added, which matches the one imported and
        // one skipped in the output.
        QCOMPARE(imported["custom_actions"],
                 Settings::parse(R"({"Plain": "Mine.", "Pirate": "Arr."})"));
        QCOMPARE(imported["action_options"],
                 Settings::parse(R"({"Pirate": {"temperature": 0.3}})"));

        QFile broken(first.filePath("broken.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(file_with("[[[[[[[[[[[[]]]]]]]]]]]]"));
        broken.close();
        // A refused file ends the run with exit code 1.
        QCOMPARE(velto(second, {"--import-actions", broken.fileName()}, &out), 1);
        QVERIFY2(out.contains("deeper than 8 levels; nothing changed"), qPrintable(out));
        // The settings file is still open from the first read; reading it again from the start
        // shows the failed import left its bytes unchanged.
        settings.seek(0);
        QCOMPARE(settings.readAll(), after_import);
    }
};

QTEST_GUILESS_MAIN(TestActionTransfer)
#include "tst_action_transfer.moc"
