// Recording a key combination on the shortcut button, and the key-name vocabulary.

#include "input/key_vocabulary.h"
#include "input/shortcut_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

// Every button in these tests starts with this combination. The last recording row reuses it to
// show that an unchanged result is still reported.
const QStringList DEFAULT_KEYS{"ctrl", "shift", "space"};

// Maps this test's own tokens to Qt keys. The tokens (super, kpenter, f13, comma) need not be
// names that key_name gives. The assert stops in debug builds on an unknown token, since value()
// would otherwise return a zero key.
Qt::Key key_of(const QString& token) {
    static const QHash<QString, Qt::Key> keys{
        {"ctrl", Qt::Key_Control}, {"shift", Qt::Key_Shift},   {"alt", Qt::Key_Alt},
        {"meta", Qt::Key_Meta},    {"super", Qt::Key_Super_L}, {"space", Qt::Key_Space},
        {"enter", Qt::Key_Return}, {"kpenter", Qt::Key_Enter}, {"esc", Qt::Key_Escape},
        {"tab", Qt::Key_Tab},      {"left", Qt::Key_Left},     {"a", Qt::Key_A},
        {"s", Qt::Key_S},          {"z", Qt::Key_Z},           {"1", Qt::Key_1},
        {"f5", Qt::Key_F5},        {"f12", Qt::Key_F12},       {"f13", Qt::Key_F13},
        {"comma", Qt::Key_Comma}};
    Q_ASSERT_X(keys.contains(token), "key_of", qPrintable(token));
    return keys.value(token);
}

// Sends straight to the widget, bypassing focus and any keyboard grab, so the button's own
// handling is tested alone.
void send_key(QWidget* target, QEvent::Type type, Qt::Key key, bool auto_repeat) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), auto_repeat);
    QApplication::sendEvent(target, &event);
}

// Plays a key sequence: "+x" presses x, "-x" releases it, "^x" is one auto-repeat of a held x
// (a synthesised release followed by a press).
void play(QWidget* target, const QString& sequence) {
    for (const QString& token : sequence.split(' ', Qt::SkipEmptyParts)) {
        // mid(1) drops the leading sign. Any token not starting with + or - is taken as ^, an
        // auto-repeat.
        const Qt::Key key = key_of(token.mid(1));
        if (token.startsWith('+')) {
            send_key(target, QEvent::KeyPress, key, false);
        } else if (token.startsWith('-')) {
            send_key(target, QEvent::KeyRelease, key, false);
        } else {
            // Both events of the pair carry the auto-repeat flag. The button must ignore both,
            // neither finishing on the release nor adding a name on the press.
            send_key(target, QEvent::KeyRelease, key, true);
            send_key(target, QEvent::KeyPress, key, true);
        }
    }
}

} // namespace

class TestShortcutButton : public QObject {
    Q_OBJECT
private slots:
    void vocabulary_data();
    void vocabulary();
    void combination_texts();
    void recording_data();
    void recording();
    void recording_grabs_the_keyboard();
    void click_while_recording_does_nothing();
    void idle_keys_get_normal_handling();
};

// An empty name means key_name refuses the key for a shortcut. Meta and super both map to win.
void TestShortcutButton::vocabulary_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("ctrl") << int(Qt::Key_Control) << "ctrl";
    QTest::newRow("shift") << int(Qt::Key_Shift) << "shift";
    QTest::newRow("alt") << int(Qt::Key_Alt) << "alt";
    QTest::newRow("meta") << int(Qt::Key_Meta) << "win";
    // Super_R is used here while key_of uses Super_L, so both sides of the key give win.
    QTest::newRow("super (X11 Windows key)") << int(Qt::Key_Super_R) << "win";
    QTest::newRow("space") << int(Qt::Key_Space) << "space";
    QTest::newRow("return") << int(Qt::Key_Return) << "enter";
    QTest::newRow("A") << int(Qt::Key_A) << "a";
    QTest::newRow("Z") << int(Qt::Key_Z) << "z";
    QTest::newRow("0") << int(Qt::Key_0) << "0";
    QTest::newRow("9") << int(Qt::Key_9) << "9";
    QTest::newRow("F1") << int(Qt::Key_F1) << "f1";
    QTest::newRow("F12") << int(Qt::Key_F12) << "f12";
    QTest::newRow("F13") << int(Qt::Key_F13) << "";
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << "";
    QTest::newRow("escape") << int(Qt::Key_Escape) << "";
    QTest::newRow("tab") << int(Qt::Key_Tab) << "";
    QTest::newRow("arrow") << int(Qt::Key_Left) << "";
    QTest::newRow("comma") << int(Qt::Key_Comma) << "";
    // Key_Exclam is the key a shifted 1 reports, so shifted symbols are refused even though a
    // plain 1 is accepted.
    QTest::newRow("exclam (shift+1)") << int(Qt::Key_Exclam) << "";
}

