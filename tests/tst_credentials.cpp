// The API key in the real credential store (gnome-keyring over D-Bus, started by the test
// environment), and a store that is absent, never answers or is locked.

#include "state/credentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <iostream>

namespace {

const char* CHILD_ARG = "--read-key-child";

// Child mode: one read with a short time-out, the outcome as the last line on stdout: "error:"
// and the message, or "ok:none" / "ok:key" (never the key itself).
int run_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const CredentialResult result = read_api_key(1500);
    if (result.ok)
        std::cout << "ok:" << (result.value.isEmpty() ? "none" : "key") << std::endl;
    else
        std::cout << "error:" << result.error.toStdString() << std::endl;
    return 0;
}

struct ChildRun {
    int exit_code = -1;
    QString outcome; // the last line printed: other programs on the child's bus may print first
};

// Runs `program` with `arguments` in `env` to its end; it runs this test in child mode.
ChildRun run_child_process(const QProcessEnvironment& env, const QString& program,
                           const QStringList& arguments) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    if (!child.waitForFinished(60000))
        return {};
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).trimmed().split('\n');
    return {child.exitCode(), lines.last().trimmed()};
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

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
        const ChildRun run =
            run_child_process(env, QCoreApplication::applicationFilePath(), {CHILD_ARG});
        const QString out = run.outcome;
        QVERIFY2(out.startsWith("error:"), qPrintable(out));
        QVERIFY(out.size() > QString("error:").size());
        if (silentBus)
            QVERIFY2(out.contains("did not answer within 1500 ms"), qPrintable(out));
    }

    // A locked keyring asks the user to unlock it. Without a display the prompt cannot open and
    // the read answers at once; with one, the prompt waits for the user and the read's time-out
    // answers. Either way the key is not handed out and nothing hangs. The keyring is a private
    // one on a private bus, holding the key and then locked.
    void lockedStoreAnswersWithError_data() {
        QTest::addColumn<bool>("withDisplay");
        QTest::newRow("prompt cannot open") << false;
        QTest::newRow("prompt waits for the user") << true;
    }
    void lockedStoreAnswersWithError() {
        QFETCH(bool, withDisplay);
        if (withDisplay && qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X server of the test environment");
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath("run"));
        QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("GNOME_KEYRING_CONTROL");
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.remove("XDG_DATA_HOME");
        if (!withDisplay)
            env.remove("DISPLAY");

        // The store's own attributes for the key: QtKeychain's schema, service and account.
        const QString script = R"sh(
            eval "$(printf velto-locked | gnome-keyring-daemon --unlock --components=secrets)"
            printf stored-key | secret-tool store --label=VeltoAI xdg:schema org.qt.keychain \
                user deepinfra_api_key server VeltoAI type plaintext || exit 11
            dbus-send --session --print-reply --dest=org.freedesktop.secrets \
                /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
                array:objpath:/org/freedesktop/secrets/collection/login >/dev/null || exit 12
            "$0" "$1"
            kill "$GNOME_KEYRING_PID" 2>/dev/null
            exit 0)sh";
        const ChildRun run = run_child_process(
            env, "dbus-run-session",
            {"--", "sh", "-c", script, QCoreApplication::applicationFilePath(), CHILD_ARG});
        QCOMPARE(run.exit_code, 0); // the keyring was set up
        // Without a display the store answers at once as if nothing were stored (the dialog then
        // asks for a key); with one, the unanswered prompt runs into the time-out.
        const QString out = run.outcome;
        if (withDisplay)
            QCOMPARE(out, QString("error:The credential store did not answer within 1500 ms"));
        else
            QVERIFY2(out == "ok:none" || out.startsWith("error:"), qPrintable(out));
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
