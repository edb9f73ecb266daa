// The animated controls (switch, spinner, hover buttons) and the action row, checked by driving
// their ticks directly and by reading the pixels they paint.

#include "core/resources.h"
#include "core/scale.h"
#include "widgets/action_row.h"
#include "widgets/hover_button.h"
#include "widgets/spinner_widget.h"
#include "widgets/toggle_switch.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QKeySequence>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

namespace {

// Paints the widget and its children onto a transparent image of its own size. Pixels it does not
// paint keep alpha 0, which the padding and track checks rely on.
QImage render(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Formats colours without alpha, so a failing QCOMPARE prints readable channels. Alpha is compared
// separately wherever it matters.
QString rgb(const QColor& c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Counts the presses that reach it, to show what a child passes on.
class PressCounter : public QWidget {
public:
    // Incremented by every press that reaches this widget, so a value of 0 shows a child consumed
    // its presses.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Looks up the row's buttons by object name; the result is null if no child has that name.
QPushButton* action_button(const ActionRow& row) {
    return row.findChild<QPushButton*>("action_btn");
}
QPushButton* delete_button(const ActionRow& row) {
    return row.findChild<QPushButton*>("del_btn");
}

// The accent colour, within antialiasing noise.
bool is_accent(const QColor& c) {
    // Alpha must be above 200 and each channel within 11 of the expected value.
    return c.alpha() > 200 && qAbs(c.red() - 0x5e) < 12 && qAbs(c.green() - 0x5c) < 12 &&
           qAbs(c.blue() - 0xe6) < 12;
}

} // namespace

class TestWidgetKit : public QObject {
    Q_OBJECT

private:
    // An empty temporary directory. Using it as the resource base makes every resource file look
    // missing.
    QTemporaryDir _empty_resources;

    // Runs the switch's ticks until its timer stops; returns the drawn states after each tick.
    static QList<double> drain(ToggleSwitch& s) {
        // The guard caps the loop at 100 ticks, so a timer that never stops fails the comparison
        // instead of hanging the test.
        QList<double> seen;
        for (int guard = 0; s._timer.isActive() && guard < 100; ++guard) {
            s.tick();
            seen << s._anim;
        }
        return seen;
    }

private slots:
    // Runs before each test: scale 1.0 and resources from the source tree. failOnWarning turns any
    // warning matching "style sheet" into a test failure.
    void init() {
        ui_scale = 1.0;
        set_resource_base_dir_for_tests(VELTO_SOURCE_DIR "/resources");
        // A style sheet Qt cannot parse only shows as a warning.
        QTest::failOnWarning(QRegularExpression("(?i)style ?sheet"));
    }
    // Restores scale and resource directory, so a test that changes them (spinner, row placement,
    // missing icons) cannot affect the next one.
    void cleanup() {
        ui_scale = 1.0;
        set_resource_base_dir_for_tests(QString());
    }

    // ---- ToggleSwitch ----

    void switch_painting_data() {
        QTest::addColumn<double>("anim");
        QTest::addColumn<QColor>("track");
        QTest::addColumn<int>("knob_x");
        QTest::newRow("off") << 0.0 << QColor(58, 58, 66) << 2;
        // The track colour is the channel-wise midpoint of off and on: (58+94)/2 = 76, (58+92)/2 =
        // 75, (66+230)/2 = 148. The knob's left edge is 2 + 16·anim, here 10.
        QTest::newRow("half") << 0.5 << QColor(76, 75, 148) << 10;
        QTest::newRow("on") << 1.0 << QColor(94, 92, 230) << 18;
    }
    void switch_painting() {
        QFETCH(double, anim);
        QFETCH(QColor, track);
        QFETCH(int, knob_x);

        ToggleSwitch s;
        QCOMPARE(s.size(), QSize(36, 20));
        // Setting the animation value directly paints one frame without running the timer.
        s._anim = anim;
        const QImage image = render(s);

        // The straight top edge of the track, above the knob.
        QCOMPARE(rgb(image.pixelColor(18, 0)), rgb(track));
        QCOMPARE(image.pixelColor(18, 0).alpha(), 255);

        // The knob: its left edge along the middle row, 16 pixels across.
        int first_white = -1, last_white = -1;
        for (int x = 0; x < image.width(); ++x) {
            // A pixel counts as knob when its green is above halfway between the track's green and
            // white. With the track off, that is (58+255)/2 = 156.
            if (image.pixelColor(x, 10).green() > (track.green() + 255) / 2) {
                if (first_white < 0)
                    first_white = x;
                last_white = x;
            }
        }
        QCOMPARE(first_white, knob_x);
        QCOMPARE(last_white - first_white + 1, 16);
    }

    void switch_swings_both_ways_in_12_ticks() {
        ToggleSwitch s;
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);

        QTest::mousePress(&s, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY(s.is_checked());
        // A press flips the state and emits at once; only the drawing then catches up over the
        // timer's ticks.
        QCOMPARE(s._timer.interval(), 12);
        QList<double> up = drain(s);
        // Twelve ticks, strictly rising, and the last one lands exactly on 1.0 rather than merely
        // near it.
        QCOMPARE(up.size(), 12);
        QCOMPARE(up.last(), 1.0);
        for (int i = 1; i < up.size(); ++i)
            QVERIFY(up[i] > up[i - 1] && up[i] <= 1.0);
        QVERIFY(!s.is_animating());

        QTest::mousePress(&s, Qt::LeftButton);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        QList<double> down = drain(s);
        QCOMPARE(down.size(), 12);
        QCOMPARE(down.last(), 0.0);
        for (int i = 1; i < down.size(); ++i)
            QVERIFY(down[i] < down[i - 1] && down[i] >= 0.0);
    }

    void switch_second_press_reverses_mid_swing() {
        ToggleSwitch s;
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);
        QTest::mousePress(&s, Qt::LeftButton);
        for (int i = 0; i < 3; ++i)
            s.tick();
        const double reached = s._anim;
        // After three of twelve ticks the value is already past half. The next press reverses from
        // here rather than restarting from an end.
        QVERIFY(reached > 0.5 && reached < 1.0);

        QTest::mousePress(&s, Qt::LeftButton);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        s.tick();
        QCOMPARE(s._anim, reached * 0.75); // a quarter of the way back to 0
        const QList<double> back = drain(s);
        QCOMPARE(back.last(), 0.0);
    }

    void switch_ignores_other_buttons_and_keeps_presses() {
        PressCounter parent;
        auto* s = new ToggleSwitch(false, &parent);
        QSignalSpy toggled(s, &ToggleSwitch::toggled);

        // Right and middle presses neither toggle nor start the timer.
        QTest::mousePress(s, Qt::RightButton);
        QTest::mousePress(s, Qt::MiddleButton);
        QCOMPARE(toggled.count(), 0);
        QVERIFY(!s->is_checked());
        QVERIFY(!s->is_animating());

        QTest::mousePress(s, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        // The left press is consumed by the switch; the parent never sees it.
        QCOMPARE(parent.presses, 0);
    }

    void switch_set_checked_is_silent_and_immediate() {
        ToggleSwitch s;
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);
        // set_checked jumps straight to the end state: anim is 1.0, no timer runs, and no signal
        // is emitted.
        s.set_checked(true);
        QVERIFY(s.is_checked());
        QCOMPARE(s.anim(), 1.0);
        QVERIFY(!s.is_animating());
        QCOMPARE(toggled.count(), 0);

        // Mid-swing, the swing ends at its next tick.
        QTest::mousePress(&s, Qt::LeftButton);
        s.tick();
        s.set_checked(false);
        // Only one tick is recorded, and it already shows 0.0. The single toggled signal comes
        // from the press, not from set_checked.
        QCOMPARE(drain(s), QList<double>{0.0});
        QCOMPARE(toggled.count(), 1);
    }

    void switch_is_a_check_box_for_assistive_technology() {
        ToggleSwitch s(true);
        s.setAccessibleName("Stream answers");
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&s);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::CheckBox);
        QCOMPARE(iface->text(QAccessible::Name), QString("Stream answers"));
        QVERIFY(iface->state().checkable);
        QVERIFY(iface->state().checked);

        QAccessibleActionInterface* actions = iface->actionInterface();
        QVERIFY(actions);
        // The toggle action goes through the same path as a click: it emits toggled and flips the
        // reported checked state.
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(toggled.count(), 1);
        QVERIFY(!s.is_checked());
        QVERIFY(!iface->state().checked);
    }

