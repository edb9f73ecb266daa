/*
 * Builds the settings view's provider section and keeps it in step with SettingsStore. Every user
 * choice writes to the store, and the store's changed signal, routed through on_store_changed,
 * refills the boxes from the store again. Refills block the combos' signals so rebuilding writes
 * nothing back. Dialogs go through the Prompts callbacks set in the constructor, which set_prompts
 * can replace, so edit, export and import run the same code whether a real dialog or a test
 * answers.
 */
#include "popup/provider_section.h"

#include "popup/provider_form.h"
#include "popup/provider_style.h"
#include "state/action_transfer.h"
#include "state/profile_keys.h"
#include "state/settings_store.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The temperature box's lowest value stands for "unset": the default of 0.7 applies.
constexpr double UNSET_TEMPERATURE = -0.1;

// The accessible name repeats the visible text so assistive tools announce the button as it reads.
QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setStyleSheet(provider_style::button());
    return b;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(provider_style::label() + "font-weight:600;");
    return label;
}

} // namespace

// fill_profiles runs before fill_action_options because show_action_options looks up a stored
// provider name in _option_provider, which must already be filled.
ProviderSection::ProviderSection(SettingsStore& store, ProfileKeys& keys, QWidget* parent)
    : QWidget(parent), _store(store), _keys(keys), _active(new QComboBox(this)),
      _profiles(new QListWidget(this)), _option_action(new QComboBox(this)),
      _option_provider(new QComboBox(this)), _option_model(new QLineEdit(this)),
      _option_temperature(new QDoubleSpinBox(this)), _message(new QLabel(this)) {
    setObjectName("provider_section");
    _active->setObjectName("active_provider");
    _profiles->setObjectName("profiles");
    _option_action->setObjectName("option_action");
    _option_provider->setObjectName("option_provider");
    _option_model->setObjectName("option_model");
    _option_temperature->setObjectName("option_temperature");
    _message->setObjectName("provider_message");
    for (QComboBox* box : {_active, _option_action, _option_provider})
        box->setStyleSheet(provider_style::combo());
    _option_model->setStyleSheet(provider_style::field());
    _option_model->setPlaceholderText("The provider's model");
    _option_model->setMaxLength(MAX_MODEL_CHARS);
    _option_temperature->setStyleSheet(provider_style::field());
    // The range starts at UNSET_TEMPERATURE, -0.1, one step below 0.0; at that minimum the box
    // shows the special text instead of a number.
    _option_temperature->setRange(UNSET_TEMPERATURE, MAX_TEMPERATURE);
    _option_temperature->setSingleStep(0.1);
    _option_temperature->setDecimals(1);
    _option_temperature->setSpecialValueText("0.7 (default)");
    _profiles->setStyleSheet(provider_style::list());
    _profiles->setMaximumHeight(S(90));
    _message->setStyleSheet(provider_style::hint());
    _message->setWordWrap(true);
    // Hidden until tell gives it a non-empty text.
    _message->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(S(8));
    layout->addWidget(heading("Provider", this));
    layout->addWidget(_active);
    layout->addWidget(_profiles);
    auto* profile_buttons = new QHBoxLayout();
    auto* add_btn = button("Add provider", "add_provider_btn", this);
    auto* edit_btn = button("Edit", "edit_provider_btn", this);
    auto* remove_btn = button("Remove", "remove_provider_btn", this);
    profile_buttons->addWidget(add_btn);
    profile_buttons->addWidget(edit_btn);
    profile_buttons->addWidget(remove_btn);
    layout->addLayout(profile_buttons);

    layout->addWidget(heading("Action options", this));
    layout->addWidget(_option_action);
    layout->addWidget(_option_provider);
    auto* model_row = new QHBoxLayout();
    model_row->addWidget(_option_model, 1);
    model_row->addWidget(_option_temperature);
    layout->addLayout(model_row);
    auto* save_btn = button("Save action options", "option_save_btn", this);
    layout->addWidget(save_btn);

    layout->addWidget(heading("Your actions", this));
    auto* transfer = new QHBoxLayout();
    auto* export_btn = button("Export…", "export_btn", this);
    auto* import_btn = button("Import…", "import_btn", this);
    transfer->addWidget(export_btn);
    transfer->addWidget(import_btn);
    layout->addLayout(transfer);
    layout->addWidget(_message);

    // Both file dialogs return an empty path on cancel, which export_actions and import_actions
    // take as doing nothing.
    _prompts.choose_file = [this](bool save) {
        return save ? QFileDialog::getSaveFileName(this, "Export actions", "velto-actions.json",
                                                   "JSON (*.json)")
                    : QFileDialog::getOpenFileName(this, "Import actions", {}, "JSON (*.json)");
    };
    // Only an explicit Yes replaces the clashing actions; any other answer counts as no.
    _prompts.overwrite = [this](const QStringList& names) {
        return QMessageBox::question(this, "Import actions",
                                     "You have actions with these names already:\n" +
                                         names.join(", ") + "\n\nReplace them?") ==
               QMessageBox::Yes;
    };
    // The form's result is not read here; the section changes only through the store's changed
    // signal.
    _prompts.edit_profile = [this](const QString& name) {
        ProviderForm form(_store, _keys, _store.profile(name), this);
        form.exec();
    };

    fill_profiles();
    fill_action_options();
    connect(&_store, &SettingsStore::changed, this, &ProviderSection::on_store_changed);
    // activated fires only on the user's choice, not on setCurrentIndex, so refills never write
    // the active profile; each item's data is the profile name, and the built-in entry's data is
    // an empty QString.
    connect(_active, &QComboBox::activated, this,
            [this](int index) { _store.set_active_profile(_active->itemData(index).toString()); });
    connect(add_btn, &QPushButton::clicked, this, [this] { edit({}); });
    // The name comes from the item's UserRole data, because the shown text also holds kind and
    // model.
    connect(edit_btn, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = _profiles->currentItem())
            edit(item->data(Qt::UserRole).toString());
    });
    // Removes the profile from the store, then passes an empty key for that name to ProfileKeys;
    // with no selected row nothing happens.
    connect(remove_btn, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = _profiles->currentItem()) {
            const QString name = item->data(Qt::UserRole).toString();
            _store.remove_profile(name);
            _keys.set_key(name, {});
        }
    });
    connect(_option_action, &QComboBox::currentIndexChanged, this,
            &ProviderSection::show_action_options);
    connect(save_btn, &QPushButton::clicked, this, &ProviderSection::save_action_options);
    connect(export_btn, &QPushButton::clicked, this, &ProviderSection::export_actions);
    connect(import_btn, &QPushButton::clicked, this, &ProviderSection::import_actions);
}

