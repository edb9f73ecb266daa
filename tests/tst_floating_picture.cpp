// The floating picture: its entrance (slide and fade), dismissal, clicks and painting, with and
// without the picture file.

#include "core/resources.h"
#include "core/scale.h"
#include "widgets/floating_picture.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestFloatingPicture : public QObject {
    Q_OBJECT

private:
    // An empty directory as resource base, so by default no picture file is found. Tests that need
    // the picture point the base at the source resources.
    QTemporaryDir _empty_resources;

    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Runs fade ticks until the fade stops; returns the opacity after each tick.
    static QList<double> drain_fade(FloatingPicture& f) {
        QList<double> seen;
        // At most 200 ticks, in case the fade never stops. An empty list is returned if the
        // graphics effect ever disagrees with opacity(), which makes the callers' checks fail.
        for (int guard = 0; f._fade_timer->isActive() && guard < 200; ++guard) {
            f.fade_tick();
            seen << f.opacity();
            if (f._opacity_fx->opacity() != f.opacity())
                return {};
        }
        return seen;
    }

    static QImage render(FloatingPicture& f) {
        // Full effect opacity makes the pixels show the painting alone, not the fade state.
        f._opacity_fx->setOpacity(1.0);
        QImage image(f.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Without DrawWindowBackground, only what the widget paints covers the transparent fill.
        f.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

private slots:
    void init() {
        // A scale of 1 makes S() sizes plain pixels: the 72-pixel window and the 12-pixel margin
        // used below.
        ui_scale = 1.0;
        set_resource_base_dir_for_tests(_empty_resources.path());
    }
    void cleanup() { set_resource_base_dir_for_tests(QString()); }

    void picture_is_prepared_once_when_present() {
        set_resource_base_dir_for_tests(VELTO_SOURCE_DIR "/resources");
        FloatingPicture with_file;
        QVERIFY(with_file.has_picture());
        // The pixmap is 124 = 2 × 62 pixels, twice the fully hovered side, while the window stays
        // 72.
        QCOMPARE(with_file._pixmap->size(), QSize(124, 124)); // fits 2 x S(62)
        QCOMPARE(with_file.size(), QSize(72, 72));
        QVERIFY(with_file.isHidden());
        QVERIFY(with_file.isWindow());
    }

    void entrance_slides_up_and_fades_in_without_the_file() {
        FloatingPicture f;
        QVERIFY(!f.has_picture());
        f.fade_in();

        const QRect a = area();
        // The window rests 12 px from the right and bottom of the primary screen's available area.
        // It starts 10 px below that area, so 72 + 12 + 10 = 94 px below its final top.
        const int final_left = a.left() + a.width() - 72 - 12;
        const int final_top = a.top() + a.height() - 72 - 12;
        QVERIFY(f.isVisible());
        QCOMPARE(f.pos(), QPoint(final_left, a.top() + a.height() + 10));
        QCOMPARE(f.opacity(), 0.0);
        QVERIFY(f._dismiss_timer->isActive());
        QVERIFY(f._dismiss_timer->isSingleShot());
        QCOMPARE(f._dismiss_timer->interval(), 5000);
        QCOMPARE(f._slide_timer->interval(), 8);
        QCOMPARE(f._fade_timer->interval(), 16);

        // Slide: a fifth of the remaining distance, at least 1.5 px, from 94 px below the end.
        const QList<int> expected_rows{75, 60, 48, 38, 30, 24, 19, 15, 12, 10, 8, 6, 4, 3, 1, 0, 0};
        QList<int> rows;
        for (int guard = 0; f._slide_timer->isActive() && guard < 100; ++guard) {
            f.slide_tick();
            QCOMPARE(f.x(), final_left);
            rows << f.y() - final_top;
        }
        QCOMPARE(rows, expected_rows);

        // Fade: 18 steps of 1/18, then the snap to 1.
        const QList<double> fade = drain_fade(f);
        // Eighteen steps reach 1 within rounding; the nineteenth tick snaps to exactly 1 and stops
        // the fade.
        QCOMPARE(fade.size(), 19);
        for (int i = 0; i < 18; ++i)
            QVERIFY2(qAbs(fade[i] - (i + 1) / 18.0) < 1e-9, qPrintable(QString::number(i)));
        QCOMPARE(fade.last(), 1.0);
        QVERIFY(f.isVisible());
    }

    void fade_out_takes_18_ticks_and_hides() {
        FloatingPicture f;
        f.fade_in();
        drain_fade(f);

        // 17 steps of 1/17 down, then the snap to 0 hides the window.
        f.fade_out();
        QVERIFY(!f._dismiss_timer->isActive());
        const QList<double> fade = drain_fade(f);
        QCOMPARE(fade.size(), 18);
        // The first value down from 1 is 1 − 1/17 = 16/17.
        QVERIFY2(qAbs(fade.first() - 16 / 17.0) < 1e-9, qPrintable(QString::number(fade.first())));
        QCOMPARE(fade.last(), 0.0);
        QVERIFY(f.isHidden());
    }

    void dismissal_timer_fades_out() {
        FloatingPicture f;
        f.fade_in();
        QVERIFY(f._dismiss_timer->remainingTime() > 4000);
        // Restarting the single-shot timer with 1 ms; QTRY_VERIFY runs the event loop, so both the
        // timeout and the real fade ticks happen.
        f._dismiss_timer->start(1); // as if the 5 s had passed
        QTRY_VERIFY(f.isHidden());
        QCOMPARE(f.opacity(), 0.0);
    }

    void left_click_during_fade_in_fades_out_from_there() {
        FloatingPicture f;
        QSignalSpy clicked(&f, &FloatingPicture::clicked);
        f.fade_in();
        for (int i = 0; i < 5; ++i)
            f.fade_tick();
        const double reached = f.opacity();

        QTest::mousePress(&f, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(!f._dismiss_timer->isActive());
        const QList<double> fade = drain_fade(f);
        QVERIFY(!fade.isEmpty());
        // The fade-out step is a seventeenth of the opacity it starts from. After 5 fade-in ticks
        // that is 5/18, so the first value is 5/18 − 5/306.
        QVERIFY(qAbs(fade.first() - (reached - reached / 17)) < 1e-9);
        for (int i = 1; i < fade.size(); ++i)
            QVERIFY(fade[i] < fade[i - 1]);
        QVERIFY(f.isHidden());
    }

    void other_buttons_do_nothing() {
        FloatingPicture f;
        QSignalSpy clicked(&f, &FloatingPicture::clicked);
        f.fade_in();
        drain_fade(f);

        // Right and middle presses leave everything as it was: no signal, and the dismissal
        // countdown still running.
        QTest::mousePress(&f, Qt::RightButton);
        QTest::mousePress(&f, Qt::MiddleButton);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(f._dismiss_timer->isActive());
        QVERIFY(!f._fade_timer->isActive());
        QCOMPARE(f.opacity(), 1.0);
        QVERIFY(f.isVisible());
    }

    void fade_in_again_restarts_the_entrance() {
        FloatingPicture f;
        f.fade_in();
        while (f._slide_timer->isActive())
            f.slide_tick();
        drain_fade(f);
        // Full hover and a nearly expired dismissal, to show that fade_in resets both.
        f._hover_t = 1.0;
        f._dismiss_timer->start(300); // as if most of the 5 s had passed

        f.fade_in();
        const QRect a = area();
        QCOMPARE(f.y(), a.top() + a.height() + 10);
        QCOMPARE(f.opacity(), 0.0);
        QCOMPARE(f._opacity_fx->opacity(), 0.0);
        QCOMPARE(f.hover_progress(), 0.0);
        QVERIFY(f._slide_timer->isActive());
        QVERIFY(f._dismiss_timer->remainingTime() > 4000);
        QCOMPARE(f._fade_target, 1.0);
    }

    void fade_out_of_hidden_window_ends_at_first_tick() {
        FloatingPicture f;
        f.fade_out();
        // A never-shown window at opacity 0 finishes after one tick that reports 0.
        QCOMPARE(drain_fade(f), QList<double>{0.0});
        QVERIFY(f.isHidden());
    }

    void hover_eases_in_and_out() {
        FloatingPicture f;
        QCOMPARE(f._hover_timer->interval(), 14);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&f, &enter);
        QVERIFY(f._hover_timer->isActive());
        f.hover_tick();
        // The first tick moves hover progress by 0.18; later ticks ease, so reaching 1 takes
        // between 11 and 24 ticks.
        QVERIFY(qAbs(f.hover_progress() - 0.18) < 1e-9);
        int ticks = 1;
        for (; f._hover_timer->isActive() && ticks < 100; ++ticks)
            f.hover_tick();
        QCOMPARE(f.hover_progress(), 1.0);
        QVERIFY(ticks > 10 && ticks < 25);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&f, &leave);
        for (ticks = 0; f._hover_timer->isActive() && ticks < 100; ++ticks)
            f.hover_tick();
        QCOMPARE(f.hover_progress(), 0.0);
    }

    // Along the middle row: the ring left of the picture, then the picture's own left edge.
    void painting_data() {
        QTest::addColumn<bool>("with_file");
        QTest::addColumn<double>("hover");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("ring_width");
        QTest::addColumn<int>("ring_alpha");
        QTest::newRow("no file, at rest") << false << 0.0 << 10 << 52 << 0 << 0;
        // With no ring expected, the tolerance allows a total alpha of at most 2.
        QTest::newRow("no file, 0.01 draws no ring") << false << 0.01 << 10 << 52 << 0 << 0;
        QTest::newRow("no file, half hovered") << false << 0.5 << 7 << 57 << 1 << 105;
        QTest::newRow("no file, fully hovered") << false << 1.0 << 5 << 62 << 3 << 210;
        QTest::newRow("picture, at rest") << true << 0.0 << 10 << 52 << 0 << 0;
        QTest::newRow("picture, fully hovered") << true << 1.0 << 5 << 62 << 3 << 210;
    }
    void painting() {
        QFETCH(bool, with_file);
        QFETCH(double, hover);
        QFETCH(int, offset);
        QFETCH(int, side);
        QFETCH(int, ring_width);
        QFETCH(int, ring_alpha);

        if (with_file)
            set_resource_base_dir_for_tests(VELTO_SOURCE_DIR "/resources");
        FloatingPicture f;
        f._hover_t = hover;
        const QImage image = render(f);
        const int y = 36;

        double coverage = 0;
        int strongest = 0;
        for (int x = 0; x < offset; ++x) {
            const QColor c = image.pixelColor(x, y);
            coverage += c.alpha();
            strongest = qMax(strongest, c.alpha());
            // Only pixels with alpha above 40 have their colour checked. Fainter edge pixels lose
            // colour precision in the premultiplied format.
            if (c.alpha() > 40) {
                QVERIFY(qAbs(c.red() - 94) <= 3 && qAbs(c.green() - 92) <= 3 &&
                        qAbs(c.blue() - 230) <= 3);
            }
        }
        QVERIFY2(qAbs(coverage - ring_width * ring_alpha) <= 0.05 * ring_width * ring_alpha + 2,
                 qPrintable(QString::number(coverage)));
        // Only the 3-pixel ring has a pixel at the full ring alpha; the 1-pixel ring at half hover
        // is drawn across pixel edges.
        if (ring_width == 3)
            QVERIFY(qAbs(strongest - ring_alpha) <= 2);

        if (with_file) {
            // With the file, both the picture's left edge on this row and the window's centre are
            // fully opaque.
            QCOMPARE(image.pixelColor(offset, y).alpha(), 255);
            QCOMPARE(image.pixelColor(36, 36).alpha(), 255);
        } else {
            // Without the file, nothing is painted inside the picture's square along this row.
            for (int x = offset; x < offset + side; ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
        }
    }
};

QTEST_MAIN(TestFloatingPicture)
#include "tst_floating_picture.moc"
