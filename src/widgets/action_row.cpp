// Placeholder until the widget kit lands.
#include "widgets/action_row.h"
#include <QVBoxLayout>
QString _build_action_btn_style() {
    return {};
}
ActionRow::ActionRow(const QString& l, const QString& p, QWidget* parent)
    : QWidget(parent), label(l), prompt(p), action_btn(new QPushButton(l, this)),
      del_btn(new QPushButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(action_btn);
    connect(del_btn, &QPushButton::clicked, this, [this] { emit delete_requested(label); });
}
void ActionRow::setEnabled(bool v) {
    action_btn->setEnabled(v);
}
void ActionRow::setToolTip(const QString& t) {
    action_btn->setToolTip(t);
}
void ActionRow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
}
