#pragma once
// The user's start-up list and the program's own identity.

#include <stdexcept>
#include <string>

namespace platform {

class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Adds (`enabled`) or removes the start-up entry that runs `command` at log-on. `command` is a
// Windows-style command line: arguments separated by blanks, each usually in double quotes
// ("\"/opt/my apps/velto\""). On Linux the arguments are taken apart and written to Exec= with
// the Desktop Entry quoting, so blanks, quotes, $ and backslashes stay inside one argument.
// Windows: value "Velto" (REG_SZ) in HKCU\Software\Microsoft\Windows\CurrentVersion\Run; the key
// is never created. Linux: $XDG_CONFIG_HOME/autostart/velto.desktop (~/.config when unset).
// Removing an entry that does not exist is not an error. Throws AutostartError with a readable
// message on failure.
void set_autostart_command(bool enabled, const std::string& command);

// The start command currently registered, or empty when there is none (used by tests). On Linux
// it is rebuilt from Exec=, every argument in double quotes.
std::string autostart_command();

// Full path of the running executable (UTF-8).
std::string executable_path();

// Windows: SetCurrentProcessExplicitAppUserModelID. Elsewhere a no-op. Never throws.
void set_app_user_model_id(const std::string& id) noexcept;

} // namespace platform
