// Placeholder until the settings view lands.
#include "popup/clipboard_popup.h"
void ClipboardPopup::_build_settings_panel() {}
void ClipboardPopup::_show_settings_view() {}
void ClipboardPopup::_show_main_view() {}
QList<QWidget*> ClipboardPopup::_main_widgets() const {
    return {};
}
void ClipboardPopup::_ghost(QWidget*) {}
void ClipboardPopup::_unghost(QWidget*) {}
void ClipboardPopup::_on_autostart(bool) {}
void ClipboardPopup::_on_shortcut(const QStringList&) {}
void ClipboardPopup::_on_auto_open(bool) {}
void ClipboardPopup::_on_floating(bool) {}
void ClipboardPopup::_on_free_position(bool) {}
void ClipboardPopup::_on_auto_copy(bool) {}
void ClipboardPopup::_on_follow_cursor(bool) {}
void ClipboardPopup::_on_streaming(bool) {}
void ClipboardPopup::_register_shortcut() {}
void ClipboardPopup::_hotkey_fired() {}
