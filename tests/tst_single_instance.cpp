// The single-instance guard across real processes: later starts are this test binary run again
// as a child that probes like the program does at start-up.

#include "app/single_instance.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* PROBE_ARG = "--probe-child";   // exits 0 when another instance answered, else 3
const char* LISTEN_ARG = "--listen-child"; // becomes the instance and waits to be killed

int run_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SingleInstanceGuard guard(QString::fromLocal8Bit(argv[2]));
    if (guard.is_already_running())
        return 0;
    if (qstrcmp(argv[1], PROBE_ARG) == 0)
        return 3;
    std::cout << "listening" << std::endl;
    return QCoreApplication::exec();
}

// Runs a later start, with `env` changed; returns its exit code, or -1 when it did not end in
// time.
int run_probe(const QString& name, const QMap<QString, QString>& env = {}) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it) {
        if (it.value().isNull())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {PROBE_ARG, name});
    if (!child.waitForFinished(15000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void laterStartsAskTheFirstToShow() {
        SingleInstanceGuard guard("VeltoTest_LaterStarts");
        QVERIFY(!guard.is_already_running());

        // Before the callback is set a later start still ends and nothing breaks.
        QCOMPARE(run_probe(guard.server_name()), 0);
        QTest::qWait(100);

        int shown = 0;
        guard.set_request_handler([&shown](InstanceRequest) { ++shown; });
        QCOMPARE(run_probe(guard.server_name()), 0);
        QTRY_COMPARE(shown, 1);
        QCOMPARE(run_probe(guard.server_name()), 0);
        QTRY_COMPARE(shown, 2);
        QTest::qWait(200);
        QCOMPARE(shown, 2);
    }

    void probeSendsExactlyShowWindow() {
        SingleInstanceGuard names("VeltoTest_Wire");
        QLocalServer listener;
        QVERIFY(listener.listen(names.scoped_name()));

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {PROBE_ARG, names.server_name()});
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 15000);
        QLocalSocket* connection = listener.nextPendingConnection();
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += connection->readAll(),
                                  connection->state() == QLocalSocket::UnconnectedState),
                                 15000);
        received += connection->readAll();
        QCOMPARE(received, QByteArray("SHOW_WINDOW"));
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 15000);
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // Any connection counts as a request to show the window, whatever it sends.
    void anyConnectionCounts_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("other text") << QByteArray("HELLO there\n");
    }
    void anyConnectionCounts() {
        QFETCH(QByteArray, sent);
        SingleInstanceGuard guard("VeltoTest_AnyConnection");
        QVERIFY(!guard.is_already_running());
        int shown = 0;
        guard.set_request_handler([&shown](InstanceRequest) { ++shown; });

        QLocalSocket client;
        client.connectToServer(guard.scoped_name());
        QVERIFY(client.waitForConnected(5000));
        if (!sent.isEmpty()) {
            client.write(sent);
            client.flush();
        }
        QTRY_COMPARE(shown, 1);
        // The guard drops the connection and never answers.
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(client.bytesAvailable(), 0);
    }

    void staleSocketAfterCrashIsReplaced() {
        const QString name = "VeltoTest_Stale";
        QProcess crashed;
        crashed.start(QCoreApplication::applicationFilePath(), {LISTEN_ARG, name});
        QVERIFY(crashed.waitForReadyRead(15000));
        QCOMPARE(crashed.readLine().trimmed(), QByteArray("listening"));
        crashed.kill(); // no clean-up: the socket file stays behind
        QVERIFY(crashed.waitForFinished(15000));

        SingleInstanceGuard guard(name);
        QVERIFY(QFileInfo::exists(guard.scoped_name()));
        QVERIFY(!guard.is_already_running());
        int shown = 0;
        guard.set_request_handler([&shown](InstanceRequest) { ++shown; });
        QCOMPARE(run_probe(name), 0);
        QTRY_COMPARE(shown, 1);
    }

    // A later start can ask for a toggle instead; anything else is a request to show.
    void toggleRequestIsToldApart() {
        SingleInstanceGuard guard("VeltoTest_Toggle");
        QVERIFY(!guard.is_already_running());
        QList<InstanceRequest> requests;
        guard.set_request_handler([&requests](InstanceRequest r) { requests << r; });
        SingleInstanceGuard later("VeltoTest_Toggle");
        QVERIFY(later.is_already_running(InstanceRequest::Toggle));
        QTRY_COMPARE(requests, QList<InstanceRequest>{InstanceRequest::Toggle});
        QCOMPARE(run_probe(guard.server_name()), 0);
        QTRY_COMPARE(requests,
                     (QList<InstanceRequest>{InstanceRequest::Toggle, InstanceRequest::Show}));
    }

    // Two starts of one user find each other whatever their environment says.
    void channelDoesNotDependOnTheEnvironment() {
        SingleInstanceGuard guard("VeltoTest_Env");
        QVERIFY(!guard.is_already_running());
        int shown = 0;
        guard.set_request_handler([&shown](InstanceRequest) { ++shown; });
        QTemporaryDir other_runtime;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", other_runtime.path());
        env.insert("TMPDIR", other_runtime.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {PROBE_ARG, guard.server_name()});
        QVERIFY(child.waitForFinished(15000));
        QCOMPARE(child.exitCode(), 0);
        QTRY_COMPARE(shown, 1);
    }

    // Each graphical session of the user has its own instance: a start in another session (another
    // Wayland or X display) does not reach this one, one in the same session does, whatever screen
    // of the display it names.
    void eachSessionHasItsOwnInstance() {
        SingleInstanceGuard guard("VeltoTest_Sessions");
        QVERIFY(!guard.is_already_running());
        const QString display = qEnvironmentVariable("DISPLAY");
        QVERIFY(!display.isEmpty());
        const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
        const QString name = guard.server_name();
        QCOMPARE(run_probe(name, {{"DISPLAY", display + ".0"}}), 0);
        QCOMPARE(run_probe(name, {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", QString()}}), 3);
        QCOMPARE(
            run_probe(name, {{"WAYLAND_DISPLAY", wayland.isEmpty() ? "wayland-7" : wayland + "x"}}),
            3);
        QCOMPARE(run_probe(name, {{"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}}), 3);
    }

    // The channel belongs to the current user: its name carries the user id, it lies in a
    // directory only the user can enter, and only the user may connect.
    void channelIsUserScopedWithUserOnlyAccess() {
        SingleInstanceGuard guard("VeltoTest_Scope");
        const QString path = guard.scoped_name();
        QVERIFY2(QFileInfo(path).fileName().startsWith("VeltoTest_Scope-" +
                                                       QString::number(getuid()) + "-"),
                 qPrintable(path));
        const QString dir = QFileInfo(path).absolutePath();
        QCOMPARE(dir, "/tmp/velto-" + QString::number(getuid()));
        struct stat dir_info {};
        QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &dir_info), 0);
        QCOMPARE(dir_info.st_mode & 077, 0u);

        QVERIFY(!guard.is_already_running());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, getuid());
        QCOMPARE(info.st_mode & 077, 0u);
    }

    // A directory of that name that others may enter is never used: whoever made it could
    // answer in the program's place.
    void directoryOpenToOthersIsNotUsed() {
        const QString dir = "/tmp/velto-" + QString::number(getuid());
        const QByteArray path = QFile::encodeName(dir);
        struct stat before {};
        QCOMPARE(::lstat(path.constData(), &before), 0);
        QCOMPARE(::chmod(path.constData(), 0777), 0);
        SingleInstanceGuard guard("VeltoTest_Open");
        const QString name = guard.scoped_name();
        ::chmod(path.constData(), before.st_mode & 07777);
        QVERIFY2(!name.startsWith(dir + "/"), qPrintable(name));
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && (qstrcmp(argv[1], PROBE_ARG) == 0 || qstrcmp(argv[1], LISTEN_ARG) == 0))
        return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
