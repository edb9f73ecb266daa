// Popup placement on a real X server (1920x1080, 96 dpi, no panels): the corner, the slide steps
// and how slides overlap, free position with its saved place, dragging, the copied-text entry
// point, and that showing the popup leaves the keyboard focus where it was.

#include "core/scale.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "popup/slide_animation.h"
#include "support/move_recorder.h"
#include "support/test_env.h"
#include "widgets/floating_picture.h"

#include <QLabel>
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

QPoint bottom_right(const QWidget& w) {
    return w.frameGeometry().bottomRight() + QPoint(1, 1);
}

const QPoint CORNER(1911, 1071);

void wait_slide_in_done(const PopupWindow& window) {
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_sliding_in(), 10000);
}

FloatingPicture* floating_picture() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* picture = qobject_cast<FloatingPicture*>(w))
            return picture;
    return nullptr;
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

QString settings_with_actions(int count) {
    QStringList actions;
    for (int i = 0; i < count; ++i)
        actions << QString(R"("Action %1": "p")").arg(i);
    return R"({"custom_actions": {)" + actions.join(',') + "}}";
}

} // namespace

class TestPopupPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cornerPlacementGrowsUpward();
    void contentChangeDuringSlideInReaimsIt();
    void neverTallerThanTheScreen();
    void slideSteps();
    void slideOutHeadsBelowTheScreenAndHides();
    void slidesOverlap();
    void freePosition_data();
    void freePosition();
    void freePositionSavedOnSlideOutAndClose();
    void dragging();
    void previewOfCopiedText_data();
    void previewOfCopiedText();
    void copiedTextShowsWhatTheSettingsSay_data();
    void copiedTextShowsWhatTheSettingsSay();
    void pictureOpensTheActions();
    void showingKeepsTheKeyboardFocusElsewhere();
};

void TestPopupPlacement::initTestCase() {
    ui_scale = compute_scale();
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080));
}

void TestPopupPlacement::cornerPlacementGrowsUpward() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    MainView& view = *window.main_view();
    window.slide_in();
    QVERIFY(window.isVisible());
    // Starts 20 px below the available area, at the corner's left edge.
    QCOMPARE(window.y(), 1100);
    QCOMPARE(window.x() + window.width(), CORNER.x());
    wait_slide_in_done(window);
    QCOMPARE(bottom_right(window), CORNER);
    QCOMPARE(window.width(), S(260));

    // A re-fit happens at once, without handling other pending events in its middle.
    bool other_event_ran = false;
    QMetaObject::invokeMethod(
        this, [&other_event_ran] { other_event_ran = true; }, Qt::QueuedConnection);
    const int before = window.height();
    view.show_error("something went wrong\nwith a second line");
    QVERIFY(!other_event_ran);
    QVERIFY(window.height() > before);
    QCOMPARE(bottom_right(window), CORNER);
    QTRY_VERIFY(other_event_ran);

    // While the settings view holds the height, a content change only places the window; back
    // in the main view the window takes the height of what it now shows.
    window.show_settings_view();
    const int frozen = window.height();
    view.show_waiting(); // the error line goes
    view.show_request_ended();
    QCOMPARE(window.height(), frozen);
    QCOMPARE(bottom_right(window), CORNER);
    window.show_main_view();
    QCOMPARE(window.height(), before);
    QCOMPARE(bottom_right(window), CORNER);
}

// Taller content arriving while the popup slides in: it ends fully on the screen, in the corner.
void TestPopupPlacement::contentChangeDuringSlideInReaimsIt() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.slide_in();
    const int before = window.height();
    window.main_view()->show_error("one\ntwo\nthree\nfour");
    QVERIFY(window.is_sliding_in());
    QVERIFY(window.height() > before);
    QCOMPARE(window.slide_in_target().y() + window.height(), CORNER.y());
    wait_slide_in_done(window);
    QCOMPARE(bottom_right(window), CORNER);
}

void TestPopupPlacement::neverTallerThanTheScreen() {
    TempDataDir data;
    write_settings(data, settings_with_actions(60).toUtf8());
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QCOMPARE(store.visible_actions().size(), size_t(67));
    window.slide_in();
    wait_slide_in_done(window);
    // The list scrolls within a window that leaves the corner's margin above it too.
    QCOMPARE(window.height(), 1080 - 2 * S(8));
    window.main_view()->show_error("more content");
    QCOMPARE(window.height(), 1080 - 2 * S(8));
}