    // ---- SpinnerWidget ----

    void spinner_pen_and_margin_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("pen");
        QTest::addColumn<double>("margin");
        // At scale 1.0 the spinner is 28 pixels wide with a pen and margin of 3.
        QTest::newRow("scale 1.0") << 1.0 << 28 << 3.0 << 3.0;
        // 28·0.4 = 11.2 gives an 11-pixel widget. Pen and margin would scale to 1.2, but the row
        // expects 2 for both.
        QTest::newRow("small scale keeps 2") << 0.4 << 11 << 2.0 << 2.0;
    }
    void spinner_pen_and_margin() {
        QFETCH(double, scale);
        QFETCH(int, size);
        QFETCH(double, pen);
        QFETCH(double, margin);

        ui_scale = scale;
        SpinnerWidget spinner;
        QCOMPARE(spinner.size(), QSize(size, size));
        // A new spinner is hidden until start is called.
        QVERIFY(spinner.isHidden());

        // At angle 0 the arc is in the top-right quarter: the left side shows only the track,
        // white at alpha 30. Its coverage along the middle row gives the pen width and centre.
        const QImage image = render(spinner);
        const int y = size / 2;
        double coverage = 0, moment = 0;
        for (int x = 0; x < size / 2; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only the track may appear here: alpha at most 30, plus one for rounding.
            QVERIFY(c.alpha() <= 31);
            if (c.alpha() > 0)
                QCOMPARE(rgb(c), rgb(QColor(255, 255, 255)));
            // Dividing alpha by the track's 30 turns each pixel into its covered fraction. For
            // example, a pen centred at x = 3 that spans 1.5 to 4.5 gives coverage 3 and an
            // alpha-weighted mean x of 3.0.
            coverage += c.alpha() / 30.0;
            moment += c.alpha() / 30.0 * (x + 0.5);
        }
        QVERIFY2(qAbs(coverage - pen) < 0.4, qPrintable(QString::number(coverage)));
        QVERIFY2(qAbs(moment / coverage - margin) < 0.3,
                 qPrintable(QString::number(moment / coverage)));
    }

    void spinner_turns_clockwise_and_resumes() {
        SpinnerWidget spinner;
        spinner.start();
        QVERIFY(spinner.isVisible());
        QVERIFY(spinner.is_spinning());
        // The timer ticks every 30 ms.
        QCOMPARE(spinner._timer.interval(), 30);

        // Centre 14, radius 11: one point per quarter at 45 degrees.
        const QPoint top_right(21, 6), bottom_right(21, 21), top_left(6, 6);
        QVERIFY(is_accent(render(spinner).pixelColor(top_right)));

        for (int i = 0; i < 8; ++i)
            spinner.rotate();
        // Eight rotations give 96 degrees, so each tick advances 12 degrees.
        QCOMPARE(spinner.angle(), 96);
        const QImage turned = render(spinner);
        // The arc has moved clockwise into the bottom-right quarter and left both top quarters.
        QVERIFY(is_accent(turned.pixelColor(bottom_right)));
        QVERIFY(!is_accent(turned.pixelColor(top_right)));
        QVERIFY(!is_accent(turned.pixelColor(top_left)));

        spinner.stop();
        QVERIFY(spinner.isHidden());
        QVERIFY(!spinner.is_spinning());
        spinner.start();
        // stop hides the spinner but keeps its angle, so start resumes from 96 degrees instead of
        // 0.
        QCOMPARE(spinner.angle(), 96);
        for (int i = 0; i < 22; ++i)
            spinner.rotate();
        QCOMPARE(spinner.angle(), 0); // 30 ticks make one turn
    }

    // ---- CloseButton and SettingsButton ----

    // Script tokens: enter, leave, press (events) and tick (one tick); the remaining ticks then
    // run until the animation stops. Every tick's alpha is recorded.
    void hover_background_data() {
        // From these rows: the alpha rises 8 per tick and stops at 50, falls 3 per tick to 0, and
        // a press raises it 15 per tick from 50 to 80.
        QTest::addColumn<bool>("settings");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("alphas");
        QTest::newRow("hover from rest")
            << false << 0 << "enter" << QList<int>{8, 16, 24, 32, 40, 48, 50};
        QTest::newRow("leave from 50")
            << false << 50 << "leave"
            << QList<int>{47, 44, 41, 38, 35, 32, 29, 26, 23, 20, 17, 14, 11, 8, 5, 2, 0};
        QTest::newRow("press from 50") << false << 50 << "press" << QList<int>{65, 80};
        QTest::newRow("quick enter and leave turn back")
            << false << 0 << "enter tick tick leave" << QList<int>{8, 16, 13, 10, 7, 4, 1, 0};
        QTest::newRow("gear button hover")
            << true << 0 << "enter" << QList<int>{8, 16, 24, 32, 40, 48, 50};
    }
    void hover_background() {
        QFETCH(bool, settings);
        QFETCH(int, start);
        QFETCH(QString, script);
        QFETCH(QList<int>, alphas);

        std::unique_ptr<HoverButton> btn;
        if (settings)
            btn = std::make_unique<SettingsButton>();
        else
            btn = std::make_unique<CloseButton>();
        btn->setFixedSize(28, 28);
        // Current and target are set equal, so the button starts at rest at that alpha.
        // apply_style makes the painted background match it before any event.
        btn->_bg = btn->_target = start;
        btn->apply_style();

        QList<int> seen;
        for (const QString& token : script.split(' ')) {
            if (token == "enter") {
                QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                QApplication::sendEvent(btn.get(), &e);
            } else if (token == "leave") {
                QEvent e(QEvent::Leave);
                QApplication::sendEvent(btn.get(), &e);
            } else if (token == "press") {
                QTest::mousePress(btn.get(), Qt::LeftButton);
            } else {
                btn->tick();
                seen << btn->background_alpha();
            }
            // Every token, including a plain tick, must leave the animation running; otherwise the
            // rows would end early.
            QVERIFY(btn->is_animating());
        }
        QCOMPARE(btn->_timer.interval(), 16);
        // At most 100 further ticks, so an animation that never settles fails the comparison
        // instead of looping.
        for (int guard = 0; btn->is_animating() && guard < 100; ++guard) {
            btn->tick();
            seen << btn->background_alpha();
        }
        QCOMPARE(seen, alphas);

        // The last tick's alpha is what the style sheet paints: white at that alpha, left of
        // the icon.
        const QColor bg = render(*btn).pixelColor(2, 14);
        QVERIFY2(qAbs(bg.alpha() - alphas.last()) <= 1, qPrintable(QString::number(bg.alpha())));
        if (bg.alpha() > 0)
            QCOMPARE(rgb(bg), rgb(QColor(255, 255, 255)));
    }

    void gear_is_white_inside_its_padding() {
        SettingsButton btn;
        btn.setFixedSize(28, 28);
        QCOMPARE(btn.objectName(), QString("settings_btn"));
        QCOMPARE(btn.accessibleName(), QString("Settings"));

        const QImage image = render(btn);
        int strong = 0;
        for (int y = 0; y < 28; ++y) {
            for (int x = 0; x < 28; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The outer 5 pixels on every side are padding and must stay fully transparent.
                const bool in_pad = x < 5 || y < 5 || x >= 23 || y >= 23;
                if (in_pad)
                    QCOMPARE(c.alpha(), 0);
                if (c.alpha() > 200) {
                    QCOMPARE(rgb(c), rgb(QColor(255, 255, 255)));
                    ++strong;
                }
            }
        }
        QVERIFY2(strong > 40, qPrintable(QString::number(strong))); // cog and centre circle
        QVERIFY(image.pixelColor(14, 14).alpha() == 0);             // the hole in the middle
    }

    // ---- Icons from close.svg, with and without the file ----

    void close_icons_data() {
        QTest::addColumn<bool>("with_file");
        QTest::newRow("close.svg present") << true;
        QTest::newRow("close.svg missing") << false;
    }
    void close_icons() {
        QFETCH(bool, with_file);
        // Pointing resources at an empty directory makes close.svg missing. cleanup restores the
        // real directory afterwards.
        if (!with_file)
            set_resource_base_dir_for_tests(_empty_resources.path());

        CloseButton close;
        QCOMPARE(close.objectName(), QString("close_btn"));
        QCOMPARE(close.accessibleName(), QString("Close"));
        // A missing file only leaves the icon null. Both buttons still work, as the clicks below
        // show.
        QCOMPARE(close.icon().isNull(), !with_file);
        QCOMPARE(close.iconSize(), QSize(18, 18));
        QSignalSpy clicked(&close, &QPushButton::clicked);
        QTest::mouseClick(&close, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);

        ActionRow row("Summarize");
        QPushButton* del = delete_button(row);
        QCOMPARE(del->icon().isNull(), !with_file);
        QSignalSpy deleted(&row, &ActionRow::delete_requested);
        QTest::mouseClick(del, Qt::LeftButton);
        QCOMPARE(deleted.count(), 1);
    }

    // ---- ActionRow ----

    void row_delete_button_placement_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        QTest::newRow("1.0, 240 wide") << 1.0 << 240 << 214;
        QTest::newRow("1.0, 401 wide") << 1.0 << 401 << 375;
        // x is width − S(20) − S(6): 240 − 26 = 214, 401 − 26 = 375, and at 1.5, 300 − 30 − 9 =
        // 261.
        QTest::newRow("1.5, 300 wide") << 1.5 << 300 << 261; // S(20) = 30, S(6) = 9
    }
    void row_delete_button_placement() {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(int, x);

        ui_scale = scale;
        QWidget popup;
        auto* layout = new QVBoxLayout(&popup);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* row = new ActionRow("Fix grammar", &popup);
        layout->addWidget(row);
        layout->addStretch();
        popup.resize(width, 200);
        popup.show();
        // Layout happens asynchronously after show, so this polls until the row has its final
        // width.
        QTRY_COMPARE(row->width(), width);

        // S(6) from the right end; centred in height, rounded down.
        QPushButton* del = delete_button(*row);
        QCOMPARE(del->size(), QSize(S(20), S(20)));
        QCOMPARE(row->height(), action_button(*row)->height());
        QCOMPARE(del->pos(), QPoint(x, (row->height() - S(20)) / 2));

        // It follows a later resize too, and is drawn above the action button.
        popup.resize(width + 37, 200);
        QTRY_COMPARE(del->x(), x + 37);
        // childAt returns the topmost child at a point. Getting the delete button proves it lies
        // above the overlapping action button.
        QCOMPARE(row->childAt(del->geometry().center()), del);
    }

    // A left click triggers, a right click triggers on the selection, the delete button asks
    // for removal; disabling the row leaves the delete button working.
    void row_signals_and_disable() {
        ActionRow row("Make formal");
        row.resize(240, 34);
        row.show();
        QPushButton* action = action_button(row);
        QPushButton* del = delete_button(row);
        QCOMPARE(row.label(), QString("Make formal"));
        QCOMPARE(action->text(), QString("Make formal"));
        QCOMPARE(action->accessibleName(), QString("Make formal"));
        QCOMPARE(del->accessibleName(), QString("Delete Make formal"));
        // A label that fits gets no tooltip; only elided labels carry one.
        QVERIFY(action->toolTip().isEmpty());

        QSignalSpy triggered(&row, &ActionRow::triggered);
        QSignalSpy on_selection(&row, &ActionRow::triggered_on_selection);
        QSignalSpy deleted(&row, &ActionRow::delete_requested);
        QTest::mouseClick(action, Qt::LeftButton);
        const QPoint centre = action->rect().center();
        // A right click arrives as a context-menu event, and that event, not a mouse press,
        // triggers on the selection.
        QContextMenuEvent right_click(QContextMenuEvent::Mouse, centre,
                                      action->mapToGlobal(centre));
        QApplication::sendEvent(action, &right_click);
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(on_selection.count(), 1);
        QCOMPARE(deleted.count(), 0);

        // Disabling the row reaches only the action button. The row itself and the delete button
        // stay enabled, so removal still works.
        row.setEnabled(false);
        QVERIFY(!action->isEnabled());
        QVERIFY(!row.is_action_enabled());
        QVERIFY(del->isEnabled());
        QVERIFY(row.isEnabled());
        QTest::mouseClick(action, Qt::LeftButton);
        QTest::mouseClick(del, Qt::LeftButton);
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(deleted.count(), 1);
    }

    // "&" is part of a label, never a mnemonic: "Q&A" must not turn into "QA" with Alt+A.
    void row_ampersand_is_shown_literally() {
        ActionRow row("Q&A");
        row.resize(240, 34);
        QPushButton* action = action_button(row);
        // The button text doubles the ampersand so Qt draws it literally. The accessible and
        // delete names keep the single "&".
        QCOMPARE(action->text(), QString("Q&&A"));
        QCOMPARE(action->accessibleName(), QString("Q&A"));
        QVERIFY(QKeySequence::mnemonic(action->text()).isEmpty());
        QCOMPARE(delete_button(row)->accessibleName(), QString("Delete Q&A"));
    }

    // A label wider than the room left of the delete button ends in "…" and is shown whole as
    // the tooltip; given the room again, it is shown whole.
    void row_long_label_is_elided_data() {
        QTest::addColumn<QString>("label");
        QTest::newRow("words") << "Rewrite this text as a short and friendly reply to a customer";
        QTest::newRow("one long word") << QString(60, 'W');
        // An ampersand in the label checks that elision and the doubling work together.
        QTest::newRow("with an ampersand") << "Questions & answers about every part of the text";
    }
    void row_long_label_is_elided() {
        QFETCH(QString, label);
        QWidget popup;
        auto* layout = new QVBoxLayout(&popup);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* row = new ActionRow(label, &popup);
        layout->addWidget(row);
        popup.resize(240, 60);
        popup.show();
        QTRY_COMPARE(row->width(), 240);

        QPushButton* action = action_button(*row);
        QString shown = action->text();
        // The doubling is undone so the shown text can be compared with the label.
        shown.replace("&&", "&");
        QVERIFY2(shown.endsWith("…"), qPrintable(shown));
        // chopped(1) drops the "…"; what remains must be a leading part of the label.
        QVERIFY(label.startsWith(shown.chopped(1)));
        QCOMPARE(action->toolTip(), label);
        QCOMPARE(action->accessibleName(), label);
        // The shown text ends before the delete button: padding S(9), button S(20) + S(6).
        const int room = row->width() - S(9) - S(9) - S(20) - S(6);
        QVERIFY2(action->fontMetrics().horizontalAdvance(shown) <= room,
                 qPrintable(QString::number(action->fontMetrics().horizontalAdvance(shown))));

        popup.resize(2000, 60);
        QTRY_COMPARE(row->width(), 2000);
        // With enough room the full label returns, ampersands doubled again, and the tooltip is
        // cleared.
        QCOMPARE(action->text(), QString(label).replace("&", "&&"));
        QVERIFY(action->toolTip().isEmpty());
    }

    void row_button_colours_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("background");
        QTest::newRow("enabled") << true << QColor(0x1c, 0x1c, 0x20);
        QTest::newRow("disabled") << false << QColor(0x14, 0x14, 0x16);
    }
    void row_button_colours() {
        QFETCH(bool, enabled);
        QFETCH(QColor, background);
        ActionRow row("Summarize");
        row.resize(240, 34);
        row.setEnabled(enabled);
        const QImage image = render(row);
        // Inside the border, between the text and the delete button.
        QCOMPARE(rgb(image.pixelColor(180, 4)), rgb(background));
    }

    // ---- The program's pictures ----

    void embedded_icon_matches_velto_png() {
        QVERIFY(!load_icon_from_b64(QString::fromLatin1(ICON_IMG_B64)).isNull());
        QFile shipped(VELTO_SOURCE_DIR "/resources/velto.png");
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        // The embedded base64 must decode to exactly the bytes of the shipped file, not just to an
        // equal-looking image.
        QCOMPARE(QByteArray::fromBase64(ICON_IMG_B64), shipped.readAll());
    }
};

QTEST_MAIN(TestWidgetKit)
#include "tst_widget_kit.moc"
