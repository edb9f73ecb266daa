// The start-up entry, written through the real OS layer into a throw-away configuration folder
// and read back from there.

#include "platform/autostart.h"
#include "state/autostart.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char* ENABLE_ARG = "--enable-child";
// The child first removes its own file, as an update that replaces the program does.
const char* ENABLE_AFTER_UPDATE_ARG = "--enable-after-update-child";

// The program the entry runs, in double quotes as executable_command() gives it.
QString registered() {
    const QString program = QString::fromStdString(platform::autostart_program());
    return program.isEmpty() ? QString() : "\"" + program + "\"";
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

    QTemporaryDir _config;
    QString entryFile() const { return _config.filePath("autostart/velto.desktop"); }

private slots:
    void init() {
        QVERIFY(_config.isValid());
        QDir(_config.path()).removeRecursively();
        QDir().mkpath(_config.path());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_config.path()));
    }

    void writtenOverwrittenRemoved() {
        const QString expected = "\"" + QCoreApplication::applicationFilePath() + "\"";
        QCOMPARE(executable_command(), expected);

        CoutCapture out;
        set_autostart(true);
        QCOMPARE(registered(), expected);

        // An entry naming an old location is replaced by the current one.
        platform::set_autostart_program(true, "/old/place/velto");
        QCOMPARE(registered(), QString("\"/old/place/velto\""));
        set_autostart(true);
        QCOMPARE(registered(), expected);

        set_autostart(false);
        QCOMPARE(registered(), QString());
        QVERIFY(!QFile::exists(entryFile()));
        set_autostart(false); // nothing left to remove
        QCOMPARE(out.text(), std::string());
    }

    // The entry names the program wherever it lies, also once an update has replaced its file
    // (the running program's link then ends in " (deleted)").
    void entryNamesTheProgram_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("updated");
        QTest::newRow("blanks") << "Program Files/Velto AI" << false;
        QTest::newRow("quote") << "Velto\" --x" << false;
        QTest::newRow("replaced by an update") << "Velto AI" << true;
    }
    void entryNamesTheProgram() {
        QFETCH(QString, folder);
        QFETCH(bool, updated);
        QTemporaryDir place;
        const QString dir = place.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString copy = dir + "/velto test";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));

        QProcess child;
        child.start(copy, {updated ? ENABLE_AFTER_UPDATE_ARG : ENABLE_ARG});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray());
        QCOMPARE(registered(), "\"" + copy + "\"");
        QVERIFY(QFile(entryFile()).open(QIODevice::ReadOnly));
    }

    // Every failure becomes one console line and nothing else.
    void failuresPrintOneLine_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("blocker");
        // A file where the autostart folder belongs; a non-empty folder where the entry belongs.
        QTest::newRow("folder cannot be made") << true << "autostart";
        QTest::newRow("entry cannot be removed") << false << "autostart/velto.desktop/x";
    }
    void failuresPrintOneLine() {
        QFETCH(bool, enabled);
        QFETCH(QString, blocker);
        const QString path = _config.filePath(blocker);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        CoutCapture out;
        set_autostart(enabled);
        const QStringList lines = out.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("[autostart] ") && lines[0].size() > 14, qPrintable(lines[0]));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], ENABLE_ARG) == 0) {
        set_autostart(true);
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], ENABLE_AFTER_UPDATE_ARG) == 0) {
        if (!QFile::remove(QString::fromStdString(platform::executable_path())))
            return 2;
        set_autostart(true);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestAutostart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autostart.moc"
