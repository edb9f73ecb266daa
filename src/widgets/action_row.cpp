#include "widgets/action_row.h"

#include "core/resources.h"
#include "core/scale.h"

#include <QLabel>
#include <QPushButton>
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

// Button text is read for "&" mnemonics; a label is shown as it is.
QString literal_button_text(QString text) {
    return text.replace('&', QStringLiteral("&&"));
}

} // namespace

QString action_button_style() {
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

ActionRow::ActionRow(const QString& label, QWidget* parent)
    : QWidget(parent), _label(label), _action_btn(new QPushButton(this)),
      _del_btn(new QPushButton(this)) {
    setContentsMargins(0, 0, 0, 0);
    // A row keeps its height in a list that has too little room: the list scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _action_btn->setObjectName("action_btn");
    _action_btn->setStyleSheet(action_button_style());
    _action_btn->setFixedHeight(S(34));
    _action_btn->setAccessibleName(label);
    _action_btn->setContextMenuPolicy(Qt::CustomContextMenu);
    // The label is cut to the room the row is given (resizeEvent), so the room never depends on
    // the label; measuring it before the row has a size would load the fonts for a row that
    // nobody sees yet.
    _action_btn->setSizePolicy(QSizePolicy::Ignored, _action_btn->sizePolicy().verticalPolicy());
    _action_btn->setText(literal_button_text(label));
    layout->addWidget(_action_btn);
    connect(_action_btn, &QPushButton::clicked, this, &ActionRow::triggered);
    connect(_action_btn, &QWidget::customContextMenuRequested, this,
            &ActionRow::triggered_on_selection);

    _del_btn->setObjectName("del_btn");
    _del_btn->setFixedSize(S(20), S(20));
    _del_btn->setCursor(Qt::PointingHandCursor);
    _del_btn->setAccessibleName(QStringLiteral("Delete %1").arg(label));
    // Without the file the button has no icon but still works.
    _del_btn->setIcon(close_icon());
    _del_btn->setIconSize(QSize(S(14), S(14)));
    _del_btn->setStyleSheet(delete_button_style());
    _del_btn->raise();
    connect(_del_btn, &QPushButton::clicked, this, &ActionRow::delete_requested);
}

void ActionRow::set_key_hint(const QString& hint) {
    // The label is made for the first hint: measuring it at start would load a font.
    if (!_key_hint && hint.isEmpty())
        return;
    if (!_key_hint) {
        _key_hint = new QLabel(this);
        _key_hint->setObjectName("key_hint");
        _key_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        _key_hint->setStyleSheet(
            QStringLiteral("color: #4a4a52; background: transparent; font-size: %1px;").arg(S(11)));
    }
    _key_hint->setText(hint);
    _key_hint->setVisible(!hint.isEmpty());
    place_key_hint();
}

QString ActionRow::key_hint() const {
    return _key_hint && _key_hint->isVisible() ? _key_hint->text() : QString();
}

// The row the arrow keys reached wears the hover colours.
void ActionRow::set_current(bool current) {
    _current = current;
    _action_btn->setStyleSheet(
        current ? action_button_style() +
                      "QPushButton { border-color: #5e5ce6; background: #26262c; color: #ffffff; }"
                : action_button_style());
}

// Just left of the delete button.
void ActionRow::place_key_hint() {
    if (!_key_hint || _key_hint->isHidden())
        return;
    _key_hint->adjustSize();
    _key_hint->move(_del_btn->x() - _key_hint->width() - S(4),
                    (height() - _key_hint->height()) / 2);
    _key_hint->raise();
}

void ActionRow::setEnabled(bool enabled) {
    _action_btn->setEnabled(enabled);
}

bool ActionRow::is_action_enabled() const {
    return _action_btn->isEnabled();
}

// A label too long for the button ends in "…" before the delete button; the tooltip shows it all.
void ActionRow::show_label() {
    const QMargins padding(S(9), 0, S(9), 0);
    const int room = _action_btn->width() - padding.left() - padding.right() - S(20) - S(6);
    const QString shown =
        room > 0 ? _action_btn->fontMetrics().elidedText(_label, Qt::ElideRight, room) : _label;
    _action_btn->setText(literal_button_text(shown));
    _action_btn->setToolTip(shown == _label ? QString() : _label);
}

void ActionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rounded down, also for a row lower than the button.
    const int y = static_cast<int>(std::floor((height() - _del_btn->height()) / 2.0));
    _del_btn->move(width() - _del_btn->width() - S(6), y);
    show_label();
    place_key_hint();
}
