// Placeholder until the widget kit lands.
#include "widgets/floating_picture.h"
FloatingPicture::FloatingPicture()
    : QWidget(nullptr), _win_px(72), _opacity_fx(new QGraphicsOpacityEffect(this)),
      _fade_timer(new QTimer(this)), _hover_timer(new QTimer(this)), _slide_timer(new QTimer(this)),
      _dismiss_timer(new QTimer(this)) {
    hide();
}
void FloatingPicture::fade_in() {}
void FloatingPicture::fade_out() {}
void FloatingPicture::paintEvent(QPaintEvent*) {}
void FloatingPicture::enterEvent(QEnterEvent*) {}
void FloatingPicture::leaveEvent(QEvent*) {}
void FloatingPicture::mousePressEvent(QMouseEvent*) {}
void FloatingPicture::_start_fade(double, int) {}
void FloatingPicture::_fade_tick() {}
void FloatingPicture::_hover_tick() {}
void FloatingPicture::_slide_tick() {}
void FloatingPicture::_apply_opacity() {}
