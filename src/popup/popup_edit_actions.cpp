// Creating custom actions and removing actions; every change is saved with the whole record.
#include <QCoreApplication>
#include <algorithm>

#include "popup/clipboard_popup.h"
#include "popup/create_action_dialog.h"
#include "widgets/action_row.h"

void ClipboardPopup::_delete_action(const QString& label, bool is_default) {
    const auto it = std::find_if(action_rows.begin(), action_rows.end(),
                                 [&label](const auto& entry) { return entry.first == label; });
    if (it == action_rows.end())
        return;
    ActionRow* row = it->second;
    action_rows.erase(it);
    // The removal comes from the row's own delete button, so the row is released only after the
    // current event.
    main_layout->removeWidget(row);
    row->setParent(nullptr);
    row->deleteLater();

    if (is_default) {
        (*default_actions_state)[to_std(label)] = false;
        save_default_actions_state(settings, *default_actions_state);
    } else {
        custom_actions->erase(to_std(label));
        save_custom_actions(settings, *custom_actions);
    }
    _snap();
}

void ClipboardPopup::open_create_dialog() {
    CreateActionDialog dialog(this);
    dialog.move(frameGeometry().center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto [name, prompt] = dialog.get_values();
    // Labels are compared exactly, letter case included.
    if (name.isEmpty() || prompt.isEmpty() || action_row(name))
        return;
    (*custom_actions)[to_std(name)] = to_std(prompt);
    save_custom_actions(settings, *custom_actions);
    _add_action_row(name, prompt, false);
    QCoreApplication::processEvents();
    _snap();
}