// Slides move by 18 % of the remaining distance per tick, at least 2 px. Upward they end exactly
// on the target; downward within one smallest step of it.
void TestPopupPlacement::slideSteps() {
    QWidget host;
    host.setGeometry(0, 0, 300, 300);
    auto* box = new QWidget(&host);
    host.show();
    MoveRecorder moves(box);

    auto* up = new SlideAnimation(box, SlideAnimation::Direction::Up);
    QSignalSpy up_done(up, &SlideAnimation::finished);
    up->start(30, 500, 400);
    QVERIFY(up->is_active());
    QCOMPARE(up->target(), QPoint(30, 400));
    QTRY_COMPARE(up_done.size(), 1);
    QVERIFY(!up->is_active());
    QCOMPARE(moves.ys(), (QList<int>{482, 467, 455, 445, 437, 430, 424, 420, 416, 413, 411, 409,
                                     407, 405, 403, 401, 400}));
    for (const QPoint& place : moves.places())
        QCOMPARE(place.x(), 30);

    moves.clear();
    auto* down = new SlideAnimation(box, SlideAnimation::Direction::Down);
    QSignalSpy down_done(down, &SlideAnimation::finished);
    down->start(7, 0, 100);
    QTRY_COMPARE(down_done.size(), 1);
    QCOMPARE(moves.ys(),
             (QList<int>{18, 32, 44, 54, 62, 69, 75, 79, 83, 86, 88, 90, 92, 94, 96, 98}));

    // Already beyond the target: one step and done.
    moves.clear();
    down->start(7, 1200, 1100);
    QTRY_COMPARE(down_done.size(), 2);
    QCOMPARE(moves.ys(), QList<int>{1202});

    // A stopped slide moves no more and does not finish.
    moves.clear();
    up->start(30, 500, 400);
    up->stop();
    QTest::qWait(50);
    QCOMPARE(moves.places(), QList<QPoint>{});
    QCOMPARE(up_done.size(), 1);
}

void TestPopupPlacement::slideOutHeadsBelowTheScreenAndHides() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.slide_in();
    wait_slide_in_done(window);
    const QPoint start = window.pos();

    MoveRecorder moves(&window);
    window.slide_out();
    QVERIFY(window.is_sliding_out());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
    QVERIFY(!window.is_sliding_out());
    // Straight down to 20 px below the primary screen's available area.
    const QList<int> ys = moves.ys();
    QVERIFY(ys.size() > 5);
    QVERIFY2(*std::max_element(ys.begin(), ys.end()) >= 1098,
             qPrintable(QString::number(ys.last())));
    QVERIFY(*std::max_element(ys.begin(), ys.end()) <= 1100);
    for (const QPoint& place : moves.places())
        QCOMPARE(place.x(), start.x());
    // The next slide-in starts from below the screen again and ends in the corner.
    window.slide_in();
    QCOMPARE(window.pos(), QPoint(start.x(), 1100));
    wait_slide_in_done(window);
    QCOMPARE(window.pos(), start);
}

void TestPopupPlacement::slidesOverlap() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    // The floating picture is made the first time a copy shows it; its click is used below.
    store.set_floating_mode(true);
    popup.show_copied_text("picture");
    QVERIFY(floating_picture());
    floating_picture()->hide();
    store.set_auto_open(true);

    // A slide-out stops a slide-in under way.
    window.slide_in();
    QVERIFY(window.is_sliding_in());
    QTest::qWait(40);
    window.slide_out();
    QVERIFY(!window.is_sliding_in());
    QVERIFY(window.is_sliding_out());
    // A second slide-out request changes nothing: the running slide goes on from where it is,
    // not from where the window was moved meanwhile.
    MoveRecorder moves(&window);
    const int y_before = window.y();
    window.move(window.x(), y_before - 300);
    moves.clear();
    window.slide_out();
    QTRY_VERIFY(!moves.places().isEmpty());
    QVERIFY2(moves.ys().first() > y_before, qPrintable(QString::number(moves.ys().first())));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);

    // A copy during a slide-out only raises the popup; it does not bring it back.
    window.slide_in();
    wait_slide_in_done(window);
    window.slide_out();
    popup.show_copied_text("new text");
    QVERIFY(window.is_sliding_out());
    QVERIFY(!window.is_sliding_in());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
    QCOMPARE(window.findChild<QLabel*>("preview")->text(), QString("new text"));

    // A slide-in during a slide-out (the floating picture's click) runs beside it; the popup
    // still ends hidden.
    window.slide_in();
    wait_slide_in_done(window);
    window.slide_out();
    QTest::qWait(30);
    emit floating_picture()->clicked();
    QVERIFY(window.is_sliding_in());
    QVERIFY(window.is_sliding_out());
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_sliding_out(), 10000);
    QVERIFY(!window.isVisible());
    wait_slide_in_done(window);
    QVERIFY(!window.isVisible());

    // A new slide-in starts again from below the screen.
    window.slide_in();
    QTRY_VERIFY(window.y() < 1100);
    window.slide_in();
    QCOMPARE(window.y(), 1100);
    wait_slide_in_done(window);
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
    // A place left on a screen that is gone: less than 40 px of the popup would show.
    QTest::newRow("off every screen") << QByteArray("[5000, 400]") << false;
    QTest::newRow("39 px seen across") << QByteArray("[1881, 400]") << false;
    QTest::newRow("40 px seen across") << QByteArray("[1880, 400]") << true;
    QTest::newRow("39 px seen down") << QByteArray("[300, 1041]") << false;
    QTest::newRow("40 px seen, left edge beyond the screen") << QByteArray("[-220, 400]") << true;
}

