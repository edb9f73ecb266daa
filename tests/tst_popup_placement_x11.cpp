// Popup placement on a real X server (1920x1080, 96 dpi, no panels): the corner, the slide steps
// and how the slide timers overlap, free position with its saved place, dragging, the copied-text
// entry point, and that showing the popup leaves the keyboard focus where it was.

#include "app/scale.h"
#include "popup/clipboard_popup.h"
#include "support/test_env.h"
#include "widgets/floating_picture.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QtTest>

namespace {

Settings saved_file(const TempDataDir& data) {
    const QByteArray bytes = data.read("software_settings.json");
    return bytes.isEmpty() ? Settings() : Settings::parse(bytes.toStdString());
}

void write_settings(const TempDataDir& data, const QByteArray& json) {
    data.write("software_settings.json", json);
}

bool sliding_in(const ClipboardPopup& popup) {
    return popup._slide_in_timer && popup._slide_in_timer->isActive();
}

bool sliding_out(const ClipboardPopup& popup) {
    return popup._slt && popup._slt->isActive();
}

void wait_slide_in_done(const ClipboardPopup& popup) {
    QTRY_VERIFY_WITH_TIMEOUT(!sliding_in(popup), 10000);
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestPopupPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cornerPlacementGrowsUpward();
    void slideInSteps();
    void slideOutSteps();
    void slideTimersOverlap();
    void freePosition_data();
    void freePosition();
    void freePositionSavedOnSlideOutAndClose();
    void dragging();
    void previewOfCopiedText_data();
    void previewOfCopiedText();
    void copiedTextShowsWhatTheSettingsSay_data();
    void copiedTextShowsWhatTheSettingsSay();
    void showingKeepsTheKeyboardFocusElsewhere();
    void cleanupTestCase();
};

void TestPopupPlacement::initTestCase() {
    _SCALE = compute_scale();
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080));
}

void TestPopupPlacement::cornerPlacementGrowsUpward() {
    TempDataDir data;
    ClipboardPopup popup("key");
    popup._do_slide_in();
    QVERIFY(popup.isVisible());
    // Starts 20 px below the available area, at the corner's left edge.
    QCOMPARE(popup.y(), 1100);
    wait_slide_in_done(popup);
    QCOMPARE(popup.frameGeometry().bottomRight() + QPoint(1, 1), QPoint(1911, 1071));
    QCOMPARE(popup.width(), S(260));

    const int before = popup.height();
    popup.error_label->setText("⚠  something went wrong\nwith a second line");
    ClipboardPopup::_expand(popup.error_label);
    popup._snap();
    QVERIFY(popup.height() > before);
    QCOMPARE(popup.frameGeometry().bottomRight() + QPoint(1, 1), QPoint(1911, 1071));

    // While the settings view holds the height, a re-fit only places the window.
    popup._frozen_h = popup.height();
    const int frozen = popup.height();
    ClipboardPopup::_collapse(popup.error_label);
    popup._snap();
    QCOMPARE(popup.height(), frozen);
}

void TestPopupPlacement::slideInSteps() {
    TempDataDir data;
    ClipboardPopup popup("key");
    popup._do_slide_in();
    popup._slide_in_timer->stop();

    // 18 % of the remaining distance per tick, at least 2 px, ending exactly on the target.
    popup._slide_in_cur = 500;
    popup._slide_in_end_y = 400;
    popup._slide_in_x = 30;
    const QList<int> steps{482, 467, 455, 445, 437, 430, 424, 420, 416,
                           413, 411, 409, 407, 405, 403, 401, 400};
    popup._slide_in_timer->start();
    for (int expected : steps) {
        QVERIFY(popup._slide_in_timer->isActive());
        popup._slide_in_tick();
        QCOMPARE(popup.pos(), QPoint(30, expected));
    }
    QVERIFY(!popup._slide_in_timer->isActive());
    QCOMPARE(popup._slide_in_cur, 400.0);
}

