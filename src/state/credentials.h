#pragma once
// API keys in the operating system's credential store: the DeepInfra key, and one key per
// provider profile. A key is never printed, logged or written anywhere else.

#include <QString>

inline constexpr const char* KEYRING_SERVICE = "VeltoAI";
inline constexpr const char* KEYRING_ACCOUNT = "deepinfra_api_key";

// Kind name of credential-store failures in the error log.
inline const QString KIND_KEYRING_ERROR = QStringLiteral("KeyringError");

struct CredentialResult {
    bool ok = false;
    QString value; // the password read (read_api_key only); empty when none is stored
    QString error; // readable message when !ok
};

// Each call runs one credential-store job and gives up after `timeout_ms`, so a store that never
// answers cannot hang the program (Linux: the Secret Service through QtKeychain). On Windows the
// Credential Manager answers at once, through the OS layer. A missing entry is a successful read of
// an empty value, and deleting a missing entry succeeds.
CredentialResult read_api_key(int timeout_ms = 10000);
CredentialResult store_api_key(const QString& key, int timeout_ms = 10000);
CredentialResult delete_api_key(int timeout_ms = 10000);

// The account of a provider profile's key: "provider:" and the profile's name.
QString profile_key_account(const QString& profile_name);

// The same operations for any account of the service.
CredentialResult read_secret(const QString& account, int timeout_ms = 10000);
CredentialResult store_secret(const QString& account, const QString& key, int timeout_ms = 10000);
CredentialResult delete_secret(const QString& account, int timeout_ms = 10000);
