// Placement on the screen under the mouse cursor, with two screens side by side: a 1920x1080
// primary screen on the left and a 1280x1024 screen on its right. The virtual screens come from
// the offscreen platform's screen configuration, since the X server used for tests offers one
// screen only.

#include "app/scale.h"
#include "popup/clipboard_popup.h"
#include "support/test_env.h"

#include <QCursor>
#include <QScreen>
#include <QTemporaryFile>
#include <QtTest>

namespace {

const QRect LEFT(0, 0, 1920, 1080);
const QRect RIGHT(1920, 0, 1280, 1024);

// The bottom-right corner of a popup placed S(8) inside `area` (exclusive coordinates).
QPoint corner(const QRect& area) {
    return area.bottomRight() + QPoint(1, 1) - QPoint(S(8), S(8));
}

QPoint bottom_right(const QWidget& w) {
    return w.frameGeometry().bottomRight() + QPoint(1, 1);
}

} // namespace

class TestPopupFollowCursor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cursorScreenGeometry();
    void slideInOnTheCursorScreen();
    void everyRefitFollowsTheCursor();
    void withoutFollowCursorThePrimaryScreenServes();
    void freePositionIgnoresTheCursor();
};

void TestPopupFollowCursor::initTestCase() {
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), LEFT);
    _SCALE = compute_scale();
}

void TestPopupFollowCursor::cursorScreenGeometry() {
    TempDataDir data;
    ClipboardPopup popup("key");
    QCursor::setPos(2500, 300);
    QCOMPARE(popup._cursor_screen_geometry(), RIGHT);
    QCursor::setPos(10, 10);
    QCOMPARE(popup._cursor_screen_geometry(), LEFT);
    // Below the right screen (1024..1080 lies on no screen): the primary screen is used.
    QCursor::setPos(2500, 1050);
    QCOMPARE(popup._cursor_screen_geometry(), LEFT);
}

void TestPopupFollowCursor::slideInOnTheCursorScreen() {
    TempDataDir data;
    data.write("software_settings.json", R"({"follow_cursor": true})");
    ClipboardPopup popup("key");
    QCursor::setPos(2500, 300);
    popup._do_slide_in();
    // Starts 20 px below the cursor screen's available area, ends in its corner.
    QCOMPARE(popup.y(), 1044);
    QCOMPARE(popup.x() + popup.width(), corner(RIGHT).x());
    QTRY_VERIFY(!popup._slide_in_timer->isActive());
    QCOMPARE(bottom_right(popup), corner(RIGHT));

    // The slide-out always heads below the primary screen.
    popup.slide_out();
    QCOMPARE(popup._sl_end, 1100);
    QTRY_VERIFY(!popup.isVisible());
}

void TestPopupFollowCursor::everyRefitFollowsTheCursor() {
    TempDataDir data;
    data.write("software_settings.json", R"({"follow_cursor": true})");
    ClipboardPopup popup("key");
    QCursor::setPos(100, 100);
    popup._do_slide_in();
    QTRY_VERIFY(!popup._slide_in_timer->isActive());
    QCOMPARE(bottom_right(popup), corner(LEFT));

    QCursor::setPos(2000, 900);
    popup._snap();
    QCOMPARE(bottom_right(popup), corner(RIGHT));
    // Also while the settings view holds the height.
    QCursor::setPos(100, 100);
    popup._frozen_h = popup.height();
    popup._snap();
    QCOMPARE(bottom_right(popup), corner(LEFT));
}

void TestPopupFollowCursor::withoutFollowCursorThePrimaryScreenServes() {
    TempDataDir data;
    ClipboardPopup popup("key");
    QCursor::setPos(2500, 300);
    popup._do_slide_in();
    QCOMPARE(popup.y(), 1100);
    QTRY_VERIFY(!popup._slide_in_timer->isActive());
    QCOMPARE(bottom_right(popup), corner(LEFT));
}

void TestPopupFollowCursor::freePositionIgnoresTheCursor() {
    TempDataDir data;
    data.write("software_settings.json", R"({"follow_cursor": true, "free_position": true})");
    ClipboardPopup popup("key");
    QCursor::setPos(2500, 300);
    // Without a saved place the primary screen's corner serves.
    popup._do_slide_in();
    QTRY_VERIFY(!popup._slide_in_timer->isActive());
    QCOMPARE(bottom_right(popup), corner(LEFT));
    // A saved place on the right screen is used as it is; re-fits leave it there.
    popup.move(2100, 200);
    popup._snap();
    QCOMPARE(popup.pos(), QPoint(2100, 200));
}

int main(int argc, char** argv) {
    QTemporaryFile screens;
    if (!screens.open())
        return 1;
    screens.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080,
         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024,
         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName()).toUtf8());
    QApplication app(argc, argv);
    TestPopupFollowCursor test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int status = QTest::qExec(&test, argc, argv);
    platform::stop_listener();
    return status;
}

#include "tst_popup_follow_cursor.moc"