void TestPopupPlacement::slideOutSteps() {
    TempDataDir data;
    ClipboardPopup popup("key");
    popup._do_slide_in();
    wait_slide_in_done(popup);
    const QPoint start = popup.pos();

    popup.slide_out();
    QVERIFY(sliding_out(popup));
    // Always towards 20 px below the primary screen's available area.
    QCOMPARE(popup._sl_end, 1100);
    QCOMPARE(popup._sl_x, start.x());
    popup._slt->stop();

    popup._sl_cur = 0;
    popup._sl_end = 100;
    const QList<int> steps{18, 32, 44, 54, 62, 69, 75, 79, 83, 86, 88, 90, 92, 94, 96, 98};
    popup._slt->start();
    for (int expected : steps) {
        QVERIFY(popup.isVisible());
        popup._slide_tick2();
        if (expected != steps.last())
            QCOMPARE(popup.y(), expected);
    }
    // The last step (98, within 2 px of the target) hides the popup, re-fits it and places it
    // at its corner again.
    QVERIFY(!popup._slt->isActive());
    QVERIFY(!popup.isVisible());
    QCOMPARE(popup.frameGeometry().bottomRight() + QPoint(1, 1), QPoint(1911, 1071));

    // A popup that already stands lower than the target ends on the first step.
    popup.show();
    popup.move(start.x(), 1200);
    popup.slide_out();
    popup._slt->stop();
    popup._slide_tick2();
    QVERIFY(!popup.isVisible());
}

void TestPopupPlacement::slideTimersOverlap() {
    TempDataDir data;
    ClipboardPopup popup("key");

    // A slide-out stops a slide-in under way.
    popup._do_slide_in();
    QVERIFY(sliding_in(popup));
    popup.slide_out();
    QVERIFY(!sliding_in(popup));
    QVERIFY(sliding_out(popup));
    // A second slide-out request changes nothing: same target, same running timer.
    const double cur = popup._sl_cur;
    popup.move(popup.x(), popup.y() - 300);
    popup.slide_out();
    QCOMPARE(popup._sl_cur, cur);
    QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);

    // A copy during a slide-out only raises the popup; it does not bring it back.
    popup._do_slide_in();
    wait_slide_in_done(popup);
    popup.slide_out();
    popup.show_with_text("new text");
    QVERIFY(sliding_out(popup));
    QVERIFY(!sliding_in(popup));
    QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);
    QCOMPARE(popup.preview->text(), QString("new text"));

    // A slide-in during a slide-out (the floating picture's click) runs beside it; the popup
    // still ends hidden.
    popup._do_slide_in();
    wait_slide_in_done(popup);
    popup.slide_out();
    for (int i = 0; i < 3; ++i)
        popup._slide_tick2();
    emit popup._floating->clicked();
    QVERIFY(sliding_in(popup));
    QVERIFY(sliding_out(popup));
    QTRY_VERIFY_WITH_TIMEOUT(!sliding_out(popup), 10000);
    QVERIFY(!popup.isVisible());
    wait_slide_in_done(popup);
    QVERIFY(!popup.isVisible());

    // A new slide-in starts again from below the screen.
    popup._do_slide_in();
    for (int i = 0; i < 5; ++i)
        popup._slide_in_tick();
    QVERIFY(popup.y() < 1100);
    popup._do_slide_in();
    QCOMPARE(popup.y(), 1100);
    wait_slide_in_done(popup);
}

void TestPopupPlacement::freePosition_data() {
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("use_saved");

    QTest::newRow("saved place") << QByteArray("[300, 400]") << true;
    QTest::newRow("no saved place") << QByteArray("null") << false;
    QTest::newRow("three values") << QByteArray("[300, 400, 5]") << false;
    QTest::newRow("one value") << QByteArray("[300]") << false;
    QTest::newRow("not numbers") << QByteArray(R"(["300", "400"])") << false;
    QTest::newRow("beyond any window position") << QByteArray("[1e308, 400]") << false;
}

void TestPopupPlacement::freePosition() {
    QFETCH(QByteArray, saved);
    QFETCH(bool, use_saved);
    TempDataDir data;
    // follow_cursor does not matter in free-position mode.
    write_settings(data, R"({"free_position": true, "follow_cursor": true, "saved_position": )" +
                             saved + "}");
    ClipboardPopup popup("key");
    popup._do_slide_in();
    const QPoint target =
        use_saved ? QPoint(300, 400) : QPoint(1911 - popup.width(), 1071 - popup.height());
    // Rises from popup height + 20 below its place.
    QCOMPARE(popup.pos(), QPoint(target.x(), target.y() + popup.height() + 20));
    wait_slide_in_done(popup);
    QCOMPARE(popup.pos(), target);

    // Content changes keep the top-left in place: the popup grows downward.
    const int before = popup.height();
    popup.error_label->setText("an error");
    ClipboardPopup::_expand(popup.error_label);
    popup._snap();
    QVERIFY(popup.height() > before);
    QCOMPARE(popup.pos(), target);
}

