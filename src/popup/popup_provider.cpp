// Placeholder until provider selection lands.
#include "popup/clipboard_popup.h"
const std::vector<std::pair<QString, QStringList>>& MODELS_LIST() {
    static const std::vector<std::pair<QString, QStringList>> list;
    return list;
}
void ClipboardPopup::_populate_models() {}
void ClipboardPopup::_start_ollama_models_fetch() {}
void ClipboardPopup::_on_ollama_models_fetched(const QStringList&) {}
void ClipboardPopup::_on_model_changed(int) {}
void ClipboardPopup::_on_ollama_url_changed(const QString&) {}
void ClipboardPopup::_change_api_key() {}
void ClipboardPopup::_on_mode_switch_clicked() {}
void ClipboardPopup::_switch_to_deepinfra() {}
void ClipboardPopup::_switch_to_ollama() {}
void ClipboardPopup::_update_mode_section() {}
void ClipboardPopup::wait_for_model_listing() {}
