// Ctrl+C sent to the focused edit control copies its selection.
#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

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
