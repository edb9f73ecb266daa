#include "popup/model_selector.h"

#include "ai/model_catalog.h"
#include "core/scale.h"
#include "state/settings_store.h"

#include <QInputDialog>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace {

// The part of a model id after its last "/".
QString short_model_name(const QString& id) {
    return id.mid(id.lastIndexOf('/') + 1);
}

QString combo_style() {
    return QString("QComboBox{background:#1c1c20;border:1px solid #2e2e34;border-radius:%1px;"
                   "padding:%2px %3px;color:#e5e5e5;font-size:%4px;}"
                   "QComboBox:focus{border:1px solid #5e5ce6;}"
                   "QComboBox::drop-down{border:none;}")
        .arg(S(7))
        .arg(S(7))
        .arg(S(9))
        .arg(S(12));
}

} // namespace

ModelSelector::ModelSelector(SettingsStore& store, ModelCatalog& catalog, QWidget* parent)
    : QComboBox(parent), _store(store), _catalog(catalog) {
    setStyleSheet(combo_style());
    setFocusPolicy(Qt::StrongFocus);
    // A long model name is cut by the box, never widens the settings view.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    rebuild();
    connect(&_catalog, &ModelCatalog::changed, this, &ModelSelector::rebuild);
    connect(&_store, &SettingsStore::changed, this, [this](SettingKey key) {
        if (key == SettingKey::selected_model || key == SettingKey::provider ||
            key == SettingKey::providers)
            rebuild();
    });
    connect(this, &QComboBox::currentIndexChanged, this, &ModelSelector::on_chosen);
}

// Rebuilding the list never stores anything: the box's signals are blocked meanwhile.
void ModelSelector::rebuild() {
    const QSignalBlocker blocker(this);
    clear();
    const auto profile = _store.active_profile();
    const QString selected = profile ? profile->model : _store.selected_model();
    if (_store.use_ollama() && !profile) {
        switch (_catalog.state()) {
        case ModelCatalog::State::Loading:
            addItem("Loading models…");
            setEnabled(false);
            return;
        case ModelCatalog::State::Empty:
            addItem("No models installed");
            setEnabled(false);
            return;
        case ModelCatalog::State::Ready:
            break;
        }
        setEnabled(true);
        for (const QString& name : _catalog.models())
            addItem(name, name);
        setCurrentIndex(findData(selected));
        return;
    }

    setEnabled(true);
    addItem("🔧 Custom Model...", "custom");
    // A profile's service offers what it lists; while that runs or when it fails, the custom
    // entry and the profile's model are there all the same.
    const QStringList models = profile && _catalog.state() != ModelCatalog::State::Ready
                                   ? QStringList()
                                   : _catalog.models();
    // A model the user typed shows under the custom entry as the current one.
    if (!selected.isEmpty() && !models.contains(selected))
        addItem("  " + selected, selected);
    insertSeparator(count());
    for (const QString& id : models)
        addItem("  " + short_model_name(id), id);
    setCurrentIndex(findData(selected));
}

void ModelSelector::on_chosen(int index) {
    const QVariant data = itemData(index);
    if (!data.isValid())
        return; // a status entry
    if (data.toString() != "custom") {
        choose(data.toString());
        return;
    }
    bool confirmed = false;
    const QString name = QInputDialog::getText(
        this, "Custom Model", "Enter model name:", QLineEdit::Normal, QString(), &confirmed);
    // Stored exactly as typed: only an empty name is refused.
    if (confirmed && !name.isEmpty())
        choose(name);
    else
        rebuild();
}

// The active profile's model, or the built-in provider's.
void ModelSelector::choose(const QString& model) {
    if (auto profile = _store.active_profile()) {
        profile->model = model;
        _store.save_profile(*profile);
        return;
    }
    _store.set_selected_model(model);
}

void ModelSelector::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}
