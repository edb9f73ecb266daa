/*
 * Shows a picture in a frameless, always-on-top window at the bottom-right corner of the primary
 * screen. fade_in places it below the available area, then fades it in while the slide timer
 * raises it, and a single-shot timer fades it out after five seconds. Hovering eases _hover_t
 * towards 1, and painting uses that value to grow the picture and draw a ring around it. A left
 * click fades the window out and emits clicked. Four timers drive this state, and the fade hides
 * the window once the opacity reaches zero.
 */
#include "widgets/floating_picture.h"

#include "core/resources.h"
#include "core/scale.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// At a 16 ms tick, FADE_IN_MS gives 300 / 16 = 18 steps and FADE_OUT_MS gives 17.
constexpr int FADE_TICK_MS = 16;
constexpr int HOVER_TICK_MS = 14;
constexpr int SLIDE_TICK_MS = 8;
constexpr int DISMISS_MS = 5000;
constexpr int FADE_IN_MS = 300;
constexpr int FADE_OUT_MS = 280;
constexpr int CORNER_GAP = 12;
// The slide starts this many unscaled pixels below the available area.
constexpr int SLIDE_START_BELOW = 10;

} // namespace

FloatingPicture::FloatingPicture()
    : QWidget(nullptr), _win_px(S(WIN_SIZE)), _opacity_fx(new QGraphicsOpacityEffect(this)),
      _fade_timer(new QTimer(this)), _hover_timer(new QTimer(this)), _slide_timer(new QTimer(this)),
      _dismiss_timer(new QTimer(this)) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                   Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The window is shown without taking focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(_win_px, _win_px);
    setAccessibleName(QStringLiteral("Velto"));
    setAccessibleDescription(QStringLiteral("Click to open the popup"));

    // Scaled once here; painting only draws the prepared picture.
    const QImage image(resource_path(QStringLiteral("floatingpicture.png")));
    if (!image.isNull()) {
        // The image is scaled to twice the largest side it is drawn at, so the drawn picture is
        // always a reduction.
        const int fit = 2 * S(IMG_HOVER);
        _pixmap = QPixmap::fromImage(image).scaled(fit, fit, Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation);
    }

    // Opacity starts at zero, so the first show stays invisible until the fade raises it.
    _opacity_fx->setOpacity(0.0);
    setGraphicsEffect(_opacity_fx);

    _fade_timer->setInterval(FADE_TICK_MS);
    _hover_timer->setInterval(HOVER_TICK_MS);
    _slide_timer->setInterval(SLIDE_TICK_MS);
    _dismiss_timer->setSingleShot(true);
    connect(_fade_timer, &QTimer::timeout, this, &FloatingPicture::fade_tick);
    connect(_hover_timer, &QTimer::timeout, this, &FloatingPicture::hover_tick);
    connect(_slide_timer, &QTimer::timeout, this, &FloatingPicture::slide_tick);
    connect(_dismiss_timer, &QTimer::timeout, this, &FloatingPicture::fade_out);
    hide();
}

void FloatingPicture::fade_in() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen nothing is shown and no timer starts.
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const int final_left = area.left() + area.width() - _win_px - S(CORNER_GAP);
    const int final_top = area.top() + area.height() - _win_px - S(CORNER_GAP);

    _hover_t = 0.0;
    _slide_x = final_left;
    _slide_end_y = final_top;
    // The slide starts just below the bottom of the available area and ends a corner gap above it.
    _slide_cur_y = area.top() + area.height() + SLIDE_START_BELOW;

    _opacity = 0.0;
    apply_opacity();
    move(_slide_x, static_cast<int>(_slide_cur_y));
    show();

    start_fade(1.0, FADE_IN_MS);
    _slide_timer->start();
    _dismiss_timer->start(DISMISS_MS);
}

void FloatingPicture::fade_out() {
    _dismiss_timer->stop();
    start_fade(0.0, FADE_OUT_MS);
}

