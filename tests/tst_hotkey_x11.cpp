// The global shortcut on a real X server: registration with the keyboard hook, its trace lines
// and retry path, the stored combination toggling the popup while the keys still reach the
// focused window, and recording a combination from real key events.

#include "input/shortcut_button.h"
#include "popup/clipboard_popup.h"
#include "support/test_env.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {

void write_settings(const TempDataDir& dir, const QByteArray& shortcut_json) {
    Settings record = DEFAULT_SETTINGS();
    record["selected_model"] = DEFAULT_DEEPINFRA_MODEL;
    record["shortcut"] = Settings::parse(shortcut_json.toStdString());
    dir.write("software_settings.json", QByteArray::fromStdString(dump_settings(record)));
}

// Presses and releases a chord through the X server, as a user would.
bool xdotool_key(const QString& chord) {
    return QProcess::execute("xdotool", {"key", chord}) == 0;
}

bool listener_delivers_keys() {
    return platform::wait_for_listener(std::chrono::seconds(10));
}

// A shortcut button in a focused window, recording.
struct RecordingButton {
    ShortcutButton button{{"ctrl", "shift", "space"}};
    QSignalSpy changed{&button, &ShortcutButton::shortcut_changed};

    bool start() {
        button.show();
        button.activateWindow();
        if (!QTest::qWaitForWindowActive(&button, 10000))
            return false;
        button.click();
        return button.isRecording();
    }
};

void unregister(ClipboardPopup& popup) {
    if (popup._hotkey_handle)
        platform::remove_hotkey(*popup._hotkey_handle);
    popup._hotkey_handle.reset();
}

// Counts the space presses that reach a widget.
class SpaceCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
            ++presses;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestHotkeyX11 : public QObject {
    Q_OBJECT
private slots:
    void shortcut_toggles_popup_and_keys_reach_focused_window();
    void registration_traces_data();
    void registration_traces();
    void reregistering_replaces_the_old_combination();
    void failed_removal_is_logged_and_registration_goes_on();
    void modifiers_are_recorded_as_the_listener_names_them();
    void recording_the_current_combination_does_not_fire_it();
    void cleanupTestCase();
};

void TestHotkeyX11::shortcut_toggles_popup_and_keys_reach_focused_window() {
    TempDataDir dir;
    write_settings(dir, R"(["ctrl","shift","space"])");
    ClipboardPopup popup("key");
    QVERIFY(popup._hotkey_handle);
    QVERIFY(platform::is_listener_running());
    QVERIFY(listener_delivers_keys());

    QLineEdit edit;
    SpaceCounter counter;
    edit.installEventFilter(&counter);
    edit.move(100, 100);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&edit, 10000));

    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTRY_VERIFY_WITH_TIMEOUT(popup.isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(counter.presses, 1, 10000); // the hook swallowed nothing
    QVERIFY(edit.isActiveWindow());                       // the popup took no focus

    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(counter.presses, 2, 10000);
    unregister(popup);
}

void TestHotkeyX11::registration_traces_data() {
    QTest::addColumn<QByteArray>("shortcut");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<bool>("registered");

    QTest::newRow("names lower-cased")
        << QByteArray(R"(["CTRL","Win","F5"])")
        << QStringList{"[shortcut] Attempting to register: ctrl+win+f5",
                       "[shortcut] ✓ Registered: ctrl+win+f5"}
        << true;
    QTest::newRow("empty list") << QByteArray("[]") << QStringList{"[shortcut] No keys configured"}
                                << false;
    QTest::newRow("name outside the vocabulary takes the retry path")
        << QByteArray(R"(["ctrl","bogus"])")
        << QStringList{"[shortcut] Attempting to register: ctrl+bogus",
                       "[shortcut] ✗ Failed to register 'ctrl+bogus': ",
                       "[shortcut] Retrying with alternative registration...",
                       "[shortcut] ✗ Alternative also failed: "}
        << false;
}

