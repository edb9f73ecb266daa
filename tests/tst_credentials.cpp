// The API key in the real credential store (gnome-keyring over D-Bus, started by the test
// environment), and a store that is absent or never answers.

#include "state/credentials.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <iostream>

namespace {

const char* CHILD_ARG = "--read-key-child";

// Child mode: one read with a short time-out, the outcome on stdout.
int run_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const CredentialResult result = read_api_key(1500);
    std::cout << (result.ok ? "ok" : "error:") << result.error.toStdString() << std::endl;
    return 0;
}

} // namespace

class TestCredentials : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { delete_api_key(); }

    void storeReadReplaceDelete() {
        QVERIFY(delete_api_key().ok);
        CredentialResult read = read_api_key();
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.value, QString());

        QVERIFY(store_api_key("first-key").ok);
        QCOMPARE(read_api_key().value, QString("first-key"));

        const QString unicode = QString::fromUtf8("zweiter Schlüssel ✓ ");
        QVERIFY(store_api_key(unicode).ok);
        read = read_api_key();
        QVERIFY(read.ok);
        QCOMPARE(read.value, unicode);

        QVERIFY(delete_api_key().ok);
        read = read_api_key();
        QVERIFY(read.ok);
        QCOMPARE(read.value, QString());
    }

    void deletingMissingEntrySucceeds() {
        QVERIFY(delete_api_key().ok);
        const CredentialResult again = delete_api_key();
        QVERIFY2(again.ok, qPrintable(again.error));
    }

    // The store is reached through the session bus; a child process gets a bus that is absent or
    // accepts the connection and then says nothing. Either way the read must come back with an
    // error, never hang.
    void unreachableStoreAnswersWithError_data() {
        QTest::addColumn<bool>("silentBus");
        QTest::newRow("no bus") << false;
        QTest::newRow("bus that never answers") << true;
    }
    void unreachableStoreAnswersWithError() {
        QFETCH(bool, silentBus);
        QTemporaryDir dir;
        const QString socketPath = dir.filePath("bus");
        QLocalServer silent; // never accepts: the kernel completes the connection, nobody talks
        if (silentBus)
            QVERIFY(silent.listen(socketPath));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {CHILD_ARG});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(out.startsWith("error:"), qPrintable(out));
        QVERIFY(out.size() > QString("error:").size());
        if (silentBus)
            QVERIFY2(out.contains("did not answer within 1500 ms"), qPrintable(out));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], CHILD_ARG) == 0)
        return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestCredentials test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_credentials.moc"
