// Start-up entry on Windows: the value "Velto" in the current user's Run key.
#include "platform/autostart.h"
#include "platform/win32/win32_text.h"

#include <shobjidl.h>

namespace platform {
namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* value_name = L"Velto";

struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
};

} // namespace

void set_autostart_program(bool enabled, const std::string& program) {
    HKEY key = nullptr;
    // The Run key is opened, never created.
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND && !enabled)
        return; // no Run key, so no value to remove
    if (opened != ERROR_SUCCESS)
        throw AutostartError("Cannot open the Run key: " + win32::system_message(opened));
    const KeyCloser closer{key};
    if (enabled) {
        // A path cannot hold a double quote on Windows: quoting it keeps blanks inside.
        const std::wstring wide = win32::to_wide("\"" + program + "\"");
        const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        const LSTATUS set = RegSetValueExW(key, value_name, 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
        if (set != ERROR_SUCCESS)
            throw AutostartError("Cannot write the Run value: " + win32::system_message(set));
        return;
    }
    const LSTATUS deleted = RegDeleteValueW(key, value_name);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        throw AutostartError("Cannot remove the Run value: " + win32::system_message(deleted));
}

std::string autostart_program() {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, value_name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS)
        return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, value_name, RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    return win32::to_utf8(value);
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return win32::to_utf8(path);
        }
        path.resize(path.size() * 2); // truncated: try a larger buffer
    }
}

void set_app_user_model_id(const std::string& id) noexcept {
    try {
        SetCurrentProcessExplicitAppUserModelID(win32::to_wide(id).c_str());
    } catch (...) {
        // The identity only groups the taskbar entries; failures are ignored.
    }
}

} // namespace platform