void TestHotkeyX11::registration_traces() {
    QFETCH(QByteArray, shortcut);
    QFETCH(QStringList, trace);
    QFETCH(bool, registered);

    TempDataDir dir;
    write_settings(dir, shortcut);
    CoutCapture capture;
    ClipboardPopup popup("key");

    QStringList lines = capture.lines().filter("[shortcut]");
    lines.removeAll("[shortcut] Starting keyboard listener..."); // only when not yet running
    QCOMPARE(lines.size(), trace.size());
    for (int i = 0; i < trace.size(); ++i) {
        QVERIFY2(lines[i].startsWith(trace[i]), qPrintable(lines[i]));
        if (trace[i].endsWith(": ")) // the hook's message follows
            QVERIFY2(lines[i].size() > trace[i].size(), qPrintable(lines[i]));
    }
    QCOMPARE(popup._hotkey_handle.has_value(), registered);
    const bool failed = trace.size() == 4;
    QCOMPARE(dir.logEntries().filter("[register_hotkey]").size(), failed ? 1 : 0);
    unregister(popup);
}

void TestHotkeyX11::reregistering_replaces_the_old_combination() {
    TempDataDir dir;
    write_settings(dir, R"(["ctrl","shift","space"])");
    ClipboardPopup popup("key");
    QVERIFY(listener_delivers_keys());
    const platform::HotkeyHandle old_handle = *popup._hotkey_handle;

    popup.settings["shortcut"] = Settings::parse(R"(["ctrl","alt","k"])");
    popup._register_shortcut();
    QVERIFY(popup._hotkey_handle && *popup._hotkey_handle != old_handle);
    QVERIFY_THROWS_EXCEPTION(platform::HookError, platform::remove_hotkey(old_handle));

    // Only the new combination toggles the popup.
    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTest::qWait(500);
    QVERIFY(!popup.isVisible());
    QVERIFY(xdotool_key("ctrl+alt+k"));
    QTRY_VERIFY_WITH_TIMEOUT(popup.isVisible(), 10000);

    // Removing leaves nothing registered: the combination no longer toggles.
    unregister(popup);
    QVERIFY(xdotool_key("ctrl+alt+k"));
    QTest::qWait(500);
    QVERIFY(popup.isVisible());
}

void TestHotkeyX11::failed_removal_is_logged_and_registration_goes_on() {
    TempDataDir dir;
    write_settings(dir, "[]");
    ClipboardPopup popup("key");
    popup._hotkey_handle = platform::HotkeyHandle(987654321); // not a registration
    popup.settings["shortcut"] = Settings::parse(R"(["ctrl","alt","j"])");
    CoutCapture capture;
    popup._register_shortcut();

    QCOMPARE(dir.logEntries().filter("[remove_hotkey]").size(), 1);
    QVERIFY(capture.lines().contains("[shortcut] ✓ Registered: ctrl+alt+j"));
    QVERIFY(popup._hotkey_handle && *popup._hotkey_handle != 987654321u);
    unregister(popup);
}

// Alt pressed while Shift is held gives Meta on X layouts; the listener calls that key "alt", and
// so must the recording.
void TestHotkeyX11::modifiers_are_recorded_as_the_listener_names_them() {
    RecordingButton recording;
    QVERIFY(recording.start());
    QCOMPARE(QProcess::execute("xdotool", {"keydown", "shift", "keydown", "alt", "keydown", "a",
                                           "keyup", "a", "keyup", "alt", "keyup", "shift"}),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(recording.changed.count(), 1, 10000);
    QCOMPARE(recording.button.keys(), (QStringList{"shift", "alt", "a"}));
}

void TestHotkeyX11::recording_the_current_combination_does_not_fire_it() {
    std::atomic<int> fired{0};
    std::atomic<int> sentinel{0};
    const platform::HotkeyHandle handle =
        platform::add_hotkey("ctrl+shift+space", [&] { ++fired; });
    const platform::HotkeyHandle sentinel_handle = platform::add_hotkey("f9", [&] { ++sentinel; });
    platform::start_listener();
    QVERIFY(listener_delivers_keys());

    RecordingButton recording;
    QVERIFY(recording.start());
    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTRY_COMPARE_WITH_TIMEOUT(recording.changed.count(), 1, 10000);
    QCOMPARE(recording.button.keys(), (QStringList{"ctrl", "shift", "space"}));
    // Once the sentinel fires, the listener has seen every key before it.
    QVERIFY(xdotool_key("F9"));
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.load(), 1, 10000);
    QCOMPARE(fired.load(), 0);

    // After the recording the combination works again.
    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTRY_COMPARE_WITH_TIMEOUT(fired.load(), 1, 10000);
    platform::remove_hotkey(handle);
    platform::remove_hotkey(sentinel_handle);
}

void TestHotkeyX11::cleanupTestCase() {
    platform::stop_listener();
}

QTEST_MAIN(TestHotkeyX11)
#include "tst_hotkey_x11.moc"
