// The shortcut bound through the desktop's portal, against a portal of the tests' own on the test
// environment's session bus (tests/support/fake_portal.py): what binds, what falls back and
// why, and which signals of the desktop are believed.

#include "input/portal_shortcut.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

const QStringList KEYS = {"ctrl", "shift", "space"};

// One run of the fake portal under a bus name of its own, so that tests running at the same time
// never meet it. Its printed lines are collected.
class FakePortal {
public:
    // The bus name joins this process's id with a counter shared by every FakePortal in the
    // process; for example, pid 4242 and the second portal made give the suffix "4242_2". So
    // neither test programs running side by side nor two portals within one test share a name. The
    // script starts asynchronously, so callers wait for its "ready" line before the object under
    // test talks to it.
    explicit FakePortal(const QStringList& arguments) {
        static int count = 0;
        name = QString("org.velto.test.Portal%1_%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(++count);
        process.start("/usr/bin/python3",
                      QStringList{QString(VELTO_SOURCE_DIR) + "/tests/support/fake_portal.py",
                                  "--name", name} +
                          arguments);
    }
    // The script gets its input closed and three seconds to end before it is killed; the second
    // wait lets the kill complete, so the process does not outlive this object.
    ~FakePortal() {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
    // Every 10 ms, only complete lines are moved into `lines`, and the whole list is searched,
    // earlier lines included. A prefix printed before this call therefore matches at once. qWait
    // keeps the event loop turning, so the object under test handles its D-Bus replies while the
    // script is polled. Returns false once the deadline passes.
    bool wait_for(const QString& start, int timeout_ms = 5000) {
        QDeadlineTimer deadline(timeout_ms);
        while (!deadline.hasExpired()) {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
            for (const QString& line : lines)
                if (line.startsWith(start))
                    return true;
            QTest::qWait(10);
        }
        return false;
    }
    // Waits up to 2 s for a matching line, then returns the earliest one collected, or an empty
    // string. Because the earliest match wins, an old line hides a newer one unless `lines` was
    // cleared.
    QString line_starting(const QString& start) {
        wait_for(start, 2000);
        for (const QString& line : lines)
            if (line.startsWith(start))
                return line;
        return {};
    }
    // The script must echo "done " followed by the same line. On failure, QVERIFY returns only
    // from this helper: the test is marked failed but the calling test function goes on.
    void command(const QString& line) {
        process.write((line + "\n").toUtf8());
        QVERIFY(wait_for("done " + line));
    }

    QString name;
    QProcess process;
    QStringList lines;
};

// Short deadlines keep the silent cases quick. They appear in the expected reasons as "0.8 s" for
// 800 ms and "1.2 s" for 1200 ms.
PortalShortcutOptions options_for(const QString& name) {
    PortalShortcutOptions options;
    options.service = name;
    options.answer_timeout_ms = 800;
    options.bind_timeout_ms = 1200;
    return options;
}

} // namespace

class TestPortalShortcut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Without a session bus, every test of the class is skipped rather than failed.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the session bus of scripts/test-env.sh");
    }

    void trigger_in_the_desktop_s_format_data() {
        // Modifiers come out upper-case in the fixed order CTRL, ALT, SHIFT, whatever order they
        // were given in, and "win" becomes LOGO. An empty trigger marks keys that cannot be bound:
        // no plain key, two plain keys, or a name outside the known set.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("default") << "ctrl+shift+space"
                                 << "CTRL+SHIFT+space";
        QTest::newRow("modifiers in order") << "shift+alt+ctrl+a"
                                            << "CTRL+ALT+SHIFT+a";
        QTest::newRow("windows key, enter") << "win+enter"
                                            << "LOGO+Return";
        QTest::newRow("function key") << "alt+f12"
                                      << "ALT+F12";
        QTest::newRow("digit") << "ctrl+7"
                               << "CTRL+7";
        QTest::newRow("modifiers only") << "ctrl+shift"
                                        << "";
        QTest::newRow("two keys") << "ctrl+a+b"
                                  << "";
        QTest::newRow("unknown name") << "ctrl+f13"
                                      << "";
    }
    void trigger_in_the_desktop_s_format() {
        QFETCH(QString, keys);
        QFETCH(QString, trigger);
        // For example, "win+enter" splits into {"win", "enter"} and must give "LOGO+Return".
        QCOMPARE(portal_trigger(keys.split('+')), trigger);
    }

    // Every way a desktop may answer: binding ends in `bound` with what the desktop says the
    // keys are, anything else in `failed` with a reason, within the deadlines.
    void binds_or_says_why_not_data() {
        // Arguments for the fake portal script, except "--absent", which the test itself consumes.
        QTest::addColumn<QStringList>("portal");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("expected"); // the trigger, or a part of the reason
        // The failed signal's second argument; in these rows it is true only when no usable
        // global-shortcut portal is found at all.
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("bound") << QStringList{} << true << "Ctrl+Shift+Space" << false;
        // Keys the desktop leaves unnamed, or names in a list of the wrong type, still count as
        // bound, with an empty description.
        QTest::newRow("keys the desktop does not name")
            << QStringList{"--bind", "unlisted"} << true << "" << false;
        QTest::newRow("shortcut list of the wrong type")
            << QStringList{"--bind", "not-a-list"} << true << "" << false;
        QTest::newRow("no such portal")
            << QStringList{"--absent"} << false << "offers no global shortcuts" << true;
        QTest::newRow("portal without global shortcuts")
            << QStringList{"--version", "none"} << false << "offers no global shortcuts" << true;
        QTest::newRow("version not a number")
            << QStringList{"--version", "string"} << false << "no usable version" << true;
        QTest::newRow("session refused with an error")
            << QStringList{"--create", "error"} << false << "refused" << false;
        QTest::newRow("session cancelled")
            << QStringList{"--create", "cancel"} << false << "cancelled" << false;
        QTest::newRow("session answer of the wrong type")
            << QStringList{"--create", "wrong"} << false << "unexpected s" << false;
        QTest::newRow("session call never answered")
            << QStringList{"--create", "silent-call"} << false << "did not answer within 0.8 s"
            << false;
        QTest::newRow("session never answered")
            << QStringList{"--create", "silent"} << false << "did not answer within 0.8 s" << false;
        QTest::newRow("user cancels binding")
            << QStringList{"--bind", "cancel"} << false << "cancelled" << false;
        QTest::newRow("binding never answered")
            << QStringList{"--bind", "silent"} << false << "did not answer within 1.2 s" << false;
    }
    void binds_or_says_why_not() {
        QFETCH(QStringList, portal);
        QFETCH(bool, bound);
        QFETCH(QString, expected);
        QFETCH(bool, unavailable);
        // "--absent" never reaches the script. The script still runs under its own name, but the
        // object is pointed at that name plus "_nobody", which nothing owns.
        const bool absent = portal.removeAll("--absent") > 0;
        FakePortal fake(portal);
        if (!absent)
            QVERIFY(fake.wait_for("ready"));
        PortalShortcut shortcut(QDBusConnection::sessionBus(),
                                options_for(absent ? fake.name + "_nobody" : fake.name));
        QSignalSpy bound_spy(&shortcut, &PortalShortcut::bound);
        QSignalSpy failed_spy(&shortcut, &PortalShortcut::failed);
        shortcut.bind(KEYS);
        // Four seconds leaves room beyond both deadlines set by options_for.
        QTRY_VERIFY_WITH_TIMEOUT(bound_spy.size() + failed_spy.size() > 0, 4000);
        if (bound) {
            QCOMPARE(bound_spy.size(), 1);
            QCOMPARE(bound_spy.at(0).at(0).toString(), expected);
            QVERIFY(shortcut.is_bound());
            // The logged call must carry the shortcut id, KEYS in the desktop's format and a
            // description beginning "Show".
            const QString call = fake.line_starting("BindShortcuts");
            QVERIFY2(call.contains("id=toggle-popup trigger=CTRL+SHIFT+space description=Show"),
                     qPrintable(call));
        } else {
            QCOMPARE(failed_spy.size(), 1);
            QVERIFY2(failed_spy.at(0).at(0).toString().contains(expected),
                     qPrintable(failed_spy.at(0).at(0).toString()));
            QCOMPARE(failed_spy.at(0).at(1).toBool(), unavailable);
            QVERIFY(!shortcut.is_bound());
        }
        // Nothing more comes later (a late answer, the deadline of a finished step).
        QTest::qWait(1500);
        // After 1.5 s, longer than either deadline, there is still exactly one outcome.
        QCOMPARE(bound_spy.size() + failed_spy.size(), 1);
    }

    // Only the first answer counts; a description of a megabyte with escape codes is kept short
    // and printable.
    void answers_are_taken_once_and_kept_short() {
        {
            FakePortal fake({"--bind", "twice"});
            QVERIFY(fake.wait_for("ready"));
            PortalShortcut shortcut(QDBusConnection::sessionBus(), options_for(fake.name));
            QSignalSpy bound_spy(&shortcut, &PortalShortcut::bound);
            shortcut.bind(KEYS);
            QTRY_COMPARE(bound_spy.size(), 1);
            QTest::qWait(300);
            // The script's second answer, which has arrived by now, must not add a second bound
            // signal.
            QCOMPARE(bound_spy.size(), 1);
            QCOMPARE(shortcut.trigger_description(), "Ctrl+Shift+Space");
        }
        FakePortal fake({"--bind", "huge"});
        QVERIFY(fake.wait_for("ready"));
        PortalShortcut shortcut(QDBusConnection::sessionBus(), options_for(fake.name));
        QSignalSpy bound_spy(&shortcut, &PortalShortcut::bound);
        shortcut.bind(KEYS);
        QTRY_COMPARE(bound_spy.size(), 1);
        const QString trigger = shortcut.trigger_description();
        // The description is cut to MAX_DESCRIPTION characters, the last of which is an ellipsis.
        QCOMPARE(trigger.size(), PortalShortcut::MAX_DESCRIPTION);
        QVERIFY2(trigger.startsWith("Ctrl+ [31mXXX") && trigger.endsWith("…"), qPrintable(trigger));
    }

    // Only the program's own shortcut of its own session toggles; the desktop's new keys are
    // shown; a new binding drops the old session, whose presses no longer count; and a session
    // the desktop ends is a failure.
    void believes_only_its_own_session() {
        FakePortal fake({});
        QVERIFY(fake.wait_for("ready"));
        PortalShortcut shortcut(QDBusConnection::sessionBus(), options_for(fake.name));
        QSignalSpy bound_spy(&shortcut, &PortalShortcut::bound);
        QSignalSpy failed_spy(&shortcut, &PortalShortcut::failed);
        QSignalSpy activated_spy(&shortcut, &PortalShortcut::activated);
        shortcut.bind(KEYS);
        QTRY_COMPARE(bound_spy.size(), 1);
        // From the logged call's second space-separated word, everything after its first '=' is
        // taken as the path of the session in use.
        const QString first_session =
            fake.line_starting("BindShortcuts").section(' ', 1, 1).section('=', 1);
        QVERIFY(first_session.startsWith("/org/freedesktop/portal/desktop/session/"));

        // Of these four, only the toggle-popup activation given with "-" is expected to count. The
        // first names another session, the second another shortcut id, and the third is a signal
        // of the wrong form.
        fake.command("activate /org/freedesktop/portal/desktop/session/other/s toggle-popup");
        fake.command("activate - another-shortcut");
        fake.command("activate-wrong");
        fake.command("activate - toggle-popup");
        QTRY_COMPARE(activated_spy.size(), 1);

        // New keys from the desktop emit bound again with the desktop's description, with no bind
        // call by the program.
        fake.command("changed Alt+F9");
        QTRY_COMPARE(bound_spy.size(), 2);
        QCOMPARE(bound_spy.at(1).at(0).toString(), "Alt+F9");

        // Clearing the list lets wait_for and line_starting see only what the new binding causes.
        fake.lines.clear();
        shortcut.bind({"alt", "f9"});
        QVERIFY(fake.wait_for("Close " + first_session));
        QVERIFY(fake.line_starting("BindShortcuts").contains("trigger=ALT+F9"));
        QTRY_COMPARE(bound_spy.size(), 3);
        // The closed first session's activation must be ignored. The 100 ms wait afterwards checks
        // that no late second count arrives.
        fake.command("activate " + first_session + " toggle-popup");
        fake.command("activate - toggle-popup");
        QTRY_COMPARE(activated_spy.size(), 2);
        QTest::qWait(100);
        QCOMPARE(activated_spy.size(), 2);

        // The desktop ending the session raises failed, and activations after it are ignored.
        fake.command("close");
        QTRY_COMPARE(failed_spy.size(), 1);
        QVERIFY(failed_spy.at(0).at(0).toString().contains("ended the shortcut session"));
        fake.command("activate - toggle-popup");
        QTest::qWait(100);
        QCOMPARE(activated_spy.size(), 2);
    }
};

// Only the core event loop and D-Bus are needed; no widgets are created.
QTEST_GUILESS_MAIN(TestPortalShortcut)
#include "tst_portal_shortcut.moc"
