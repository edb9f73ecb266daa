// Placement on the screen under the mouse cursor, with two screens side by side: a 1920x1080
// primary screen on the left and a 1280x1024 screen on its right. The virtual screens come from
// the offscreen platform's screen configuration, since the X server used for tests offers one
// screen only.

#include "core/scale.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/move_recorder.h"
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

void write_settings(const TempDataDir& data, const QByteArray& json) {
    data.write("software_settings.json", json);
}

} // namespace

class TestPopupFollowCursor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void slideInOnTheCursorScreen_data();
    void slideInOnTheCursorScreen();
    void everyRefitFollowsTheCursor();
    void contentChangeDuringSlideInReaimsBothWays();
    void heightFitsTheCursorScreen();
    void freePositionIgnoresTheCursor();
};

void TestPopupFollowCursor::initTestCase() {
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), LEFT);
    ui_scale = compute_scale();
}

void TestPopupFollowCursor::slideInOnTheCursorScreen_data() {
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QRect>("area");
    QTest::newRow("on the right screen") << true << QPoint(2500, 300) << RIGHT;
    QTest::newRow("on the primary screen") << true << QPoint(10, 10) << LEFT;
    // Below the right screen (1024..1080 lies on no screen): the primary screen is used.
    QTest::newRow("on no screen") << true << QPoint(2500, 1050) << LEFT;
    QTest::newRow("not following") << false << QPoint(2500, 300) << LEFT;
}

void TestPopupFollowCursor::slideInOnTheCursorScreen() {
    QFETCH(bool, follow);
    QFETCH(QPoint, cursor);
    QFETCH(QRect, area);
    TempDataDir data;
    write_settings(data, follow ? R"({"follow_cursor": true})" : "{}");
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QCursor::setPos(cursor);
    window.slide_in();
    // Starts 20 px below the chosen screen's available area, ends in its corner.
    QCOMPARE(window.y(), area.bottom() + 1 + 20);
    QCOMPARE(window.x() + window.width(), corner(area).x());
    QTRY_VERIFY(!window.is_sliding_in());
    QCOMPARE(bottom_right(window), corner(area));

    // The slide-out always heads below the primary screen.
    MoveRecorder moves(&window);
    window.slide_out();
    QTRY_VERIFY(!window.isVisible());
    const QList<int> ys = moves.ys();
    QVERIFY(!ys.isEmpty());
    QVERIFY2(*std::max_element(ys.begin(), ys.end()) >= 1098,
             qPrintable(QString::number(ys.last())));
}

void TestPopupFollowCursor::everyRefitFollowsTheCursor() {
    TempDataDir data;
    write_settings(data, R"({"follow_cursor": true})");
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QCursor::setPos(100, 100);
    window.slide_in();
    QTRY_VERIFY(!window.is_sliding_in());
    QCOMPARE(bottom_right(window), corner(LEFT));

    QCursor::setPos(2000, 900);
    window.main_view()->show_error("a message");
    QCOMPARE(bottom_right(window), corner(RIGHT));
    // Also while the settings view holds the height.
    window.show_settings_view();
    QCursor::setPos(100, 100);
    window.refit();
    QCOMPARE(bottom_right(window), corner(LEFT));
}

// A re-fit while the popup still slides in aims it at the corner of the cursor's screen now, in x
// as in y: it never ends with one screen's x and another's y.
void TestPopupFollowCursor::contentChangeDuringSlideInReaimsBothWays() {
    TempDataDir data;
    write_settings(data, R"({"follow_cursor": true})");
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QCursor::setPos(100, 100);
    window.slide_in();
    QVERIFY(window.is_sliding_in());
    QCursor::setPos(2000, 900);
    window.main_view()->show_error("a message");
    QTRY_VERIFY(!window.is_sliding_in());
    QCOMPARE(bottom_right(window), corner(RIGHT));
}

// The popup is never taller than the available height of the screen it is placed on, less the
// corner's margin above and below.
void TestPopupFollowCursor::heightFitsTheCursorScreen() {
    TempDataDir data;
    QStringList actions;
    for (int i = 0; i < 60; ++i)
        actions << QString(R"("Action %1": "p")").arg(i);
    write_settings(
        data,
        (R"({"follow_cursor": true, "custom_actions": {)" + actions.join(',') + "}}").toUtf8());
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QCursor::setPos(2500, 300);
    window.slide_in();
    QTRY_VERIFY(!window.is_sliding_in());
    QCOMPARE(window.height(), RIGHT.height() - 2 * S(8));
    QCursor::setPos(100, 100);
    window.refit();
    QCOMPARE(window.height(), LEFT.height() - 2 * S(8));
}

void TestPopupFollowCursor::freePositionIgnoresTheCursor() {
    TempDataDir data;
    write_settings(data, R"({"follow_cursor": true, "free_position": true})");
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QCursor::setPos(2500, 300);
    // Without a saved place the primary screen's corner serves.
    window.slide_in();
    QTRY_VERIFY(!window.is_sliding_in());
    QCOMPARE(bottom_right(window), corner(LEFT));
    // A place on the right screen is used as it is; re-fits leave it there.
    window.move(2100, 200);
    window.main_view()->show_error("a message");
    QCOMPARE(window.pos(), QPoint(2100, 200));
    // A saved place on the right screen counts as reachable.
    window.slide_out();
    QTRY_VERIFY(!window.isVisible());
    window.slide_in();
    QTRY_VERIFY(!window.is_sliding_in());
    QCOMPARE(window.pos(), QPoint(2100, 200));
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
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popup_follow_cursor.moc"
