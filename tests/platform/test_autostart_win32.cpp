// The Run value and the application identity on Windows.
#include "platform/autostart.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shobjidl.h>

using namespace platform;

namespace {
// Resolved under HKEY_CURRENT_USER, where Run values are started at logon.
constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

TEST(AutostartWin32, WritesAStringValueNamedVelto) {
    testsupport::AutostartSandbox sandbox;
    set_autostart_program(true, "C:\\Program Files\\Velto\\velto.exe");
    DWORD type = 0;
    wchar_t value[256] = {};
    DWORD bytes = sizeof(value);
    // RRF_NOEXPAND with RRF_RT_ANY reports an expandable string as its own type instead of
    // expanding it, so the type check below is meaningful. bytes is a size in bytes, not in
    // characters.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, run_key, L"Velto", RRF_RT_ANY | RRF_NOEXPAND, &type,
                           value, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The stored command wraps the path in double quotes, so the blank in "Program Files" does not
    // split it.
    EXPECT_EQ(std::wstring(value), L"\"C:\\Program Files\\Velto\\velto.exe\"");
}

TEST(AutostartWin32, AMissingRunKeyIsAnErrorAndIsNotCreated) {
    // The test expects the Run key to be absent under this sandbox.
    testsupport::AutostartSandbox sandbox(false);
    try {
        set_autostart_program(true, "C:\\Velto\\velto.exe");
        FAIL() << "no error";
    } catch (const AutostartError& error) {
        EXPECT_NE(std::string(error.what()).find("Run key"), std::string::npos) << error.what();
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // Disabling must still succeed when the key does not exist.
    EXPECT_NO_THROW(set_autostart_program(false, ""));
    EXPECT_EQ(autostart_program(), "");
}

TEST(AppIdentity, IsSetForTheProcess) {
    set_app_user_model_id("velto.desktop");
    wchar_t* id = nullptr;
    const HRESULT result = GetCurrentProcessExplicitAppUserModelID(&id);
    if (FAILED(result))
        GTEST_SKIP() << "this system cannot report the identity (Wine's is a stub)";
    EXPECT_EQ(std::wstring(id), L"velto.desktop");
    // The system allocates the returned string, and CoTaskMemFree releases it.
    CoTaskMemFree(id);
}
