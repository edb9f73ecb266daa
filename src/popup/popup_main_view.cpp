// Placeholder until the main view lands.
#include "popup/clipboard_popup.h"
#include "widgets/action_row.h"
ClipboardPopup::ClipboardPopup(const QString& key) : api_key(key) {
    settings = load_settings();
    custom_actions = &load_custom_actions(settings);
    default_actions_state = &load_default_actions_state(settings);
}
ClipboardPopup::~ClipboardPopup() = default;
ActionRow* ClipboardPopup::action_row(const QString& label) const {
    for (const auto& [l, row] : action_rows)
        if (l == label)
            return row;
    return nullptr;
}
void ClipboardPopup::init_ui() {}
QString ClipboardPopup::build_main_style() const {
    return {};
}
void ClipboardPopup::_add_action_row(const QString&, const QString&, bool) {}
void ClipboardPopup::_collapse(QWidget*) {}
void ClipboardPopup::_expand(QWidget*, std::optional<int>) {}
