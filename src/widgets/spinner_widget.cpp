// Placeholder until the widget kit lands.
#include "widgets/spinner_widget.h"
SpinnerWidget::SpinnerWidget(QWidget* parent) : QWidget(parent), _size(28) {
    hide();
}
void SpinnerWidget::start() {
    show();
}
void SpinnerWidget::stop() {
    hide();
}
void SpinnerWidget::paintEvent(QPaintEvent*) {}
void SpinnerWidget::_rotate() {}
