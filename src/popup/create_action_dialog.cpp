// Placeholder until editing actions lands.
#include "popup/create_action_dialog.h"
CreateActionDialog::CreateActionDialog(QWidget* parent)
    : QDialog(parent), outer(new QFrame(this)), name_field(new QLineEdit(this)),
      prompt_field(new QLineEdit(this)) {}
std::pair<QString, QString> CreateActionDialog::get_values() const {
    return {name_field->text().trimmed(), prompt_field->text().trimmed()};
}
void CreateActionDialog::mousePressEvent(QMouseEvent* e) {
    QDialog::mousePressEvent(e);
}
void CreateActionDialog::mouseMoveEvent(QMouseEvent* e) {
    QDialog::mouseMoveEvent(e);
}
void CreateActionDialog::mouseReleaseEvent(QMouseEvent* e) {
    QDialog::mouseReleaseEvent(e);
}
void CreateActionDialog::_on_create() {}
