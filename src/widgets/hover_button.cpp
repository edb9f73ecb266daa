#include "widgets/hover_button.h"

#include "core/resources.h"
#include "core/scale.h"

#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <cstdlib>

namespace {

constexpr int TICK_MS = 16;

// (target alpha, step) per event.
constexpr int HOVER_ALPHA = 50, HOVER_STEP = 8;
constexpr int LEAVE_ALPHA = 0, LEAVE_STEP = 3;
constexpr int PRESS_ALPHA = 80, PRESS_STEP = 15;

} // namespace

const QByteArray GEAR_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"white\" stroke-width=\"1.6\">"
    "<path stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\""
    "M9.61 5.42L9.84 2.65A9.6 9.6 0 0 1 14.16 2.65L14.39 5.42A7 7 0 0 1 16.5 6.64"
    "L19.02 5.45A9.6 9.6 0 0 1 21.18 9.19L18.89 10.78A7 7 0 0 1 18.89 13.22"
    "L21.18 14.81A9.6 9.6 0 0 1 19.02 18.55L16.5 17.36A7 7 0 0 1 14.39 18.58"
    "L14.16 21.35A9.6 9.6 0 0 1 9.84 21.35L9.61 18.58A7 7 0 0 1 7.5 17.36"
    "L4.98 18.55A9.6 9.6 0 0 1 2.82 14.81L5.11 13.22A7 7 0 0 1 5.11 10.78"
    "L2.82 9.19A9.6 9.6 0 0 1 4.98 5.45L7.5 6.64A7 7 0 0 1 9.61 5.42Z\"/>"
    "<path stroke-linecap=\"round\" stroke-linejoin=\"round\" "
    "d=\"M15 12A3 3 0 0 1 9 12A3 3 0 0 1 15 12Z\"/>"
    "</svg>";

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, [this] { _tick(); });
}

void HoverButton::enterEvent(QEnterEvent* event) {
    _anim(HOVER_ALPHA, HOVER_STEP);
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    _anim(LEAVE_ALPHA, LEAVE_STEP);
    QPushButton::leaveEvent(event);
}

void HoverButton::mousePressEvent(QMouseEvent* event) {
    _anim(PRESS_ALPHA, PRESS_STEP);
    QPushButton::mousePressEvent(event);
}

void HoverButton::_anim(int target, int step) {
    _target = target;
    _step = step;
    if (!_timer.isActive())
        _timer.start();
}

void HoverButton::_tick() {
    const int d = _target - _bg;
    if (std::abs(d) <= std::abs(_step)) {
        _bg = _target;
        _timer.stop();
    } else {
        _bg += d > 0 ? _step : -_step;
    }
    applyStyle();
}

void HoverButton::applyStyle() {
    setStyleSheet(styleFor(_bg));
}

CloseButton::CloseButton(QWidget* parent) : HoverButton(parent) {
    setObjectName(QStringLiteral("close_btn"));
    setAccessibleName(QStringLiteral("Close"));
    // Never a dialog's default button: Enter in a field must not close the dialog and drop what
    // was typed.
    setAutoDefault(false);
    // Without the file the button simply has no icon.
    setIcon(close_icon());
    setIconSize(QSize(S(18), S(18)));
    applyStyle();
}

QString CloseButton::styleFor(int alpha) const {
    return QStringLiteral("QPushButton#close_btn { background: rgba(255,255,255,%1); border: none; "
                          "border-radius: %2px; padding-top: %3px; min-height: %4px; }")
        .arg(alpha)
        .arg(S(4))
        .arg(S(1))
        .arg(S(20));
}

SettingsButton::SettingsButton(QWidget* parent) : HoverButton(parent), _renderer(GEAR_SVG) {
    setObjectName(QStringLiteral("settings_btn"));
    setAccessibleName(QStringLiteral("Settings"));
    applyStyle();
}

QString SettingsButton::styleFor(int alpha) const {
    return QStringLiteral("QPushButton#settings_btn { background: rgba(255,255,255,%1); "
                          "border: none; border-radius: %2px; padding: 0px; min-height: %3px; }")
        .arg(alpha)
        .arg(S(4))
        .arg(S(24));
}

void SettingsButton::_tick() {
    HoverButton::_tick();
    update();
}

void SettingsButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pad = S(5);
    _renderer.render(&p, QRectF(pad, pad, width() - 2 * pad, height() - 2 * pad));
}
