/*
 * Builds a frameless, always-on-top dialog for a new custom action: name and prompt fields, a
 * replace-without-asking box, and optional provider, model and temperature. Create accepts the
 * dialog only once both name and prompt hold text after trimming. The caller then reads
 * get_values(), replace_without_asking() and options(), where untouched controls leave their
 * fields unset. On show the dialog is pushed inside its screen's available area; after that,
 * left-button dragging moves it with no bounds.
 */
#include "popup/create_action_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "core/scale.h"
#include "popup/provider_style.h"
#include "widgets/hover_button.h"

namespace {

QString frame_style() {
    return QString("QFrame{background:#0e0e10;border-radius:%1px;border:1px solid #2a2a2e;}")
        .arg(S(12));
}

QString field_style() {
    // The arguments fill %1 to %4 in order: corner radius, vertical padding, horizontal padding
    // and font size.
    return QString("QLineEdit{background:#1c1c20;border:1px solid #2e2e34;border-radius:%1px;"
                   "padding:%2px %3px;color:#e5e5e5;font-size:%4px;}"
                   "QLineEdit:focus{border:1px solid #5e5ce6;}")
        .arg(S(7))
        .arg(S(7))
        .arg(S(10))
        .arg(S(12));
}

} // namespace

CreateActionDialog::CreateActionDialog(QWidget* parent, const QStringList& profiles)
    : QDialog(parent), outer(new QFrame(this)), name_field(new QLineEdit(this)),
      prompt_field(new QLineEdit(this)),
      replace_check(new QCheckBox("Replace without asking", this)),
      provider_box(new QComboBox(this)), model_field(new QLineEdit(this)),
      temperature_box(new QDoubleSpinBox(this)) {
    name_field->setObjectName("name_field");
    prompt_field->setObjectName("prompt_field");
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Never wider than the popup it opens over.
    setFixedSize(parent ? std::min(S(280), parent->width()) : S(280), S(290));
    setAccessibleName("Create Action");

    outer->setGeometry(0, 0, width(), height());
    outer->setStyleSheet(frame_style());
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(S(14), S(10), S(14), S(14));
    layout->setSpacing(S(7));

    auto* title_row = new QHBoxLayout();
    auto* title = new QLabel("Create Action", outer);
    title->setStyleSheet(provider_style::title());
    title->setAccessibleName("Create Action");
    auto* close_btn = new CloseButton(outer);
    close_btn->setFixedSize(S(26), S(26));
    close_btn->setAccessibleName("Close");
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    title_row->addWidget(title);
    title_row->addStretch();
    title_row->addWidget(close_btn);
    layout->addLayout(title_row);

    // The fields were created on the dialog. Reparenting them to the frame puts them inside the
    // rounded panel and its layout.
    name_field->setParent(outer);
    name_field->setPlaceholderText("Name...");
    name_field->setAccessibleName("Name");
    prompt_field->setParent(outer);
    prompt_field->setPlaceholderText("Does what...");
    prompt_field->setAccessibleName("Prompt");
    for (QLineEdit* field : {name_field, prompt_field}) {
        field->setStyleSheet(field_style());
        layout->addWidget(field);
    }

    replace_check->setParent(outer);
    replace_check->setObjectName("replace_check");
    replace_check->setToolTip(
        "Run on a selection, the answer replaces it as soon as it is complete");
    replace_check->setStyleSheet(
        QString("QCheckBox{color:#888;font-size:%1px;background:transparent;}").arg(S(11)));
    layout->addWidget(replace_check);

    // The action's own provider, model and temperature; left alone, the active provider's.
    provider_box->setParent(outer);
    provider_box->setObjectName("provider_box");
    provider_box->setAccessibleName("Provider");
    provider_box->setStyleSheet(provider_style::combo());
    // An empty QString as item data marks the active provider. Each profile item carries its own
    // name, which options() reads back.
    provider_box->addItem("The active provider", QString());
    for (const QString& name : profiles)
        provider_box->addItem(name, name);
    layout->addWidget(provider_box);
    auto* model_row = new QHBoxLayout();
    model_field->setParent(outer);
    model_field->setObjectName("model_field");
    model_field->setPlaceholderText("The provider's model");
    model_field->setAccessibleName("Model");
    model_field->setMaxLength(MAX_MODEL_CHARS);
    model_field->setStyleSheet(field_style());
    temperature_box->setParent(outer);
    temperature_box->setObjectName("temperature_box");
    temperature_box->setAccessibleName("Temperature");
    temperature_box->setStyleSheet(provider_style::field());
    // The lowest value stands for "unset": the default of 0.7 applies.
    temperature_box->setRange(-0.1, MAX_TEMPERATURE);
    temperature_box->setSingleStep(0.1);
    temperature_box->setDecimals(1);
    temperature_box->setSpecialValueText("0.7");
    temperature_box->setValue(-0.1);
    model_row->addWidget(model_field, 1);
    model_row->addWidget(temperature_box);
    layout->addLayout(model_row);

    auto* create_btn = new QPushButton("Create", outer);
    create_btn->setStyleSheet(provider_style::primary_button());
    create_btn->setAccessibleName("Create");
    // Enter in either field works as a click on "Create".
    create_btn->setDefault(true);
    connect(create_btn, &QPushButton::clicked, this, &CreateActionDialog::on_create);
    layout->addWidget(create_btn);
}

std::pair<QString, QString> CreateActionDialog::get_values() const {
    return {name_field->text().trimmed(), prompt_field->text().trimmed()};
}

bool CreateActionDialog::replace_without_asking() const {
    return replace_check->isChecked();
}

ActionOptions CreateActionDialog::options() const {
    ActionOptions options;
    // Only a chosen profile sets provider; the first item's empty data leaves it unset.
    if (const QString provider = provider_box->currentData().toString(); !provider.isEmpty())
        options.provider = provider;
    if (const QString model = model_field->text().trimmed(); !model.isEmpty())
        options.model = model;
    // Any value from 0 up counts as chosen, 0.0 included. Only the -0.1 minimum leaves temperature
    // unset.
    if (temperature_box->value() >= 0)
        options.temperature = temperature_box->value();
    return options;
}

void CreateActionDialog::on_create() {
    const auto [name, prompt] = get_values();
    // With a blank name or prompt the click does nothing, and the dialog stays open with no
    // message shown.
    if (!name.isEmpty() && !prompt.isEmpty())
        accept();
}

void CreateActionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QScreen* shown_on = screen();
    // Without a screen there is no area to clamp to, so the position is kept.
    if (!shown_on)
        return;
    const QRect area = shown_on->availableGeometry();
    const QRect frame = frameGeometry();
    // QRect::right() is left + width - 1, hence the +1. For example, an area spanning 0..1919 and
    // a 280-wide frame at x 1800 give an upper bound of 1640, so x becomes 1640. std::max keeps
    // the upper bound at least as large as the lower one, as std::clamp requires, so a frame
    // larger than the area sits at the area's left or top edge.
    move(
        std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
        std::clamp(frame.y(), area.top(),
                   std::max(area.top(), area.bottom() + 1 - frame.height())));
}

void CreateActionDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        _drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void CreateActionDialog::mouseMoveEvent(QMouseEvent* event) {
    // Free dragging: the dialog may be moved partly or wholly off every screen.
    if (event->buttons() == Qt::LeftButton && _drag_pos)
        move(event->globalPosition().toPoint() - *_drag_pos);
    QDialog::mouseMoveEvent(event);
}

void CreateActionDialog::mouseReleaseEvent(QMouseEvent* event) {
    _drag_pos.reset();
    QDialog::mouseReleaseEvent(event);
}
