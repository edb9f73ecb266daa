// Placeholder until the key dialog lands.
#include "state/api_key_dialog.h"
APIKeyDialog::APIKeyDialog() : outer(new QFrame(this)), field(new QLineEdit(this)) {}
// The key as typed, with surrounding whitespace dropped, so spaces or a line break picked up when
// pasting are not part of it.
QString APIKeyDialog::get_key() const {
    return field->text().trimmed();
}
// The mouse handlers pass every event on to QDialog unchanged.
void APIKeyDialog::mousePressEvent(QMouseEvent* e) {
    QDialog::mousePressEvent(e);
}
void APIKeyDialog::mouseMoveEvent(QMouseEvent* e) {
    QDialog::mouseMoveEvent(e);
}
void APIKeyDialog::mouseReleaseEvent(QMouseEvent* e) {
    QDialog::mouseReleaseEvent(e);
}
void APIKeyDialog::_use_ollama() {}
void APIKeyDialog::_clear_key() {}
QString get_or_prompt_api_key() {
    return "ollama";
}
