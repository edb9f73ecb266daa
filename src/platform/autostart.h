#pragma once
// The user's start-up list and the program's own identity.

#include <stdexcept>
#include <string>

namespace platform {

class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Adds (`enabled`) or removes the start-up entry that runs the program at `program` (a full
// path, UTF-8) without arguments at log-on. Windows: value "Velto" (REG_SZ) in
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run holding the path in double quotes; the key is
// never created. Linux: $XDG_CONFIG_HOME/autostart/velto.desktop (~/.config when unset) whose
// Exec= holds the path as one argument with the Desktop Entry quoting, so blanks, quotes, $, %
// and backslashes stay inside it. Removing an entry that does not exist is not an error. Throws
// AutostartError with a readable message on failure.
void set_autostart_program(bool enabled, const std::string& program);

// The program the start-up entry runs, or empty when there is none (used by tests).
std::string autostart_program();

// Full path of the running executable (UTF-8); on Linux also after an update replaced the file.
std::string executable_path();

// Windows: SetCurrentProcessExplicitAppUserModelID. Elsewhere a no-op. Never throws.
void set_app_user_model_id(const std::string& id) noexcept;

} // namespace platform
