/*
 * Decides which API key the program starts with, and handles later key changes and provider
 * switches. Each path gets the user's answer through a KeyPrompt, by default the modal key dialog,
 * so callers can answer without one. Keys go to the credential store through store_api_key, and
 * mode changes go through SettingsStore::set_provider.
 */
#include "popup/provider_setup.h"

#include "ai/model_catalog.h"
#include "core/console.h"
#include "core/error_log.h"
#include "popup/api_key_dialog.h"
#include "state/credentials.h"
#include "state/settings_store.h"

KeyChoice ask_for_key() {
    APIKeyDialog dialog;
    KeyChoice choice;
    choice.accepted = dialog.exec() == QDialog::Accepted;
    choice.ollama = dialog.chose_ollama();
    choice.key = dialog.get_key();
    return choice;
}

std::optional<QString> startup_api_key(SettingsStore& store, const KeyPrompt& prompt) {
    // Local mode needs no key, so no dialog is shown.
    if (store.use_ollama())
        return QString();

    const CredentialResult stored = read_api_key();
    // A keyring read error is logged and then treated like having no stored key, so the user is
    // asked.
    if (!stored.ok)
        log_error("read_api_key", KIND_KEYRING_ERROR, stored.error);
    else if (!stored.value.isEmpty())
        return stored.value;

    const KeyChoice choice = prompt();
    if (!choice.accepted)
        return std::nullopt;
    if (choice.ollama) {
        // Through the store, which keeps an unusable settings file aside before it saves.
        store.set_provider(true, store.selected_model());
        return QString();
    }
    // An accepted dialog with an empty key gives no key, just as a cancel does.
    if (choice.key.isEmpty())
        return std::nullopt;
    // A key that cannot be stored is still used for this run.
    const CredentialResult saved = store_api_key(choice.key);
    if (!saved.ok) {
        log_error("store_api_key", KIND_KEYRING_ERROR, saved.error);
        console_line("[settings] ✗ Could not store the API key: " + saved.error.toStdString());
    }
    return choice.key;
}

ProviderSetup::ProviderSetup(SettingsStore& store, const QString& api_key, KeyPrompt prompt,
                             QObject* parent)
    : QObject(parent), _store(store), _api_key(api_key), _prompt(std::move(prompt)) {}

// Stores `key` and uses it from now on; false (nothing changes) when it cannot be stored.
bool ProviderSetup::keep_key(const QString& key) {
    const CredentialResult stored = store_api_key(key);
    if (!stored.ok) {
        emit key_store_failed(stored.error);
        return false;
    }
    _api_key = key;
    return true;
}

void ProviderSetup::change_api_key() {
    const KeyChoice choice = _prompt();
    if (!choice.accepted)
        return;
    if (choice.ollama) {
        switch_to_ollama();
        return;
    }
    // Cancel, an empty key or a failed store leave key and mode unchanged; a failed store has
    // already emitted key_store_failed.
    if (choice.key.isEmpty() || !keep_key(choice.key))
        return;
    console_line("[settings] ✓ API key updated");
}

void ProviderSetup::switch_provider() {
    // Leaving the cloud needs nothing; returning to it needs a key that was stored first, and only
    // then does the mode change.
    if (!_store.use_ollama()) {
        switch_to_ollama();
        return;
    }
    const KeyChoice choice = _prompt();
    // Choosing Ollama in the dialog keeps Ollama mode as it is.
    if (!choice.accepted || choice.ollama || choice.key.isEmpty() || !keep_key(choice.key))
        return;
    _store.set_provider(false, DEFAULT_DEEPINFRA_MODEL);
    console_line("[settings] ✓ Switched to DeepInfra");
}

void ProviderSetup::switch_to_ollama() {
    _store.set_provider(true, DEFAULT_OLLAMA_MODEL);
    console_line("[settings] ✓ Switched to Ollama");
}
