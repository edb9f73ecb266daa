// Placeholder until running actions lands.
#include "popup/clipboard_popup.h"
void ClipboardPopup::run_action(const QString&, const QString&) {}
void ClipboardPopup::run_action_from_selection(const QString&, const QString&) {}
void ClipboardPopup::_dispatch(const QString&, const QString&) {}
void ClipboardPopup::stop_worker() {}
void ClipboardPopup::on_result(const QString&) {}
void ClipboardPopup::on_error(const QString&) {}
void ClipboardPopup::copy_result() {}
void ClipboardPopup::_set_action_buttons_enabled(bool) {}
