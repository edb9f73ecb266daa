/*
 * Icon buttons whose background alpha steps toward a target on a 16 ms timer. Enter, leave and
 * press events each pick a target and a step, and tick() moves the alpha one step and rebuilds the
 * style sheet through the subclass's style_for(). CloseButton styles itself around an icon.
 * SettingsButton strokes a gear path over its styled background and repaints on every tick.
 */
#include "widgets/hover_button.h"

#include "core/resources.h"
#include "core/scale.h"

#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>
#include <cstdlib>

namespace {

// About sixty ticks a second.
constexpr int TICK_MS = 16;

// (target alpha, step) per event.
constexpr int HOVER_ALPHA = 50, HOVER_STEP = 8;
// Leaving fades more slowly than entering: from 50, steps of 3 reach 2 after 16 ticks and snap to
// 0 on the 17th, about 270 ms. Entering takes 7 ticks (0, 8, ... 48, then a snap to 50).
constexpr int LEAVE_ALPHA = 0, LEAVE_STEP = 3;
// A press from the hover alpha goes 50, 65, then snaps to 80: two ticks.
constexpr int PRESS_ALPHA = 80, PRESS_STEP = 15;

// The gear in a 24 x 24 box around (12, 12): six teeth reaching from radius 7
// to 9.6, each 40 degrees wide at its root and 26 at its tip, and a hole of
// radius 3.
QPainterPath gear_path() {
    constexpr double CX = 12, CY = 12, ROOT = 7, TIP = 9.6, HOLE = 3;
    const auto at = [](double radius, double degrees) {
        const double radians = qDegreesToRadians(degrees);
        return QPointF(CX + radius * std::cos(radians), CY + radius * std::sin(radians));
    };
    const auto circle = [](double radius) {
        return QRectF(CX - radius, CY - radius, 2 * radius, 2 * radius);
    };
    // Screen angles grow clockwise; QPainterPath's grow counter-clockwise, hence
    // the signs.
    QPainterPath path;
    for (int tooth = 0; tooth < 6; ++tooth) {
        // Tooth 0 is centred at -90 degrees, which is straight up because screen y grows downward;
        // the teeth then follow every 60 degrees.
        const double mid = -90 + 60 * tooth;
        if (tooth == 0)
            path.moveTo(at(ROOT, mid - 20));
        path.lineTo(at(TIP, mid - 13));
        // A negative sweep runs clockwise on screen, from mid - 13 to mid + 13 along the tip
        // circle.
        path.arcTo(circle(TIP), -(mid - 13), -26);
        path.lineTo(at(ROOT, mid + 20));
        // The root arc ends at mid + 40, which is mid - 20 of the next tooth (its mid is 60
        // degrees on), so the outline is continuous.
        path.arcTo(circle(ROOT), -(mid + 20), -20);
    }
    path.closeSubpath();
    // The hole is a separate closed circle inside the outline; it is only stroked, since the
    // painter uses no brush.
    path.addEllipse(circle(HOLE));
    return path;
}

} // namespace

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _timer.setInterval(TICK_MS);
    // tick() dispatches virtually, so SettingsButton's override runs on each timeout.
    connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
}

void HoverButton::enterEvent(QEnterEvent* event) {
    animate_to(HOVER_ALPHA, HOVER_STEP);
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    animate_to(LEAVE_ALPHA, LEAVE_STEP);
    QPushButton::leaveEvent(event);
}

void HoverButton::mousePressEvent(QMouseEvent* event) {
    animate_to(PRESS_ALPHA, PRESS_STEP);
    QPushButton::mousePressEvent(event);
}

// Only the goal changes; a running animation continues from the current _bg, so leaving halfway
// through a hover fades back from wherever it had reached.
void HoverButton::animate_to(int target, int step) {
    _target = target;
    _step = step;
    if (!_timer.isActive())
        _timer.start();
}

void HoverButton::tick() {
    const int d = _target - _bg;
    // Snaps to the target once it is within one step, so the alpha never overshoots; the timer
    // then stops until the next event.
    if (std::abs(d) <= std::abs(_step)) {
        _bg = _target;
        _timer.stop();
    } else {
        _bg += d > 0 ? _step : -_step;
    }
    apply_style();
}

void HoverButton::apply_style() {
    setStyleSheet(style_for(_bg));
}

CloseButton::CloseButton(QWidget* parent) : HoverButton(parent) {
    setObjectName(QStringLiteral("close_btn"));
    setAccessibleName(QStringLiteral("Close"));
    // Never a dialog's default button: Enter in a field must not close the dialog
    // and drop what was typed.
    setAutoDefault(false);
    // Without the file the button simply has no icon.
    setIcon(close_icon());
    setIconSize(QSize(S(18), S(18)));
    // Called here rather than in HoverButton's constructor, where style_for() is still pure
    // virtual.
    apply_style();
}

// alpha stays between 0 and 80, the range of the event targets.
QString CloseButton::style_for(int alpha) const {
    return QStringLiteral("QPushButton#close_btn { background: rgba(255,255,255,%1); "
                          "border: none; "
                          "border-radius: %2px; padding-top: %3px; min-height: %4px; }")
        .arg(alpha)
        .arg(S(4))
        .arg(S(1))
        .arg(S(20));
}

SettingsButton::SettingsButton(QWidget* parent) : HoverButton(parent) {
    setObjectName(QStringLiteral("settings_btn"));
    setAccessibleName(QStringLiteral("Settings"));
    apply_style();
}

QString SettingsButton::style_for(int alpha) const {
    return QStringLiteral("QPushButton#settings_btn { background: rgba(255,255,255,%1); "
                          "border: none; border-radius: %2px; padding: 0px; min-height: "
                          "%3px; }")
        .arg(alpha)
        .arg(S(4))
        .arg(S(24));
}

void SettingsButton::tick() {
    HoverButton::tick();
    // Repaints so the gear is drawn again over the new background.
    update();
}

void SettingsButton::paintEvent(QPaintEvent* event) {
    // The base class paints the styled background first; the gear goes on top.
    QPushButton::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pad = S(5);
    p.translate(pad, pad);
    // Maps the gear's 24 x 24 box onto the widget minus the padding on each side; for example, a
    // 34 px wide button with 5 px padding gets a scale of (34 - 10) / 24 = 1.
    p.scale((width() - 2 * pad) / 24.0, (height() - 2 * pad) / 24.0);
    // The pen width is in gear units, so it scales with the painter.
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Built once and shared by every SettingsButton.
    static const QPainterPath gear = gear_path();
    p.drawPath(gear);
}