void TestShortcutButton::vocabulary() {
    QFETCH(int, key);
    QFETCH(QString, name);
    QCOMPARE(key_name(key), name);
}

// combo_string lower-cases the names and joins them with "+". combo_display upper-cases them and
// joins them with " + ", giving "Click to set" for an empty list.
void TestShortcutButton::combination_texts() {
    const QStringList mixed{"Ctrl", "SHIFT", "win"};
    QCOMPARE(combo_string(mixed), QString("ctrl+shift+win"));
    QCOMPARE(combo_display(mixed), QString("CTRL + SHIFT + WIN"));
    QCOMPARE(combo_display({}), QString("Click to set"));
    QCOMPARE(ShortcutButton({}).text(), QString("Click to set"));
    QCOMPARE(ShortcutButton(DEFAULT_KEYS).text(), QString("CTRL + SHIFT + SPACE"));
    for (const char* name : {"ctrl", "alt", "shift", "win"})
        QVERIFY(is_modifier_name(name));
    for (const char* name : {"space", "enter", "a", "f1", ""})
        QVERIFY(!is_modifier_name(name));
}

// Each sequence starts from a fresh recording over DEFAULT_KEYS. `text` is the button text after
// the sequence, which shows the partial combination while recording continues.
void TestShortcutButton::recording_data() {
    // `expected` is the combination after the sequence, empty while still recording.
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("text");

    QTest::newRow("three modifiers finish at the third")
        << "+ctrl +shift +alt" << QStringList{"ctrl", "shift", "alt"} << "CTRL + SHIFT + ALT";
    QTest::newRow("one ordinary key, pressed and released") << "+a -a" << QStringList{"a"} << "A";
    // Releasing the only held key, when it is a modifier, does not finish. The recording finishes
    // when s becomes the third name.
    QTest::newRow("modifier release keeps recording, third name finishes")
        << "+ctrl -ctrl +shift +s" << QStringList{"ctrl", "shift", "s"} << "CTRL + SHIFT + S";
    QTest::newRow("order of first press")
        << "+shift +ctrl +a" << QStringList{"shift", "ctrl", "a"} << "SHIFT + CTRL + A";
    // The recording finishes when a key is released while another named key is still pressed,
    // giving ctrl and a.
    QTest::newRow("modifier released while the key is held")
        << "+ctrl +a -ctrl" << QStringList{"ctrl", "a"} << "CTRL + A";
    // A nameless key adds no name, but its release still counts as a release and finishes with the
    // two names recorded.
    QTest::newRow("release of a key without a name finishes")
        << "+ctrl +a +tab -tab" << QStringList{"ctrl", "a"} << "CTRL + A";
    QTest::newRow("keys without a name are ignored")
        << "+f13 +kpenter +left +comma +1 -1" << QStringList{"1"} << "1";
    // Names are kept after release, so the text still reads CTRL + SHIFT, yet no release finishes
    // a combination made only of modifiers.
    QTest::newRow("only modifiers: releases change nothing")
        << "+ctrl +tab -tab -ctrl +shift -shift" << QStringList{} << "CTRL + SHIFT";
    QTest::newRow("auto-repeat of a held modifier adds nothing")
        << "+ctrl ^ctrl ^ctrl +shift ^shift +f5" << QStringList{"ctrl", "shift", "f5"}
        << "CTRL + SHIFT + F5";
    // Without the repeat flag, the synthesised release of space would end the recording with space
    // alone.
    QTest::newRow("auto-repeat of a held key does not finish early")
        << "+space ^space ^space +ctrl -ctrl" << QStringList{"space", "ctrl"} << "SPACE + CTRL";
    QTest::newRow("windows key and enter")
        << "+super +enter -enter" << QStringList{"win", "enter"} << "WIN + ENTER";
    QTest::newRow("same combination as before is reported again")
        << "+ctrl +shift +space" << DEFAULT_KEYS << "CTRL + SHIFT + SPACE";
}

