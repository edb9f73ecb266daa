#pragma once
// Where answers come from: the cloud with the user's API key, or a local Ollama server. Asks for
// the key with the key dialog, keeps it in the credential store (and in memory, nowhere else) and
// switches providers through the settings store, which alone says which mode is on.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class SettingsStore;

// What the user chose in the key dialog.
struct KeyChoice {
    bool accepted = false;
    bool ollama = false; // "Continue with Ollama"
    QString key;
};
using KeyPrompt = std::function<KeyChoice()>;

// Runs the key dialog modally.
KeyChoice ask_for_key();

// At start: in cloud mode without a stored key, asks for one; "Continue with Ollama" turns Ollama
// mode on in the store. The key to use (empty in Ollama mode), or none when the user gave neither.
std::optional<QString> startup_api_key(SettingsStore& store, const KeyPrompt& prompt = ask_for_key);

class ProviderSetup : public QObject {
    Q_OBJECT
public:
    ProviderSetup(SettingsStore& store, const QString& api_key, KeyPrompt prompt = ask_for_key,
                  QObject* parent = nullptr);

    // The cloud key in use (empty when none was given).
    QString api_key() const { return _api_key; }

    // "Change API key": a new key, or Ollama mode.
    void change_api_key();
    // Ollama needs no key; the cloud asks for one first.
    void switch_provider();

signals:
    // A key could not be kept in the credential store; nothing changed.
    void key_store_failed(const QString& message);

private:
    bool keep_key(const QString& key);
    void switch_to_ollama();

    SettingsStore& _store;
    QString _api_key;
    KeyPrompt _prompt;
};
