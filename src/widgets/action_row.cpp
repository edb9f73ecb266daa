#include "widgets/action_row.h"

#include "app/resources.h"
#include "app/scale.h"

#include <QFileInfo>
#include <QIcon>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

namespace {

QString delete_button_style() {
    return QStringLiteral("QPushButton { background: transparent; border: none; padding: 0px; }"
                          "QPushButton:hover { background: rgba(255,95,95,25); "
                          "border-radius: %1px; }")
        .arg(S(4));
}

} // namespace

QString _build_action_btn_style() {
    return QStringLiteral("QPushButton { font-weight: 560; min-height: %1px; background: #1c1c20; "
                          "border: 1px solid #2e2e34; border-radius: %2px; padding: %3px %4px; "
                          "font-size: %5px; color: #d0d0d0; text-align: left; }"
                          "QPushButton:hover { background: #26262c; border-color: #5e5ce6; "
                          "color: #ffffff; }"
                          "QPushButton:pressed { background: #5e5ce6; color: #ffffff; }"
                          "QPushButton:disabled { color: #444; background: #141416; "
                          "border-color: #1e1e22; }")
        .arg(S(15))
        .arg(S(8))
        .arg(S(9))
        .arg(S(9))
        .arg(S(13));
}

ActionRow::ActionRow(const QString& l, const QString& p, QWidget* parent)
    : QWidget(parent), label(l), prompt(p), action_btn(new QPushButton(l, this)),
      del_btn(new QPushButton(this)) {
    setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    action_btn->setStyleSheet(_build_action_btn_style());
    action_btn->setFixedHeight(S(34));
    action_btn->setAccessibleName(label);
    layout->addWidget(action_btn);

    del_btn->setFixedSize(S(20), S(20));
    del_btn->setCursor(Qt::PointingHandCursor);
    del_btn->setAccessibleName(QStringLiteral("Delete %1").arg(label));
    // Without the file the button has no icon but still works.
    const QString icon_file = resource_path(QStringLiteral("close.svg"));
    if (QFileInfo::exists(icon_file))
        del_btn->setIcon(QIcon(icon_file));
    del_btn->setIconSize(QSize(S(14), S(14)));
    del_btn->setStyleSheet(delete_button_style());
    del_btn->raise();
    connect(del_btn, &QPushButton::clicked, this, [this] { emit delete_requested(label); });
}

void ActionRow::setEnabled(bool v) {
    action_btn->setEnabled(v);
}

void ActionRow::setToolTip(const QString& t) {
    action_btn->setToolTip(t);
}

void ActionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rounded down, also for a row lower than the button.
    const int y = static_cast<int>(std::floor((height() - del_btn->height()) / 2.0));
    del_btn->move(width() - del_btn->width() - S(6), y);
}
