// Placeholder until the widget kit lands.
#include "widgets/hover_button.h"
const QByteArray GEAR_SVG;
HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) {}
void HoverButton::enterEvent(QEnterEvent* e) {
    QPushButton::enterEvent(e);
}
void HoverButton::leaveEvent(QEvent* e) {
    QPushButton::leaveEvent(e);
}
void HoverButton::mousePressEvent(QMouseEvent* e) {
    QPushButton::mousePressEvent(e);
}
void HoverButton::_anim(int, int) {}
void HoverButton::_tick() {}
void HoverButton::applyStyle() {}
CloseButton::CloseButton(QWidget* parent) : HoverButton(parent) {}
QString CloseButton::styleFor(int) const {
    return {};
}
SettingsButton::SettingsButton(QWidget* parent) : HoverButton(parent) {}
QString SettingsButton::styleFor(int) const {
    return {};
}
void SettingsButton::_tick() {}
void SettingsButton::paintEvent(QPaintEvent* e) {
    QPushButton::paintEvent(e);
}
