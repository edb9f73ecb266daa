/*
 * A widget, hidden until start(), that advances an angle by 12 degrees every 30 ms while running.
 * It paints a faint full ring with a quarter arc in its colour at that angle. stop() halts the
 * timer and hides it again.
 */
#include "widgets/spinner_widget.h"

#include "core/scale.h"

#include <QPainter>
#include <QPen>
#include <algorithm>

namespace {
constexpr int TICK_MS = 30;
constexpr int DEGREES_PER_TICK = 12;
} // namespace

SpinnerWidget::SpinnerWidget(QWidget* parent)
    : QWidget(parent), _color(0x5e, 0x5c, 0xe6), _size(S(28)) {
    setFixedSize(_size, _size);
    setAccessibleName(QStringLiteral("Working"));
    connect(&_timer, &QTimer::timeout, this, &SpinnerWidget::rotate);
    hide();
}

void SpinnerWidget::start() {
    _timer.start(TICK_MS);
    show();
}

void SpinnerWidget::stop() {
    _timer.stop();
    hide();
}

void SpinnerWidget::rotate() {
    // A full turn takes 30 ticks, about 900 ms; the modulo keeps _angle in 0 to 348.
    _angle = (_angle + DEGREES_PER_TICK) % 360;
    update();
}

void SpinnerWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // At least 2 px, so the ring stays visible at small scales.
    const int width = std::max(2, S(3));
    const int m = std::max(2, S(3));
    const QRect arc_rect(m, m, _size - 2 * m, _size - 2 * m);

    QPen pen(QColor(255, 255, 255, 30), width);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt's arc angles are in sixteenths of a degree.
    p.drawArc(arc_rect, 0, 360 * 16);

    // Qt counts angles counter-clockwise, so a growing _angle turns the arc clockwise.
    pen.setColor(_color);
    p.setPen(pen);
    p.drawArc(arc_rect, -_angle * 16, 90 * 16);
}
