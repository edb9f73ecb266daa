// Placeholder until shortcut recording lands.
#include "input/shortcut_button.h"
QString key_name(int) {
    return {};
}
bool is_modifier_name(const QString&) {
    return false;
}
QString combo_string(const QStringList& k) {
    return k.join("+");
}
QString combo_display(const QStringList& k) {
    return k.join(" + ").toUpper();
}
ShortcutButton::ShortcutButton(const QStringList& keys, QWidget* parent)
    : QPushButton(parent), _keys(keys) {}
void ShortcutButton::keyPressEvent(QKeyEvent* e) {
    QPushButton::keyPressEvent(e);
}
void ShortcutButton::keyReleaseEvent(QKeyEvent* e) {
    QPushButton::keyReleaseEvent(e);
}
void ShortcutButton::_start_recording() {}
void ShortcutButton::_cancel() {}
void ShortcutButton::_finish() {}
void ShortcutButton::_apply_style() {}
