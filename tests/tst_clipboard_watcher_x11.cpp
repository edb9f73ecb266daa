// The clipboard watcher on a real X server, with xclip, Qt's own clipboard, a silent owner and
// owners that mark their content as secret as the clipboard's owner.

#include "input/clipboard_watcher.h"
#include "platform/clipboard.h"
#include "support/platform_test_support.h"
#include "support/selection_owner_x11.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

// Xlib last: it defines words (None, Bool, KeyPress...) that Qt's headers use.
#include <X11/Xlib.h>

namespace {

// Owns the clipboard on its own connection and never answers a request.
class SilentOwner {
public:
    SilentOwner() {
        _display = XOpenDisplay(nullptr);
        const Window window =
            XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(_display, XInternAtom(_display, "CLIPBOARD", False), window,
                           CurrentTime);
        XSync(_display, False);
    }
    ~SilentOwner() { XCloseDisplay(_display); } // its window, and so the ownership, goes too

private:
    Display* _display = nullptr;
};

QStringList texts(const QSignalSpy& spy) {
    QStringList result;
    for (const auto& arguments : spy)
        result << arguments.at(0).toString();
    return result;
}

// More than two polling turns, to show that something was not reported.
void wait_for_turns() {
    QTest::qWait(1200);
}

} // namespace

class TestClipboardWatcherX11 : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        if (_watcher) {
            _watcher->requestInterruption();
            QVERIFY(_watcher->wait(5000));
            _watcher.reset();
        }
    }

    void reports_each_new_non_blank_text() {
        testsupport::set_clipboard_text("alpha");
        QSignalSpy& spy = start();
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), QStringList{"alpha"}, 10000); // already there

        testsupport::set_clipboard_text("alpha"); // the same text again, from a new owner
        wait_for_turns();
        testsupport::set_clipboard_text(" \t\n  "); // blank
        wait_for_turns();
        testsupport::set_clipboard_text("alpha");
        wait_for_turns();
        testsupport::set_clipboard_image(); // no text
        wait_for_turns();
        QCOMPARE(texts(spy), QStringList{"alpha"});

        testsupport::set_clipboard_text("beta");
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy).size(), 2, 10000);
        testsupport::set_clipboard_text("alpha");
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy).size(), 3, 10000);
        testsupport::set_clipboard_text("  Grüße 😀\n");
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy).size(), 4, 10000);
        QCOMPARE(texts(spy), (QStringList{"alpha", "beta", "alpha", "  Grüße 😀\n"}));
    }

    void reports_ten_megabytes() {
        QByteArray big;
        while (big.size() < 10 * 1024 * 1024)
            big += "line " + QByteArray::number(big.size()) + " äöü\n";
        testsupport::set_clipboard_text(big.toStdString());
        QSignalSpy& spy = start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        QCOMPARE(spy.at(0).at(0).toString().toUtf8(), big);
    }

    void reads_the_text_our_own_gui_thread_owns() {
        // Works while the GUI thread serves the clipboard requests, as QTRY_* does.
        QGuiApplication::clipboard()->setText("from Qt — ✓");
        QSignalSpy& spy = start();
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), QStringList{"from Qt — ✓"}, 10000);
    }

    void logs_an_owner_that_never_answers_and_goes_on() {
        TempDataDir data;
        auto silent = std::make_unique<SilentOwner>();
        QSignalSpy& spy = start();
        const QString line = "[clipboard_watcher] ClipboardError: The clipboard owner did not "
                             "answer within 1000 ms";
        QTRY_VERIFY_WITH_TIMEOUT(data.logEntries().contains(line), 15000);
        silent.reset();
        testsupport::set_clipboard_text("after the silence");
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), QStringList{"after the silence"}, 15000);
    }

    // Without polling, only the change notification can tell the watcher of the second copy.
    void sees_a_copy_without_polling() {
        testsupport::set_clipboard_text("first");
        QSignalSpy& spy = start(ClipboardWatcher::Detection::notify_only);
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), QStringList{"first"}, 10000);
        testsupport::set_clipboard_text("second");
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), (QStringList{"first", "second"}), 10000);
    }

    void skips_a_secret_and_shows_the_next_copy_data() {
        QTest::addColumn<QString>("hint"); // empty: this program's own excluded write
        QTest::newRow("password manager hint") << "x-kde-passwordManagerHint";
        QTest::newRow("hint as a MIME type") << "text/x-kde-passwordManagerHint";
        QTest::newRow("own excluded write") << "";
    }
    void skips_a_secret_and_shows_the_next_copy() {
        QFETCH(QString, hint);
        TempDataDir data;
        testsupport::set_clipboard_text("before");
        QSignalSpy& spy = start(ClipboardWatcher::Detection::notify_only);
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), QStringList{"before"}, 10000);

        std::unique_ptr<testsupport::SelectionOwner> owner;
        if (hint.isEmpty()) {
            platform::write_clipboard_text_excluded("hunter2");
        } else {
            owner = std::make_unique<testsupport::SelectionOwner>(
                testsupport::SelectionOwner::Targets{{"UTF8_STRING", "hunter2"},
                                                     {"STRING", "hunter2"},
                                                     {hint.toStdString(), "secret"}});
            QTRY_VERIFY_WITH_TIMEOUT(owner->was_asked_for(hint.toStdString()), 10000);
        }
        wait_for_turns();
        if (owner) {
            QVERIFY(!owner->was_asked_for("UTF8_STRING"));
            QVERIFY(!owner->was_asked_for("STRING"));
        }
        QCOMPARE(texts(spy), QStringList{"before"});

        // The same text as before the secret is a new copy.
        testsupport::set_clipboard_text("before");
        QTRY_COMPARE_WITH_TIMEOUT(texts(spy), (QStringList{"before", "before"}), 10000);
        QCOMPARE(data.logEntries(), QStringList{});
    }

    void stops_within_600_ms() {
        testsupport::set_clipboard_text("stop test");
        QSignalSpy& spy = start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QTest::qWait(700);
        QElapsedTimer timer;
        timer.start();
        _watcher->requestInterruption();
        QVERIFY(_watcher->wait(600));
        qInfo() << "stopped after" << timer.elapsed() << "ms";
    }

private:
    QSignalSpy&
    start(ClipboardWatcher::Detection detection = ClipboardWatcher::Detection::notify_else_poll) {
        _watcher = std::make_unique<ClipboardWatcher>();
        _watcher->set_detection_for_tests(detection);
        _spy = std::make_unique<QSignalSpy>(_watcher.get(), &ClipboardWatcher::new_text);
        _watcher->start();
        return *_spy;
    }

    std::unique_ptr<ClipboardWatcher> _watcher;
    std::unique_ptr<QSignalSpy> _spy;
};

QTEST_MAIN(TestClipboardWatcherX11)
#include "tst_clipboard_watcher_x11.moc"