void TestPopupPlacement::freePosition() {
    QFETCH(QByteArray, saved);
    QFETCH(bool, use_saved);
    TempDataDir data;
    // follow_cursor does not matter in free-position mode.
    write_settings(data, R"({"free_position": true, "follow_cursor": true, "saved_position": )" +
                             saved + "}");
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.slide_in();
    const Settings stored = Settings::parse(saved.toStdString());
    const QPoint target = use_saved ? QPoint(stored[0].get<int>(), stored[1].get<int>())
                                    : CORNER - QPoint(window.width(), window.height());
    // Rises from popup height + 20 below its place.
    QCOMPARE(window.pos(), QPoint(target.x(), target.y() + window.height() + 20));
    wait_slide_in_done(window);
    QCOMPARE(window.pos(), target);
    // The corner serves for this showing only: the stored place is left as it was.
    QVERIFY(saved_file(data)["saved_position"] == stored);

    // Content changes keep the top-left in place: the popup grows downward.
    const int before = window.height();
    window.main_view()->show_error("an error");
    QVERIFY(window.height() > before);
    QCOMPARE(window.pos(), target);
}

void TestPopupPlacement::freePositionSavedOnSlideOutAndClose() {
    {
        TempDataDir data;
        write_settings(data, R"({"free_position": true, "saved_position": [300, 400]})");
        SettingsStore store;
        PopupController popup(store, "key");
        PopupWindow& window = popup.window();
        window.slide_in();
        wait_slide_in_done(window);
        window.move(640, 200);
        window.slide_out();
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({640, 200}));
        // A second press during the slide-out keeps the place taken at the first.
        window.move(10, 10);
        window.slide_out();
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({640, 200}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);

        window.slide_in();
        wait_slide_in_done(window);
        QCOMPARE(window.pos(), QPoint(640, 200));
        window.move(700, 321);
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({700, 321}));
        QCOMPARE(store.saved_position(), std::optional<QPoint>(QPoint(700, 321)));
    }
    {
        // Interrupted while sliding in, the popup remembers the place it was heading for, not a
        // place part-way up (at first below the screen, where it would then open unseen).
        TempDataDir data;
        write_settings(data, R"({"free_position": true, "saved_position": [300, 400]})");
        SettingsStore store;
        PopupController popup(store, "key");
        PopupWindow& window = popup.window();
        window.slide_in();
        QTRY_VERIFY(window.y() < 400 + window.height() + 20);
        window.slide_out();
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({300, 400}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        window.slide_in();
        QVERIFY(window.close());
        QCOMPARE(saved_file(data)["saved_position"], Settings::array({300, 400}));
    }
    {
        // Corner placement stores nothing.
        TempDataDir data;
        SettingsStore store;
        PopupController popup(store, "key");
        PopupWindow& window = popup.window();
        window.slide_in();
        wait_slide_in_done(window);
        window.slide_out();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        window.slide_in();
        wait_slide_in_done(window);
        window.close();
        QVERIFY(!window.isVisible());
        QVERIFY(!store.saved_position());
        QVERIFY(saved_file(data).value("saved_position", Settings()).is_null());
    }
}

