// Placeholder until placement lands.
#include "popup/clipboard_popup.h"
void ClipboardPopup::show_with_text(const QString&) {}
void ClipboardPopup::_do_slide_in() {}
void ClipboardPopup::slide_out() {}
void ClipboardPopup::_toggle_visible() {}
void ClipboardPopup::_on_floating_clicked() {}
void ClipboardPopup::_snap() {}
void ClipboardPopup::_snap_free() {}
void ClipboardPopup::_reposition() {}
QRect ClipboardPopup::_cursor_screen_geometry() const {
    return {};
}
void ClipboardPopup::_slide_in_tick() {}
void ClipboardPopup::_slide_tick2() {}
void ClipboardPopup::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
}
void ClipboardPopup::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
}
void ClipboardPopup::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
}
void ClipboardPopup::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
}
