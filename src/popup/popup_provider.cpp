// Provider and model selection: the model catalogue, the model list for the current provider,
// the background listing of Ollama models, the Ollama address, the provider switches and the
// API key.

#include "popup/clipboard_popup.h"

#include "ai/ollama_models.h"
#include "app/scale.h"
#include "state/api_key_dialog.h"
#include "state/credentials.h"

#include <QInputDialog>
#include <QSignalBlocker>
#include <iostream>

namespace {

// How long fetch_ollama_models may take by itself, plus time for its thread to wind up.
constexpr int MODEL_LISTING_WAIT_MS = 5000 + 1000;

void trace(const char* line) {
    std::cout << line << std::endl;
}

QStringList valid_deepinfra_models() {
    QStringList ids;
    for (const auto& [category, models] : MODELS_LIST())
        if (category != "custom")
            ids << models;
    return ids;
}

// The part of a model id after its last "/".
QString short_model_name(const QString& id) {
    return id.mid(id.lastIndexOf('/') + 1);
}

QString field_style(const char* selector) {
    return QString("%1{background:#1c1c20;border:1px solid #2e2e34;border-radius:%2px;"
                   "padding:%3px %4px;color:#e5e5e5;font-size:%5px;}"
                   "%1:focus{border:1px solid #5e5ce6;}")
        .arg(selector)
        .arg(S(7))
        .arg(S(7))
        .arg(S(9))
        .arg(S(12));
}

QString button_style(const QString& background, const QString& hover) {
    return QString("QPushButton{background:%1;border:none;border-radius:%3px;padding:%4px;"
                   "font-size:%5px;font-weight:600;color:white;}"
                   "QPushButton:hover{background:%2;}")
        .arg(background, hover)
        .arg(S(7))
        .arg(S(8))
        .arg(S(12));
}

QString gradient_button_style() {
    return button_style("qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #5e5ce6,stop:1 #7b79ff)",
                        "qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #7a7aff,stop:1 #8a8aff)");
}

QString blue_button_style() {
    return button_style("#1146da", "#2a59dc");
}

} // namespace

const std::vector<std::pair<QString, QStringList>>& MODELS_LIST() {
    static const std::vector<std::pair<QString, QStringList>> list = {
        {"custom", {}},
        {"small", {"Qwen/Qwen3-30B-A3B", "google/gemma-4-26B-A4B-it", "Qwen/Qwen3.6-35B-A3B"}},
        {"medium", {"deepseek-ai/DeepSeek-V4-Flash", "THUDM/GLM-5.3-Flash", "THUDM/GLM-5.2"}},
        {"strong", {"deepseek-ai/DeepSeek-V4-Pro", "Moonshot/Kimi-K3", "nvidia/Nemotron-3-Ultra"}},
    };
    return list;
}

// Rebuilding the list never runs _on_model_changed: the combo box's signals are blocked.
void ClipboardPopup::_populate_models() {
    if (!_model_combo->property("velto_styled").toBool()) {
        _model_combo->setStyleSheet(field_style("QComboBox") +
                                    "QComboBox::drop-down{border:none;}");
        _model_combo->setProperty("velto_styled", true);
    }
    QSignalBlocker blocker(_model_combo);
    _model_combo->clear();

    if (setting_bool(settings, "use_ollama")) {
        _model_combo->addItem("Loading models…");
        _model_combo->setEnabled(false);
        blocker.unblock();
        _start_ollama_models_fetch();
        return;
    }

    _model_combo->setEnabled(true);
    _model_combo->addItem("🔧 Custom Model...", "custom");
    _model_combo->insertSeparator(1);
    const QStringList valid = valid_deepinfra_models();
    for (const QString& id : valid)
        _model_combo->addItem("  " + short_model_name(id), id);

    if (!valid.contains(setting_string(settings, "selected_model"))) {
        settings["selected_model"] = DEFAULT_DEEPINFRA_MODEL;
        save_settings(settings);
    }
    _model_combo->setCurrentIndex(
        _model_combo->findData(setting_string(settings, "selected_model")));
}

// At most one listing runs; the running one is never replaced. A finished worker deletes itself.
void ClipboardPopup::_start_ollama_models_fetch() {
    if (_ollama_fetch_worker && _ollama_fetch_worker->isRunning())
        return;
    // Not parented to the popup, so that destroying the popup never destroys a running listing.
    auto* worker = new OllamaModelsFetchWorker(setting_string(settings, "ollama_url"));
    connect(worker, &OllamaModelsFetchWorker::models_fetched, this,
            &ClipboardPopup::_on_ollama_models_fetched);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    _ollama_fetch_worker = worker;
    worker->start();
}

void ClipboardPopup::_on_ollama_models_fetched(const QStringList& models) {
    if (!setting_bool(settings, "use_ollama"))
        return;
    const QSignalBlocker blocker(_model_combo);
    _model_combo->clear();
    if (models.isEmpty()) {
        _model_combo->addItem("No models installed");
        _model_combo->setEnabled(false);
        return;
    }
    _model_combo->setEnabled(true);
    for (const QString& name : models)
        _model_combo->addItem(name, name);
    if (!models.contains(setting_string(settings, "selected_model"))) {
        settings["selected_model"] = to_std(models.first());
        save_settings(settings);
    }
    _model_combo->setCurrentIndex(
        _model_combo->findData(setting_string(settings, "selected_model")));
}

