// Placeholder until the widget kit lands.
#include "widgets/toggle_switch.h"
ToggleSwitch::ToggleSwitch(bool checked, QWidget* parent)
    : QWidget(parent), _checked(checked), _anim(checked ? 1.0 : 0.0), _w(36), _h(20) {}
void ToggleSwitch::setChecked(bool v) {
    _checked = v;
    _anim = v ? 1.0 : 0.0;
    update();
}
void ToggleSwitch::mousePressEvent(QMouseEvent*) {}
void ToggleSwitch::paintEvent(QPaintEvent*) {}
void ToggleSwitch::_tick() {}
