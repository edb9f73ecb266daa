#pragma once
// One password per (service, account) in the Windows Credential Manager. On Linux the program keeps
// its key through QtKeychain (Secret Service) instead, so this interface exists only on Windows.

#if defined(_WIN32)

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// The Credential Manager refused or failed a call, or an entry cannot be read as text.
class CredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest password the Credential Manager holds: its blob limit of 2560 bytes, as UTF-16.
inline constexpr std::size_t MAX_CREDENTIAL_UTF16_UNITS = 1280;

// Name of the generic credential that holds (service, account): "service/account". This is how
// the entry shows in the Credential Manager's "Windows Credentials" list.
std::string credential_target(const std::string& service, const std::string& account);

// The stored password (UTF-8), or std::nullopt when no entry exists. Throws CredentialError when
// the store fails or the entry's blob is not UTF-16 text.
std::optional<std::string> read_credential(const std::string& service, const std::string& account);

// Stores `password` (UTF-8, kept as UTF-16) under (service, account), replacing an earlier one.
// Throws CredentialError when the password is longer than the store allows or the store refuses.
void store_credential(const std::string& service, const std::string& account,
                      const std::string& password);

// Removes the entry. Removing one that does not exist is not an error. Throws CredentialError.
void delete_credential(const std::string& service, const std::string& account);

} // namespace platform

#endif
