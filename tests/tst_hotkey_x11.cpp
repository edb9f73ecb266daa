// The global shortcut on a real X server: its registration with the keyboard hook, the trace
// lines and retry path, the combination toggling the popup while the keys still reach the
// focused window, and recording a combination from real key events.

#include "input/shortcut_button.h"
#include "input/shortcut_registrar.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/settings_store.h"
#include "support/test_env.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {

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
        return button.is_recording();
    }
};

// The next handle the hook hands out, taken and given back at once. Handles are handed out in
// order, so the registrar's latest registration is the one before it.
platform::HotkeyHandle next_handle() {
    const platform::HotkeyHandle handle = platform::add_hotkey("f12", [] {});
    platform::remove_hotkey(handle);
    return handle;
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

// The popup and its shortcut, wired as the program wires them.
struct PopupWithShortcut {
    SettingsStore store;
    PopupController popup{store, "key"};
    ShortcutRegistrar shortcut;

    PopupWithShortcut() {
        QObject::connect(&shortcut, &ShortcutRegistrar::activated, &popup,
                         &PopupController::toggle);
    }
    bool is_shown() const { return popup.window().isVisible(); }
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
    PopupWithShortcut app;
    app.shortcut.register_keys({"ctrl", "shift", "space"});
    QVERIFY(app.shortcut.is_registered());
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
    QTRY_VERIFY_WITH_TIMEOUT(app.is_shown(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(counter.presses, 1, 10000); // the hook swallowed nothing
    // Opened by the shortcut, the popup takes the keyboard, so the next press goes to it.
    QTRY_VERIFY_WITH_TIMEOUT(app.popup.window().isActiveWindow(), 10000);

    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.is_shown(), 10000);
}

void TestHotkeyX11::registration_traces_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<bool>("registered");

    QTest::newRow("names lower-cased")
        << QStringList{"CTRL", "Win", "F5"}
        << QStringList{"[shortcut] Attempting to register: ctrl+win+f5",
                       "[shortcut] ✓ Registered: ctrl+win+f5"}
        << true;
    QTest::newRow("empty list") << QStringList{} << QStringList{"[shortcut] No keys configured"}
                                << false;
    QTest::newRow("name outside the vocabulary takes the retry path")
        << QStringList{"ctrl", "bogus"}
        << QStringList{"[shortcut] Attempting to register: ctrl+bogus",
                       "[shortcut] ✗ Failed to register 'ctrl+bogus': ",
                       "[shortcut] Retrying with alternative registration...",
                       "[shortcut] ✗ Alternative also failed: "}
        << false;
}

void TestHotkeyX11::registration_traces() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, trace);
    QFETCH(bool, registered);

    TempDataDir dir;
    ShortcutRegistrar shortcut;
    QSignalSpy errors(&shortcut, &ShortcutRegistrar::error_changed);
    CoutCapture capture;
    shortcut.register_keys(keys);

    QStringList lines = capture.lines().filter("[shortcut]");
    lines.removeAll("[shortcut] Starting keyboard listener..."); // only when not yet running
    QCOMPARE(lines.size(), trace.size());
    for (int i = 0; i < trace.size(); ++i) {
        QVERIFY2(lines[i].startsWith(trace[i]), qPrintable(lines[i]));
        if (trace[i].endsWith(": ")) // the hook's message follows
            QVERIFY2(lines[i].size() > trace[i].size(), qPrintable(lines[i]));
    }
    QCOMPARE(shortcut.is_registered(), registered);
    const bool failed = trace.size() == 4;
    QCOMPARE(dir.logEntries().filter("[register_hotkey]").size(), failed ? 1 : 0);

    // A failure is told once, with the hook's reason; a working registration clears it.
    QCOMPARE(errors.count(), failed ? 1 : 0);
    QCOMPARE(shortcut.error().startsWith("The shortcut does not work: "), failed);
    if (failed) {
        QVERIFY(shortcut.error().size() > QString("The shortcut does not work: ").size());
        QCOMPARE(errors.at(0).at(0).toString(), shortcut.error());
        shortcut.register_keys({"ctrl", "alt", "j"});
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(1).at(0).toString(), QString());
        QVERIFY(shortcut.error().isEmpty());
    }
}

void TestHotkeyX11::reregistering_replaces_the_old_combination() {
    TempDataDir dir;
    PopupWithShortcut app;
    app.shortcut.register_keys({"ctrl", "shift", "space"});
    QVERIFY(listener_delivers_keys());
    app.shortcut.register_keys({"ctrl", "alt", "k"});
    QVERIFY(app.shortcut.is_registered());
    // The old registration is gone from the hook, not only forgotten.
    const platform::HotkeyHandle next = next_handle();
    QVERIFY_THROWS_EXCEPTION(platform::HookError, platform::remove_hotkey(next - 2));

    // Only the new combination toggles the popup.
    QVERIFY(xdotool_key("ctrl+shift+space"));
    QTest::qWait(500);
    QVERIFY(!app.is_shown());
    QVERIFY(xdotool_key("ctrl+alt+k"));
    QTRY_VERIFY_WITH_TIMEOUT(app.is_shown(), 10000);

    // Removing leaves nothing registered: the combination no longer toggles.
    app.shortcut.unregister();
    QVERIFY(!app.shortcut.is_registered());
    QVERIFY(xdotool_key("ctrl+alt+k"));
    QTest::qWait(500);
    QVERIFY(app.is_shown());
}

// The registration vanished from the hook behind the registrar's back: replacing it logs the
// failed removal and registers the new combination all the same.
void TestHotkeyX11::failed_removal_is_logged_and_registration_goes_on() {
    TempDataDir dir;
    ShortcutRegistrar shortcut;
    shortcut.register_keys({"ctrl", "alt", "h"});
    platform::remove_hotkey(next_handle() - 1);

    CoutCapture capture;
    shortcut.register_keys({"ctrl", "alt", "j"});
    QCOMPARE(dir.logEntries().filter("[remove_hotkey]").size(), 1);
    QVERIFY(capture.lines().contains("[shortcut] ✓ Registered: ctrl+alt+j"));
    QVERIFY(shortcut.is_registered());
    // The new registration is a live one: removing it logs nothing more.
    shortcut.unregister();
    QCOMPARE(dir.logEntries().filter("[remove_hotkey]").size(), 1);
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
