// Pasting into another window on Windows: an edit control on a thread of its own (as another
// program's window would be) gets the text, and the clipboard then holds every format it held
// before; a window that is gone, or no longer the same program's, gets nothing, and one that does
// not paste leaves the text on the clipboard.
#include "platform/clipboard.h"
#include "platform/window_paste.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

using namespace platform;

namespace {

const wchar_t* CUSTOM_FORMAT = L"Velto test private bytes";
const std::string CUSTOM_BYTES = std::string("raw\0bytes", 9);

// A top-level window with an edit control holding `text`, all of it selected, in front.
class EditWindow {
public:
    explicit EditWindow(const wchar_t* text, bool read_only = false) {
        _thread = std::thread([this, text, read_only] {
            _window = CreateWindowExW(0, L"STATIC", L"velto paste target",
                                      WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 120, nullptr,
                                      nullptr, nullptr, nullptr);
            const DWORD style = WS_CHILD | WS_VISIBLE | (read_only ? ES_READONLY : 0);
            _edit = CreateWindowExW(0, L"EDIT", text, style, 5, 5, 280, 30, _window, nullptr,
                                    nullptr, nullptr);
            SendMessageW(_edit, EM_SETSEL, 0, -1);
            SetForegroundWindow(_window);
            SetFocus(_edit);
            _ready = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        testsupport::wait_until([this] { return _ready.load(); });
        testsupport::wait_until([this] { return GetForegroundWindow() == _window; });
    }
    ~EditWindow() {
        close();
        _thread.join();
    }
    WindowId id() const { return reinterpret_cast<WindowId>(_window); }
    std::wstring text() const {
        wchar_t buffer[256] = {};
        SendMessageW(_edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    void close() {
        if (_closed.exchange(true))
            return;
        PostMessageW(_window, WM_CLOSE, 0, 0);
        PostThreadMessageW(GetWindowThreadProcessId(_window, nullptr), WM_QUIT, 0, 0);
        testsupport::wait_until([this] { return !IsWindow(_window); });
    }

private:
    std::thread _thread;
    std::atomic<bool> _ready{false};
    std::atomic<bool> _closed{false};
    HWND _window = nullptr;
    HWND _edit = nullptr;
};

// The user's clipboard: text and a private format of some program.
void set_user_clipboard(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const auto put = [](UINT format, const void* bytes, size_t size) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
        memcpy(GlobalLock(memory), bytes, size);
        GlobalUnlock(memory);
        SetClipboardData(format, memory);
    };
    put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    put(RegisterClipboardFormatW(CUSTOM_FORMAT), CUSTOM_BYTES.data(), CUSTOM_BYTES.size());
    CloseClipboard();
}

std::string custom_bytes() {
    if (!OpenClipboard(nullptr))
        return "clipboard locked";
    std::string bytes;
    if (HANDLE data = GetClipboardData(RegisterClipboardFormatW(CUSTOM_FORMAT))) {
        bytes.assign(static_cast<const char*>(GlobalLock(data)), CUSTOM_BYTES.size());
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

} // namespace

TEST(WindowPaste, TextGoesInAndTheClipboardComesBack) {
    set_user_clipboard(L"the user's own copy");
    EditWindow target(L"teh text");
    const WindowRef window = active_window();
    EXPECT_EQ(window.id, target.id());
    EXPECT_EQ(window.process_id, static_cast<std::int64_t>(GetCurrentProcessId()));
    EXPECT_FALSE(window.class_name.empty());
    EXPECT_EQ(paste_into_window(window, "The text."), PasteOutcome::pasted);
    EXPECT_TRUE(testsupport::wait_until([&] { return target.text() == L"The text."; }));
    EXPECT_EQ(read_clipboard_text(), "the user's own copy");
    EXPECT_EQ(custom_bytes(), CUSTOM_BYTES);
}

// Gone: closed, or its handle now names a window of another program (here: another class).
TEST(WindowPaste, GoneWindowGetsNothing) {
    for (const bool closed : {true, false}) {
        set_user_clipboard(L"the user's own copy");
        EditWindow bystander(L"someone else's text");
        EditWindow source(L"teh text");
        WindowRef gone = active_window();
        if (closed)
            source.close();
        else
            gone.class_name = "AnotherProgramsWindow";
        EXPECT_FALSE(window_exists(gone));
        EXPECT_EQ(paste_into_window(gone, "The text."), PasteOutcome::window_gone);
        EXPECT_EQ(read_clipboard_text(), "The text.");
        // A normal entry: not marked for history tools.
        EXPECT_EQ(read_clipboard_text_unless_secret(), std::optional<std::string>("The text."));
        Sleep(200);
        EXPECT_EQ(bystander.text(), L"someone else's text");
        EXPECT_EQ(source.text(), closed ? L"" : L"teh text");
    }
}

// A read-only edit does not paste: the text stays on the clipboard as an ordinary copy.
TEST(WindowPaste, AWindowThatDoesNotPasteLeavesTheTextOnTheClipboard) {
    set_user_clipboard(L"the user's own copy");
    EditWindow target(L"teh text", true);
    EXPECT_EQ(paste_into_window(active_window(), "The text."), PasteOutcome::not_taken);
    EXPECT_EQ(read_clipboard_text_unless_secret(), std::optional<std::string>("The text."));
    EXPECT_EQ(target.text(), L"teh text");
}