void FloatingPicture::start_fade(double target, int duration_ms) {
    // The fade starts from the current opacity, so a fade-out during a fade-in begins where the
    // opacity is. For example, going from 1.0 to 0 in 17 steps moves about -0.059 per tick.
    const int steps = std::max(1, duration_ms / FADE_TICK_MS);
    _fade_target = target;
    _fade_step = (target - _opacity) / steps;
    _fade_timer->start();
}

void FloatingPicture::fade_tick() {
    // Within 0.03 of the target the opacity snaps to it. The window hides only after fading out
    // completely.
    if (std::abs(_opacity - _fade_target) < 0.03) {
        _opacity = _fade_target;
        apply_opacity();
        _fade_timer->stop();
        if (_opacity <= 0.0)
            hide();
        return;
    }
    _opacity = std::clamp(_opacity + _fade_step, 0.0, 1.0);
    apply_opacity();
}

void FloatingPicture::apply_opacity() {
    _opacity_fx->setOpacity(_opacity);
}

void FloatingPicture::slide_tick() {
    // Each tick moves a fifth of the remaining distance, but never less than 1.5 pixels. From 100
    // pixels away it moves 20, then 16, and so on.
    const double step = std::max(0.2 * std::abs(_slide_cur_y - _slide_end_y), 1.5);
    _slide_cur_y -= step;
    if (_slide_cur_y <= _slide_end_y) {
        _slide_cur_y = _slide_end_y;
        _slide_timer->stop();
    }
    move(_slide_x, static_cast<int>(_slide_cur_y));
}

void FloatingPicture::enterEvent(QEnterEvent* event) {
    _hovered = true;
    // Entering and leaving both restart the hover timer, and hover_tick eases towards whichever
    // target _hovered now names.
    _hover_timer->start();
    QWidget::enterEvent(event);
}

void FloatingPicture::leaveEvent(QEvent* event) {
    _hovered = false;
    _hover_timer->start();
    QWidget::leaveEvent(event);
}

void FloatingPicture::hover_tick() {
    const double target = _hovered ? 1.0 : 0.0;
    const double d = target - _hover_t;
    if (std::abs(d) < 0.03) {
        _hover_t = target;
        _hover_timer->stop();
    } else {
        // Moves 18 percent of the way on each tick and snaps once the gap is under 0.03.
        _hover_t += 0.18 * d;
    }
    update();
}

void FloatingPicture::mousePressEvent(QMouseEvent* event) {
    // The press is accepted for every button, but only the left button dismisses the picture.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    _dismiss_timer->stop();
    fade_out();
    emit clicked();
}

void FloatingPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    const int base = S(IMG_BASE);
    // The side goes from the base size at _hover_t 0 to the hover size at 1. At 0.5 it sits
    // halfway, truncated.
    const int side = static_cast<int>(base + (S(IMG_HOVER) - base) * _hover_t);
    const int offset = static_cast<int>(std::floor((_win_px - side) / 2.0));
    const int radius = S(RADIUS);

    if (_hover_t > 0.01) {
        // The ring's width grows to S(3) and is at least 1, and its alpha grows to 210.
        const int pen_w = std::max(1, static_cast<int>(_hover_t * S(3)));
        QPen pen(QColor(94, 92, 230, static_cast<int>(_hover_t * 210)), pen_w);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The ring sits one pen width outside the picture, with its radius widened to match.
        p.drawRoundedRect(
            QRectF(offset - pen_w, offset - pen_w, side + 2 * pen_w, side + 2 * pen_w),
            radius + pen_w, radius + pen_w);
    }

    if (_pixmap) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(offset, offset, side, side), radius, radius);
        // The clip rounds the picture's corners. Without an image, only the ring is drawn.
        p.setClipPath(clip);
        p.drawPixmap(QRect(offset, offset, side, side), *_pixmap);
    }
}