void ClipboardPopup::_on_model_changed(int index) {
    const QVariant data = _model_combo->itemData(index);
    if (!data.isValid())
        return; // a status entry or an emptied list
    if (data.toString() != "custom") {
        settings["selected_model"] = to_std(data.toString());
        save_settings(settings);
        return;
    }
    bool confirmed = false;
    const QString name = QInputDialog::getText(
        this, "Custom Model", "Enter model name:", QLineEdit::Normal, QString(), &confirmed);
    // Stored exactly as typed: only an empty name is refused.
    if (confirmed && !name.isEmpty()) {
        settings["selected_model"] = to_std(name);
        save_settings(settings);
    }
}

void ClipboardPopup::_on_ollama_url_changed(const QString& text) {
    settings["ollama_url"] = to_std(text);
    save_settings(settings);
    if (setting_bool(settings, "use_ollama"))
        _populate_models();
}

namespace {

// What the user chose in the key dialog.
struct KeyChoice {
    bool accepted = false;
    bool ollama = false; // "Continue with Ollama"
    QString key;
};

KeyChoice ask_for_key() {
    APIKeyDialog dialog;
    KeyChoice choice;
    choice.accepted = dialog.exec() == QDialog::Accepted;
    choice.ollama = dialog.use_ollama;
    choice.key = dialog.get_key();
    return choice;
}

// Shows why a key could not be stored; nothing else changes. The error line is in the main view,
// so the settings view gives way to it.
void show_key_store_error(ClipboardPopup* popup, const QString& message) {
    if (popup->_frozen_h)
        popup->_show_main_view();
    popup->error_label->setText("⚠  Could not save the API key: " + message);
    ClipboardPopup::_expand(popup->error_label);
    popup->_snap();
}

} // namespace

void ClipboardPopup::_change_api_key() {
    const KeyChoice choice = ask_for_key();
    if (!choice.accepted)
        return;
    if (choice.ollama) {
        _switch_to_ollama();
        return;
    }
    if (choice.key.isEmpty())
        return;
    const CredentialResult stored = store_api_key(choice.key);
    if (!stored.ok) {
        show_key_store_error(this, stored.error);
        return;
    }
    api_key = choice.key;
    trace("[settings] ✓ API key updated");
}

void ClipboardPopup::_on_mode_switch_clicked() {
    if (setting_bool(settings, "use_ollama"))
        _switch_to_deepinfra();
    else
        _switch_to_ollama();
}

void ClipboardPopup::_switch_to_deepinfra() {
    const KeyChoice choice = ask_for_key();
    // Choosing Ollama in the dialog keeps Ollama mode as it is.
    if (!choice.accepted || choice.ollama || choice.key.isEmpty())
        return;
    const CredentialResult stored = store_api_key(choice.key);
    if (!stored.ok) {
        show_key_store_error(this, stored.error);
        return;
    }
    settings["use_ollama"] = false;
    settings["selected_model"] = DEFAULT_DEEPINFRA_MODEL;
    save_settings(settings);
    api_key = choice.key;
    _populate_models();
    _update_mode_section();
    trace("[settings] ✓ Switched to DeepInfra");
}

void ClipboardPopup::_switch_to_ollama() {
    settings["use_ollama"] = true;
    settings["selected_model"] = DEFAULT_OLLAMA_MODEL;
    save_settings(settings);
    _populate_models();
    _update_mode_section();
    trace("[settings] ✓ Switched to Ollama");
}

void ClipboardPopup::_update_mode_section() {
    const bool ollama = setting_bool(settings, "use_ollama");
    _ollama_section->setVisible(ollama);
    _api_key_btn->setVisible(!ollama);
    if (_ollama_url_field->styleSheet().isEmpty())
        _ollama_url_field->setStyleSheet(field_style("QLineEdit"));
    if (_api_key_btn->styleSheet().isEmpty())
        _api_key_btn->setStyleSheet(gradient_button_style());

    if (ollama) {
        const QString url = setting_string(settings, "ollama_url");
        // A refill by the program is no edit: it neither saves nor starts a listing.
        if (_ollama_url_field->text() != url) {
            const QSignalBlocker blocker(_ollama_url_field);
            _ollama_url_field->setText(url);
        }
        _mode_switch_btn->setText("Switch to DeepInfra");
        _mode_switch_btn->setStyleSheet(gradient_button_style());
    } else {
        _mode_switch_btn->setText("Switch to Local Model");
        _mode_switch_btn->setStyleSheet(blue_button_style());
    }
    _mode_switch_btn->setAccessibleName(_mode_switch_btn->text());
}

void ClipboardPopup::wait_for_model_listing() {
    if (_ollama_fetch_worker && _ollama_fetch_worker->isRunning())
        _ollama_fetch_worker->wait(MODEL_LISTING_WAIT_MS);
}
