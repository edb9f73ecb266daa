// The clipboard watcher's reporting rules, with a scripted clipboard.

#include "input/clipboard_watcher.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <mutex>

namespace {

// A clipboard whose content the test changes; each read takes the next scripted value once the
// previous one has been seen.
class ScriptedClipboard {
public:
    explicit ScriptedClipboard(std::vector<std::string> values) : _values(std::move(values)) {}
    // Reads come from the watcher's thread while the test thread polls the atomic reads counter,
    // so _next is guarded by the mutex. The counter goes up before any throw, so a failed read
    // still counts as a turn.
    std::optional<std::string> read() {
        std::lock_guard<std::mutex> lock(_mutex);
        ++reads;
        if (_next >= _values.size())
            return _values.empty() ? std::string() : _values.back();
        const std::string& value = _values[_next++];
        if (value == "<fail>")
            throw std::runtime_error("the clipboard is locked");
        if (value == "<secret>")
            return std::nullopt;
        return value;
    }
    std::atomic<int> reads{0};

private:
    std::mutex _mutex;
    std::vector<std::string> _values;
    size_t _next = 0;
};

// Runs a poll-only watcher on the scripted reader until it has read `turns` times or 30 s have
// passed, then returns the emitted texts in order.
QStringList run_watcher(ScriptedClipboard& clipboard, int turns) {
    ClipboardWatcher watcher;
    watcher.set_detection_for_tests(ClipboardWatcher::Detection::poll_only);
    watcher.set_reader_for_tests([&clipboard] { return clipboard.read(); });
    QSignalSpy spy(&watcher, &ClipboardWatcher::new_text);
    watcher.start();
    QDeadlineTimer deadline(30000);
    while (clipboard.reads < turns && !deadline.hasExpired())
        QTest::qWait(20);
    // The thread is stopped and joined before the spy is read, so no emission can arrive while the
    // texts are collected.
    watcher.requestInterruption();
    watcher.wait();
    QStringList texts;
    for (const auto& args : spy)
        texts << args.first().toString();
    return texts;
}

} // namespace

class TestClipboardWatcher : public QObject {
    Q_OBJECT

private slots:
    void reports_each_new_non_blank_text_data() {
        QTest::addColumn<QStringList>("clipboard");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("text already there") << QStringList{"hello"} << QStringList{"hello"};
        QTest::newRow("same text twice") << QStringList{"a", "a", "a"} << QStringList{"a"};
        QTest::newRow("A B A") << QStringList{"A", "B", "A"} << QStringList{"A", "B", "A"};
        QTest::newRow("blank never reported, never remembered")
            << QStringList{"A", "  \t\n", "", "A"} << QStringList{"A"};
        QTest::newRow("whitespace kept")
            << QStringList{"  padded\r\n"} << QStringList{"  padded\r\n"};
        QTest::newRow("no text (an image) reads as empty")
            << QStringList{"", "x", ""} << QStringList{"x"};
        QTest::newRow("non-ASCII") << QStringList{"Grüße 👋"} << QStringList{"Grüße 👋"};
        // A secret read yields no text, and the expected list requires it to make the watcher
        // forget "A", so the same text afterwards counts as new.
        QTest::newRow("same text after a secret")
            << QStringList{"A", "<secret>", "A"} << QStringList{"A", "A"};
        QTest::newRow("secret then other text")
            << QStringList{"<secret>", "<secret>", "B", "B"} << QStringList{"B"};
    }
    void reports_each_new_non_blank_text() {
        QFETCH(QStringList, clipboard);
        QFETCH(QStringList, reported);
        std::vector<std::string> values;
        for (const QString& v : clipboard)
            values.push_back(v.toStdString());
        ScriptedClipboard scripted(values);
        // One read more than the script has, so the last scripted value is followed by one
        // repeated read. For {"a","a","a"} the watcher runs until 4 reads.
        QCOMPARE(run_watcher(scripted, static_cast<int>(values.size()) + 1), reported);
    }

    void a_failed_read_is_logged_and_the_watcher_goes_on() {
        TempDataDir data;
        ScriptedClipboard scripted({"<fail>", "after"});
        // Three turns: the throwing read, "after", and one repeat of "after". The watcher must
        // survive the exception to reach the second.
        QCOMPARE(run_watcher(scripted, 3), QStringList{"after"});
        QCOMPARE(data.logEntries(),
                 QStringList{"[clipboard_watcher] runtime_error: the clipboard is locked"});
    }

    void stops_within_one_poll() {
        ScriptedClipboard scripted({"x"});
        ClipboardWatcher watcher;
        watcher.set_detection_for_tests(ClipboardWatcher::Detection::poll_only);
        watcher.set_reader_for_tests([&scripted] { return scripted.read(); });
        watcher.start();
        // Waits for a first read, so the interruption reaches a watcher already inside its polling
        // loop.
        QTRY_VERIFY(scripted.reads >= 1);
        QElapsedTimer timer;
        timer.start();
        watcher.requestInterruption();
        // Both the join and the measured time must stay under 1500 ms.
        QVERIFY(watcher.wait(1500));
        QVERIFY(timer.elapsed() < 1500);
    }
};

QTEST_GUILESS_MAIN(TestClipboardWatcher)
#include "tst_clipboard_watcher.moc"