void ProviderSection::on_store_changed(SettingKey key) {
    // Provider list, active provider or built-in mode change what the provider boxes hold, so they
    // are refilled and the options redrawn against the new list; a change of actions rebuilds the
    // action list, which redraws its options too; other keys are ignored.
    if (key == SettingKey::providers || key == SettingKey::provider ||
        key == SettingKey::use_ollama) {
        fill_profiles();
        show_action_options();
    } else if (key == SettingKey::actions) {
        fill_action_options();
    } else if (key == SettingKey::action_options) {
        show_action_options();
    }
}

// An empty text hides the message line instead of leaving a blank row.
void ProviderSection::tell(const QString& text) {
    _message->setText(text);
    _message->setVisible(!text.isEmpty());
}

void ProviderSection::edit(const QString& name) {
    _prompts.edit_profile(name);
}

// Refilled by the program, the boxes write nothing: only the user's choice does.
void ProviderSection::fill_profiles() {
    // The blockers last to the end of the function, so clear, addItem and setCurrentIndex emit no
    // signals from these two boxes.
    const QSignalBlocker blocker(_active);
    _active->clear();
    // Index 0 is always the built-in provider, named after the store's current mode.
    _active->addItem(_store.use_ollama() ? "Ollama (built-in)" : "DeepInfra (built-in)", QString());
    _profiles->clear();
    const QSignalBlocker option_blocker(_option_provider);
    _option_provider->clear();
    // Index 0 means the action follows the active provider; its empty data is what
    // save_action_options leaves unset.
    _option_provider->addItem("The active provider", QString());
    for (const ProviderProfile& profile : _store.profiles()) {
        _active->addItem(profile.name, profile.name);
        _option_provider->addItem(profile.name, profile.name);
        auto* item = new QListWidgetItem(
            QString("%1 — %2, %3").arg(profile.name, profile.kind, profile.model), _profiles);
        item->setData(Qt::UserRole, profile.name);
    }
    const auto active = _store.active_profile();
    // Without an active profile the built-in entry is chosen; with profiles A and B and B active,
    // findData gives index 2 (built-in, A, B).
    _active->setCurrentIndex(active ? _active->findData(active->name) : 0);
}

