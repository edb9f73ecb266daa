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

QString registered() {
    return QString::fromStdString(platform::autostart_command());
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
        QCOMPARE(_exe_path(), expected);

        CoutCapture out;
        set_autostart(true);
        QCOMPARE(registered(), expected);

        // An entry naming an old location is replaced by the current one.
        platform::set_autostart_command(true, "\"/old/place/velto\"");
        QCOMPARE(registered(), QString("\"/old/place/velto\""));
        set_autostart(true);
        QCOMPARE(registered(), expected);

        set_autostart(false);
        QCOMPARE(registered(), QString());
        QVERIFY(!QFile::exists(entryFile()));
        set_autostart(false); // nothing left to remove
        QCOMPARE(out.text(), std::string());
    }

    void pathWithBlanksIsQuoted() {
        QTemporaryDir place;
        const QString dir = place.filePath("Program Files/Velto AI");
        QVERIFY(QDir().mkpath(dir));
        const QString copy = dir + "/velto test";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));

        QProcess child;
        child.start(copy, {ENABLE_ARG});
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
    QCoreApplication app(argc, argv);
    TestAutostart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autostart.moc"
