// Windows only: Ctrl+C sent to the focused edit control copies its selection; keys typed on the
// X server reach the hook.
#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

using namespace platform;

TEST(SendChordWin32, CtrlCCopiesTheSelectionOfAFocusedEdit) {
    testsupport::clear_clipboard();
    const wchar_t* text = L"copied by ctrl+c — Grüße 😀";
    HWND edit = CreateWindowExW(0, L"EDIT", text, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                80, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    const auto pump = [] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    };
    SetForegroundWindow(edit);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    ASSERT_TRUE(testsupport::wait_until([&] { return GetFocus() == edit; },
                                        std::chrono::seconds(10), pump));

    send_chord("ctrl+c");
    EXPECT_TRUE(testsupport::wait_until(
        [] { return read_clipboard_text() == "copied by ctrl+c — Grüße 😀"; },
        std::chrono::seconds(10), pump));
    DestroyWindow(edit);
    pump();
    testsupport::clear_clipboard();
}

namespace {

// Starts a program of the Linux host from inside Wine. Wine gives no handle to wait on for such a
// program, so callers wait for what it does.
bool start_host_program(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    for (HANDLE handle : {process.hThread, process.hProcess})
        if (handle)
            CloseHandle(handle);
    return true;
}

} // namespace

// Keys typed on the X server, as a user's keyboard types them, reach the hook and the focused
// window alike (not only keys sent with SendInput).
TEST(KeyboardHookWin32, SeesKeysTypedOnTheXServer) {
    testsupport::FocusWindow window;
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("ctrl+shift+space", [&] { ++fired; });
    start_listener();

    // Without a window manager the X server's keyboard focus follows the pointer, so the pointer
    // goes over the test window first.
    ASSERT_TRUE(
        start_host_program(L"/usr/bin/xdotool mousemove 250 160 sleep 0.3 key ctrl+shift+space"));
    const auto window_saw_it = [&] {
        const auto& presses = window.presses();
        return std::count(presses.begin(), presses.end(), "ctrl+shift+space") == 1;
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return fired == 1 && window_saw_it(); },
                                        std::chrono::seconds(10), [&] { window.pump(); }));
    EXPECT_EQ(fired, 1);

    remove_hotkey(handle);
    stop_listener();
}

// A key released while the hook could not see it (Win+L, Ctrl+Alt+Del and UAC prompts take the
// input to another desktop) does not stay held: the next combination still matches.
TEST(KeyboardHookWin32, AKeyReleasedUnseenDoesNotBlockTheNextMatch) {
    testsupport::FocusWindow window;
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("ctrl+shift+space", [&] { ++fired; });
    start_listener();
    ASSERT_TRUE(wait_for_listener(std::chrono::seconds(10)));

    // Win goes down over the test window and up while the pointer, and with it the X keyboard
    // focus, is elsewhere: the program never sees that release.
    ASSERT_TRUE(start_host_program(L"/usr/bin/xdotool mousemove 250 160 sleep 0.3 keydown super "
                                   L"mousemove 1500 900 sleep 0.3 keyup super sleep 0.3 "
                                   L"mousemove 250 160 sleep 0.3 key ctrl+shift+space"));
    const auto window_saw_space = [&] {
        const auto& presses = window.presses();
        return std::any_of(presses.begin(), presses.end(), [](const std::string& press) {
            return press.find("space") != std::string::npos;
        });
    };
    EXPECT_TRUE(testsupport::wait_until(window_saw_space, std::chrono::seconds(10),
                                        [&] { window.pump(); }));
    EXPECT_TRUE(testsupport::wait_until([&] { return fired == 1; }, std::chrono::seconds(2),
                                        [&] { window.pump(); }));

    remove_hotkey(handle);
    stop_listener();
}