// Clicking enters recording with a prompt text and a recording style. Playing the row then either
// leaves the recording open or finishes it with one report.
void TestShortcutButton::recording() {
    QFETCH(QString, sequence);
    QFETCH(QStringList, expected);
    QFETCH(QString, text);

    ShortcutButton button(DEFAULT_KEYS);
    QSignalSpy changed(&button, &ShortcutButton::shortcut_changed);
    button.click();
    QVERIFY(button.is_recording());
    QCOMPARE(button.text(), QString("Press keys…"));
    QVERIFY(button.styleSheet().contains("border:1px solid #5e5ce6"));
    QVERIFY(button.styleSheet().contains("color:#aaaaff"));

    play(&button, sequence);
    QCOMPARE(button.text(), text);
    // An unfinished recording has sent no signal and kept the previous keys, even though the text
    // already shows the partial names.
    if (expected.isEmpty()) {
        QVERIFY(button.is_recording());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(button.keys(), DEFAULT_KEYS);
        return;
    }
    QVERIFY(!button.is_recording());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toStringList(), expected);
    QCOMPARE(button.keys(), expected);
    QVERIFY(button.styleSheet().contains("border:1px solid #2e2e34"));
    // Finishing releases the keyboard grab.
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);

    // Later keys are no longer recorded.
    play(&button, "+z -z");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(button.keys(), expected);
}

void TestShortcutButton::recording_grabs_the_keyboard() {
    // A line edit has the focus; once recording, the window's keys go to the button instead.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* edit = new QLineEdit;
    auto* button = new ShortcutButton(DEFAULT_KEYS);
    layout->addWidget(edit);
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    QSignalSpy changed(button, &ShortcutButton::shortcut_changed);

    button->click();
    QCOMPARE(QWidget::keyboardGrabber(), button);
    // QTest sends to the window handle, so delivery goes through normal routing and reaches the
    // button only because of its grab.
    QTest::keyPress(window.windowHandle(), Qt::Key_Control);
    // Escape cancels the recording: the old text and idle style return, no signal is sent, and the
    // grab is released.
    QTest::keyPress(window.windowHandle(), Qt::Key_Escape);
    QVERIFY(!button->is_recording());
    QCOMPARE(button->text(), QString("CTRL + SHIFT + SPACE"));
    QVERIFY(button->styleSheet().contains("border:1px solid #2e2e34"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);

    button->click();
    // On its own, the Tab press and release adds no name and does not finish, so q alone becomes
    // the combination on its release.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab); // no focus change while recording
    QTest::keyClick(window.windowHandle(), Qt::Key_Q);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(button->keys(), QStringList{"q"});
    // The empty line edit shows that none of the recorded keys reached it.
    QVERIFY(edit->text().isEmpty());

    // Without a recording the focused line edit gets the keys again.
    edit->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_W);
    QCOMPARE(edit->text(), QString("w"));
}

// A second click while recording neither restarts nor finishes. The ctrl already pressed is kept
// and joins the later a.
void TestShortcutButton::click_while_recording_does_nothing() {
    ShortcutButton button(DEFAULT_KEYS);
    button.click();
    play(&button, "+ctrl");
    button.click();
    QVERIFY(button.is_recording());
    QCOMPARE(button.text(), QString("CTRL"));
    play(&button, "+a -a");
    QCOMPARE(button.keys(), (QStringList{"ctrl", "a"}));
}

void TestShortcutButton::idle_keys_get_normal_handling() {
    // Space on an idle push button clicks it, which starts a recording.
    ShortcutButton button(DEFAULT_KEYS);
    QSignalSpy changed(&button, &ShortcutButton::shortcut_changed);
    // An ordinary key on an idle button neither starts a recording nor reports a change.
    play(&button, "+a -a");
    QVERIFY(!button.is_recording());
    QCOMPARE(changed.count(), 0);
    // Space works as QPushButton's usual click key, and that click starts a recording.
    play(&button, "+space -space");
    QVERIFY(button.is_recording());
}

QTEST_MAIN(TestShortcutButton)
#include "tst_shortcut_button.moc"
