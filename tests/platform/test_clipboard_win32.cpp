// A clipboard that another window holds open.
#include "platform/clipboard.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Opens the clipboard with a window of its own thread and keeps it open until released.
class ClipboardHolder {
public:
    ClipboardHolder() {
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
        while (!_opened)
            Sleep(5);
    }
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

TEST(ClipboardWin32, RetriesWhileHeldThenFails) {
    testsupport::set_clipboard_text("held text");
    {
        ClipboardHolder holder;
        ASSERT_TRUE(holder.holding());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(read_clipboard_text(300), ClipboardError);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    }
    {
        ClipboardHolder holder;
        std::thread releaser([&] {
            std::this_thread::sleep_for(300ms);
            holder.release();
        });
        EXPECT_EQ(read_clipboard_text(10000), "held text");
        releaser.join();
    }
    testsupport::clear_clipboard();
}