void TestPopupPlacement::freePositionSavedOnSlideOutAndClose() {
    {
        TempDataDir data;
        write_settings(data, R"({"free_position": true, "saved_position": [300, 400]})");
        ClipboardPopup popup("key");
        popup._do_slide_in();
        wait_slide_in_done(popup);
        popup.move(640, 200);
        popup.slide_out();
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({640, 200}));
        // A second press during the slide-out keeps the place taken at the first.
        popup.move(10, 10);
        popup.slide_out();
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({640, 200}));
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);

        popup._do_slide_in();
        wait_slide_in_done(popup);
        QCOMPARE(popup.pos(), QPoint(640, 200));
        popup.move(700, 321);
        QVERIFY(popup.close());
        QVERIFY(!popup.isVisible());
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({700, 321}));
        QCOMPARE(popup.settings["saved_position"], Settings::array({700, 321}));
    }
    {
        // Interrupted while sliding in, the popup remembers the place it was heading for, not a
        // place part-way up (at first below the screen, where it would then open unseen).
        TempDataDir data;
        write_settings(data, R"({"free_position": true, "saved_position": [300, 400]})");
        ClipboardPopup popup("key");
        popup._do_slide_in();
        popup._slide_in_tick();
        popup.slide_out();
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({300, 400}));
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);
        popup._do_slide_in();
        QVERIFY(popup.close());
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({300, 400}));
    }
    {
        // Corner placement stores nothing.
        TempDataDir data;
        ClipboardPopup popup("key");
        popup._do_slide_in();
        wait_slide_in_done(popup);
        popup.slide_out();
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);
        popup._do_slide_in();
        wait_slide_in_done(popup);
        popup.close();
        QVERIFY(!popup.isVisible());
        QVERIFY(popup.settings["saved_position"].is_null());
        QVERIFY(saved_file(data).value("saved_position", Settings()).is_null());
    }
}