void TestPopupPlacement::dragging() {
    for (const bool free : {true, false}) {
        TempDataDir data;
        write_settings(data,
                       free ? R"({"free_position": true, "saved_position": [300, 400]})" : "{}");
        SettingsStore store;
        PopupController popup(store, "key");
        PopupWindow& window = popup.window();
        window.slide_in();
        wait_slide_in_done(window);
        const QPoint start = window.pos();

        // A press on a label reaches the popup and starts a drag.
        QWidget* preview = window.findChild<QWidget*>("preview");
        const QPoint grab = preview->mapToGlobal(QPoint(5, 5));
        send_mouse(preview, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        send_mouse(&window, QEvent::MouseMove, grab + QPoint(50, -30), Qt::NoButton,
                   Qt::LeftButton);
        QCOMPARE(window.pos(), free ? start + QPoint(50, -30) : start);
        // No clamping to a screen.
        send_mouse(&window, QEvent::MouseMove, grab + QPoint(5000, 0), Qt::NoButton,
                   Qt::LeftButton);
        QCOMPARE(window.pos().x(), free ? start.x() + 5000 : start.x());
        send_mouse(&window, QEvent::MouseButtonRelease, grab + QPoint(5000, 0), Qt::LeftButton,
                   Qt::NoButton);
        // After the release, moves drag nothing.
        const QPoint after = window.pos();
        send_mouse(&window, QEvent::MouseMove, grab, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window.pos(), after);
        // Dragging alone stores nothing.
        if (free)
            QCOMPARE(store.saved_position(), std::optional<QPoint>(QPoint(300, 400)));

        // A button handles its own press: no drag starts there.
        QWidget* create = window.findChild<QWidget*>("create_btn");
        QTest::mousePress(create, Qt::LeftButton);
        send_mouse(&window, QEvent::MouseMove, grab + QPoint(-40, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window.pos(), after);
        QTest::mouseRelease(create, Qt::LeftButton, {}, QPoint(-100, -100));
    }
}

void TestPopupPlacement::previewOfCopiedText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("preview");

    const QString a24(24, 'a');
    QTest::newRow("24 code points") << a24 << a24;
    QTest::newRow("25 code points") << a24 + "b" << a24 + "…";
    QTest::newRow("trimmed, first line only") << "  \n first line\nsecond line \t\n"
                                              << "first line";
    QTest::newRow("CR LF keeps the CR") << "line one\r\nline two"
                                        << "line one\r";
    const QString emoji = QString::fromUtf8("😀");
    QTest::newRow("emoji counted as one, never split")
        << QString(23, 'x') + emoji + emoji << QString(23, 'x') + emoji + "…";
    QTest::newRow("24 emoji shown whole") << emoji.repeated(24) << emoji.repeated(24);
}

void TestPopupPlacement::previewOfCopiedText() {
    QFETCH(QString, text);
    QFETCH(QString, preview);
    TempDataDir data;
    write_settings(data, R"({"auto_open": false})");
    SettingsStore store;
    PopupController popup(store, "key");
    popup.show_copied_text(text);
    QCOMPARE(popup.window().findChild<QLabel*>("preview")->text(), preview);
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
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    if (shown_before) {
        window.slide_in();
        wait_slide_in_done(window);
    }
    const QPoint before = window.pos();

    popup.show_copied_text("copied");
    auto* preview = window.findChild<QLabel*>("preview");
    QCOMPARE(preview->text(), QString("copied"));
    QCOMPARE(window.is_sliding_in(), slides_in);
    QCOMPARE(window.isVisible(), shown_before || slides_in);
    // The picture is made the first time it is shown.
    FloatingPicture* floating_pic = floating_picture();
    QCOMPARE(floating_pic && floating_pic->isVisible(), picture);
    if (shown_before)
        QCOMPARE(window.pos(), before);

    // With the popup hidden and nothing shown, the shortcut later slides it in with that text.
    if (!shown_before && !slides_in) {
        popup.toggle();
        QVERIFY(window.is_sliding_in());
        QCOMPARE(preview->text(), QString("copied"));
    }
    // The picture's click opens the popup.
    if (picture) {
        floating_pic->hide();
        window.hide();
        emit floating_pic->clicked();
        QVERIFY(window.is_sliding_in());
        QVERIFY(window.isVisible());
    }
    wait_slide_in_done(window);
}

// The picture's click opens the actions, also when the settings view was left open.
void TestPopupPlacement::pictureOpensTheActions() {
    TempDataDir data;
    SettingsStore store;
    store.set_floating_mode(true);
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.show_settings_view();
    popup.show_copied_text("picture");
    QVERIFY(floating_picture());
    emit floating_picture()->clicked();
    QVERIFY(!window.is_settings_view_shown());
    wait_slide_in_done(window);
    QVERIFY(window.isVisible());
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

    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.slide_in();
    wait_slide_in_done(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    QVERIFY(other.isActiveWindow());
    QVERIFY(!window.isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), &other);

    // Without a window manager nothing moves the focus anyway; the property below is what tells
    // a window manager not to give the new window the focus.
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window.winId()), "_NET_WM_USER_TIME"});
    QVERIFY(xprop.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(xprop.readAllStandardOutput()).trimmed(),
             QString("_NET_WM_USER_TIME(CARDINAL) = 0"));
}

QTEST_MAIN(TestPopupPlacement)
#include "tst_popup_placement_x11.moc"