void ProviderSection::fill_action_options() {
    // The selected label is remembered so a refill keeps it; when that label is gone the first
    // action is selected.
    const QString current = _option_action->currentText();
    {
        const QSignalBlocker blocker(_option_action);
        _option_action->clear();
        for (const Action& action : _store.visible_actions())
            _option_action->addItem(action.label);
        const int index = _option_action->findText(current);
        _option_action->setCurrentIndex(index < 0 ? 0 : index);
    }
    // The inner block ends the blocker first, so the options are shown once after the refill
    // rather than once per added item.
    show_action_options();
}

void ProviderSection::show_action_options() {
    const ActionOptions options = _store.action_options(_option_action->currentText());
    // A stored provider name no longer in the list gives -1 and falls back to index 0, the active
    // provider; no stored provider also means index 0.
    const int provider = options.provider ? _option_provider->findData(*options.provider) : 0;
    _option_provider->setCurrentIndex(provider < 0 ? 0 : provider);
    _option_model->setText(options.model.value_or(QString()));
    // A missing temperature shows the minimum, which the box displays as "0.7 (default)".
    _option_temperature->setValue(options.temperature.value_or(UNSET_TEMPERATURE));
}

void ProviderSection::save_action_options() {
    const QString label = _option_action->currentText();
    // An empty label means there are no actions to attach options to.
    if (label.isEmpty())
        return;
    ActionOptions options;
    // Each option is set only when it differs from its default: first provider entry, blank model
    // or minimum temperature leave that option unset.
    const QString provider = _option_provider->currentData().toString();
    if (!provider.isEmpty())
        options.provider = provider;
    if (!_option_model->text().trimmed().isEmpty())
        options.model = _option_model->text().trimmed();
    // Half of -0.1 is -0.05, a cut between the minimum -0.1 and the first real value 0.0, so no
    // double is compared for equality.
    if (_option_temperature->value() > UNSET_TEMPERATURE / 2)
        options.temperature = _option_temperature->value();
    _store.set_action_options(label, options);
    tell("Saved the options of " + label);
}

void ProviderSection::export_actions() {
    const QString path = _prompts.choose_file(true);
    if (path.isEmpty())
        return;
    const QString error = ::export_actions(_store, path);
    // The count is read from custom_actions after the export, so it is the store's number of
    // custom actions.
    tell(error.isEmpty() ? QString("Exported %1 actions").arg(_store.custom_actions().size())
                         : "Could not export: " + error);
}

void ProviderSection::import_actions() {
    const QString path = _prompts.choose_file(false);
    if (path.isEmpty())
        return;
    const ActionFile file = read_actions_file(path);
    // A file that cannot be read or parsed changes nothing.
    if (!file.error.isEmpty()) {
        tell("Could not import: " + file.error + "; nothing changed");
        return;
    }
    QStringList taken;
    // Imported labels that clash with visible actions are gathered so the user is asked once for
    // all of them.
    for (const CustomAction& action : file.actions)
        if (_store.has_visible_action(action.label))
            taken << action.label;
    QSet<QString> overwrite;
    // No clash, or an answer other than Yes, leaves overwrite empty.
    if (!taken.isEmpty() && _prompts.overwrite(taken))
        overwrite = QSet<QString>(taken.begin(), taken.end());
    const QStringList skipped = _store.add_custom_actions(file.actions, overwrite);
    QString text =
        QString("Imported %1 actions").arg(qsizetype(file.actions.size()) - skipped.size());
    if (!skipped.isEmpty())
        text += "; kept your own: " + skipped.join(", ");
    tell(text);
}
