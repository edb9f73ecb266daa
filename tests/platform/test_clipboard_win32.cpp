// The Windows clipboard: a clipboard that another window holds open, the change listener seen
// from another process, and the formats that keep content out of history.
#include "platform/clipboard.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Narrows each UTF-16 unit to one char with a plain cast, so the result reads right only for ASCII
// names, as every format name passed here is. It serves only as a label for SCOPED_TRACE and
// failure messages.
std::string win32_name(const wchar_t* name) {
    std::string ascii;
    for (const wchar_t* c = name; *c; ++c)
        ascii += static_cast<char>(*c);
    return ascii;
}

// Opens the clipboard with a window of its own thread and keeps it open until released.
class ClipboardHolder {
public:
    ClipboardHolder() {
        // The window is created, the clipboard opened and closed, and the window destroyed all on
        // this one thread, so the clipboard stays held by a window the test thread does not own.
        _thread = std::thread([this] {
            HWND window = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          nullptr, nullptr, nullptr);
            _holding = OpenClipboard(window) != 0;
            _opened = true;
            while (!_release)
                Sleep(5);
            CloseClipboard();
            DestroyWindow(window);
        });
        // The constructor blocks until the thread has tried OpenClipboard, so holding() is settled
        // when it returns. _opened is set even when the open failed, so a failed open cannot hang
        // the constructor.
        while (!_opened)
            Sleep(5);
    }
    // Releasing before join lets the holder thread leave its wait loop; without it join would
    // never return.
    ~ClipboardHolder() {
        release();
        _thread.join();
    }
    bool holding() const { return _holding; }
    void release() { _release = true; }

private:
    std::atomic<bool> _opened{false};
    std::atomic<bool> _holding{false};
    std::atomic<bool> _release{false};
    std::thread _thread;
};

} // namespace

// The first block expects a 300 ms read to give up with ClipboardError while another window holds
// the clipboard. The second block lets the holder go after 300 ms and expects a 10 s read to
// return the text, which shows the read keeps retrying instead of failing on the first refusal.
TEST(ClipboardWin32, RetriesWhileHeldThenFails) {
    testsupport::set_clipboard_text("held text");
    {
        ClipboardHolder holder;
        ASSERT_TRUE(holder.holding());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(read_clipboard_text(300), ClipboardError);
        // The bound is 50 ms under the 300 ms limit, so the check fails only when the read gave up
        // well before its limit, not merely a little early.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    }
    {
        ClipboardHolder holder;
        // holder is captured by reference and stays alive, because releaser is joined before the
        // block ends.
        std::thread releaser([&] {
            std::this_thread::sleep_for(300ms);
            holder.release();
        });
        EXPECT_EQ(read_clipboard_text(10000), "held text");
        releaser.join();
    }
    testsupport::clear_clipboard();
}

namespace {

// Puts text and the given DWORD formats on the clipboard from a window of this thread.
void put_text_with_formats(const std::wstring& text,
                           const std::vector<std::pair<std::wstring, DWORD>>& formats) {
    // HWND_MESSAGE makes a message-only window that is never shown and serves only as the
    // clipboard owner.
    HWND window = CreateWindowExW(0, L"STATIC", L"marked owner", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
    // OpenClipboard is retried through wait_until because another window may still hold the
    // clipboard for a moment.
    ASSERT_TRUE(testsupport::wait_until([&] { return OpenClipboard(window) != 0; }));
    EmptyClipboard();
    // Each format gets its own movable global block. Once SetClipboardData takes the block it
    // belongs to the system, which is why it is not freed here.
    const auto put = [](UINT format, const void* bytes, size_t size) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(GlobalLock(memory), bytes, size);
        GlobalUnlock(memory);
        SetClipboardData(format, memory);
    };
    // The size counts the terminating null: the 7 characters of "hunter2" take (7 + 1) * 2 = 16
    // bytes.
    put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    for (const auto& [name, value] : formats)
        put(RegisterClipboardFormatW(name.c_str()), &value, sizeof(value));
    CloseClipboard();
    DestroyWindow(window);
}

// Cuts the executable's path after its last slash or backslash and appends name, so the helper
// program is looked up in the test binary's folder.
std::wstring beside_this_program(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

// The command line is taken by value because CreateProcessW needs a writable buffer.
DWORD run_program(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return GetLastError() + 1000;
    WaitForSingleObject(process.hProcess, 30000);
    // Starts at 1 so that a failed GetExitCodeProcess still yields a nonzero result.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

} // namespace

// The monitor is created and polled on the watcher thread, 50 ms per wait, so the stop flag is
// checked often. The ready flag keeps the writer from starting before the monitor exists.
TEST(ClipboardWin32, ListenerSeesAnotherProcessWrite) {
    std::atomic<int> changes{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        ClipboardMonitor monitor;
        EXPECT_TRUE(monitor.active());
        ready = true;
        while (!stop)
            changes += monitor.wait_for_change(50) ? 1 : 0;
    });
    ASSERT_TRUE(testsupport::wait_until([&] { return ready.load(); }));
    const std::wstring writer = beside_this_program(L"clipboard_writer.exe");
    // The path is quoted so a space in the folder name cannot split the command line.
    EXPECT_EQ(run_program(L"\"" + writer + L"\" from-another-process"), 0u);
    EXPECT_TRUE(testsupport::wait_until([&] { return changes >= 1; }));
    EXPECT_EQ(read_clipboard_text(), "from-another-process");
    stop = true;
    watcher.join();
    testsupport::clear_clipboard();
}

// By these cases, the first two marker names make the text secret, while
// CanIncludeInClipboardHistory makes it secret only with value 0. With value 1, or an unrelated
// format, the text is read.
TEST(ClipboardWin32, MarkedContentIsNotRead) {
    struct Case {
        const wchar_t* format;
        DWORD value;
        bool secret;
    };
    const Case cases[] = {
        {L"ExcludeClipboardContentFromMonitorProcessing", 0, true},
        {L"Clipboard Viewer Ignore", 0, true},
        {L"CanIncludeInClipboardHistory", 0, true},
        {L"CanIncludeInClipboardHistory", 1, false},
        {L"SomeOtherFormat", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32_name(c.format));
        put_text_with_formats(L"hunter2", {{c.format, c.value}});
        const std::optional<std::string> read = read_clipboard_text_unless_secret();
        if (c.secret)
            EXPECT_EQ(read, std::nullopt);
        else
            EXPECT_EQ(read, "hunter2");
        EXPECT_EQ(read_clipboard_text(), "hunter2"); // the plain read still reads
    }
    testsupport::clear_clipboard();
}

// After an excluded write the text still pastes, yet the secret-aware read refuses it, and all
// three marker formats are present. A later ordinary write must leave nothing that marks the text
// secret.
TEST(ClipboardWin32, AnExcludedWriteCarriesTheExclusionFormats) {
    write_clipboard_text_excluded("temporary — ✓");
    EXPECT_EQ(read_clipboard_text(), "temporary — ✓");
    EXPECT_EQ(read_clipboard_text_unless_secret(), std::nullopt);
    for (const wchar_t* format : {L"ExcludeClipboardContentFromMonitorProcessing",
                                  L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"})
        EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormatW(format)))
            << win32_name(format);
    testsupport::set_clipboard_text("a normal copy");
    EXPECT_EQ(read_clipboard_text_unless_secret(), "a normal copy");
    testsupport::clear_clipboard();
}