void TestPopupPlacement::dragging() {
    for (const bool free : {true, false}) {
        TempDataDir data;
        write_settings(data,
                       free ? R"({"free_position": true, "saved_position": [300, 400]})" : "{}");
        ClipboardPopup popup("key");
        popup._do_slide_in();
        wait_slide_in_done(popup);
        const QPoint start = popup.pos();

        // A press on a label reaches the popup and starts a drag.
        const QPoint grab = popup.preview->mapToGlobal(QPoint(5, 5));
        send_mouse(popup.preview, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        send_mouse(&popup, QEvent::MouseMove, grab + QPoint(50, -30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(popup.pos(), free ? start + QPoint(50, -30) : start);
        // No clamping to a screen.
        send_mouse(&popup, QEvent::MouseMove, grab + QPoint(5000, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(popup.pos().x(), free ? start.x() + 5000 : start.x());
        send_mouse(&popup, QEvent::MouseButtonRelease, grab + QPoint(5000, 0), Qt::LeftButton,
                   Qt::NoButton);
        QVERIFY(!popup._drag_pos);
        const QPoint after = popup.pos();
        send_mouse(&popup, QEvent::MouseMove, grab, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(popup.pos(), after);
        // Dragging alone stores nothing.
        if (free)
            QCOMPARE(popup.settings["saved_position"], Settings::array({300, 400}));

        // A button handles its own press: no drag starts there.
        QTest::mousePress(popup.create_btn, Qt::LeftButton);
        QVERIFY(!popup._drag_pos);
        QTest::mouseRelease(popup.create_btn, Qt::LeftButton, {}, QPoint(-100, -100));
    }
}

void TestPopupPlacement::previewOfCopiedText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("preview");

    const QString a24(24, 'a');
    QTest::newRow("24 code points") << a24 << a24 << a24;
    QTest::newRow("25 code points") << a24 + "b" << a24 + "b" << a24 + "...";
    QTest::newRow("trimmed, first line only") << "  \n first line\nsecond line \t\n"
                                              << "first line\nsecond line"
                                              << "first line";
    QTest::newRow("CR LF keeps the CR") << "line one\r\nline two"
                                        << "line one\r\nline two"
                                        << "line one\r";
    const QString emoji = QString::fromUtf8("😀");
    QTest::newRow("emoji counted as one, never split")
        << QString(23, 'x') + emoji + emoji << QString(23, 'x') + emoji + emoji
        << QString(23, 'x') + emoji + "...";
    QTest::newRow("24 emoji shown whole")
        << emoji.repeated(24) << emoji.repeated(24) << emoji.repeated(24);
}

void TestPopupPlacement::previewOfCopiedText() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, preview);
    TempDataDir data;
    write_settings(data, R"({"auto_open": false})");
    ClipboardPopup popup("key");
    popup.show_with_text(text);
    QCOMPARE(popup.clipboard_text, stored);
    QCOMPARE(popup.preview->text(), preview);
}

void TestPopupPlacement::copiedTextShowsWhatTheSettingsSay_data() {
    QTest::addColumn<bool>("floating");
    QTest::addColumn<bool>("auto_open");
    QTest::addColumn<bool>("shown_before");
    QTest::addColumn<bool>("slides_in");
    QTest::addColumn<bool>("picture");

    QTest::newRow("hidden, auto-open") << false << true << false << true << false;
    QTest::newRow("hidden, auto-open off") << false << false << false << false << false;
    QTest::newRow("hidden, floating beats auto-open") << true << true << false << false << true;
    QTest::newRow("hidden, floating only") << true << false << false << false << true;
    QTest::newRow("shown, floating makes no difference") << true << false << true << false << false;
    QTest::newRow("shown, auto-open") << false << true << true << false << false;
}

void TestPopupPlacement::copiedTextShowsWhatTheSettingsSay() {
    QFETCH(bool, floating);
    QFETCH(bool, auto_open);
    QFETCH(bool, shown_before);
    QFETCH(bool, slides_in);
    QFETCH(bool, picture);
    TempDataDir data;
    write_settings(data, QString(R"({"floating_mode": %1, "auto_open": %2})")
                             .arg(floating ? "true" : "false", auto_open ? "true" : "false")
                             .toUtf8());
    ClipboardPopup popup("key");
    if (shown_before) {
        popup._do_slide_in();
        wait_slide_in_done(popup);
    }
    const QPoint before = popup.pos();

    popup.show_with_text("copied");
    QCOMPARE(popup.preview->text(), QString("copied"));
    QCOMPARE(sliding_in(popup), slides_in);
    QCOMPARE(popup.isVisible(), shown_before || slides_in);
    QCOMPARE(popup._floating->isVisible(), picture);
    if (shown_before)
        QCOMPARE(popup.pos(), before);

    // With the popup hidden and nothing shown, the shortcut later slides it in with that text.
    if (!shown_before && !slides_in) {
        popup._toggle_visible();
        QVERIFY(sliding_in(popup));
        QCOMPARE(popup.preview->text(), QString("copied"));
    }
    // The picture's click opens the popup.
    if (picture) {
        popup._floating->hide();
        popup._slide_in_timer->stop();
        popup.hide();
        emit popup._floating->clicked();
        QVERIFY(sliding_in(popup));
        QVERIFY(popup.isVisible());
    }
    wait_slide_in_done(popup);
}

void TestPopupPlacement::showingKeepsTheKeyboardFocusElsewhere() {
    TempDataDir data;
    QLineEdit other;
    other.setWindowTitle("other application");
    other.setGeometry(100, 100, 300, 40);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), 5000);

    ClipboardPopup popup("key");
    popup._do_slide_in();
    wait_slide_in_done(popup);
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QTest::qWait(300);
    QVERIFY(other.isActiveWindow());
    QVERIFY(!popup.isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), &other);

    // Without a window manager nothing moves the focus anyway; the property below is what tells
    // a window manager not to give the new window the focus.
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(popup.winId()), "_NET_WM_USER_TIME"});
    QVERIFY(xprop.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(xprop.readAllStandardOutput()).trimmed(),
             QString("_NET_WM_USER_TIME(CARDINAL) = 0"));
}

// The popups registered the global shortcut, which started the keyboard listener.
void TestPopupPlacement::cleanupTestCase() {
    platform::stop_listener();
}

QTEST_MAIN(TestPopupPlacement)
#include "tst_popup_placement_x11.moc"
