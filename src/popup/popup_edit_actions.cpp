// Placeholder until editing actions lands.
#include "popup/clipboard_popup.h"
void ClipboardPopup::_delete_action(const QString&, bool) {}
void ClipboardPopup::open_create_dialog() {}
