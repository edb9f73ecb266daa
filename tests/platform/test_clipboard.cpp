// Clipboard text, the same on every OS.
#include "platform/clipboard.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;
using namespace testsupport;

namespace {

// Runs the read on a thread other than the one that set the text.
std::string read_on_new_thread() {
    std::string text;
    std::thread([&] { text = read_clipboard_text(); }).join();
    return text;
}

} // namespace

class Clipboard : public ::testing::Test {
protected:
    // Clearing after each test keeps clipboard content from reaching the next test.
    void TearDown() override { clear_clipboard(); }
};

TEST_F(Clipboard, RoundTripOnAnyThread) {
    for (const std::string text : {
             "plain text",
             "Grüße, naïve café — ½ €",
             "emoji 😀👍🏽 and 漢字",
             "  two\nlines\twith tab  ",
         }) {
        set_clipboard_text(text);
        // The read is retried through wait_until because the new content may appear only after the
        // setter has returned.
        EXPECT_TRUE(wait_until([&] { return read_clipboard_text() == text; })) << text;
        EXPECT_EQ(read_on_new_thread(), text);
    }
}

TEST_F(Clipboard, NoTextReadsAsEmpty) {
    set_clipboard_text("something");
    ASSERT_TRUE(wait_until([] { return read_clipboard_text() == "something"; }));
    clear_clipboard();
    // No wait is allowed here: clearing must take effect before clear_clipboard returns.
    EXPECT_EQ(read_clipboard_text(), "");

    set_clipboard_image();
    // A clipboard that holds only an image must read as an empty string, not as an error.
    EXPECT_EQ(read_clipboard_text(), "");
    EXPECT_EQ(read_on_new_thread(), "");
}

// The monitor lives on the thread that waits on it, as the clipboard watcher's does.
TEST_F(Clipboard, MonitorTellsOfEachCopy) {
    std::atomic<int> changes{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        ClipboardMonitor monitor;
        EXPECT_TRUE(monitor.active());
        ready = true;
        // The 50 ms timeout lets the loop notice stop soon after it is set.
        while (!stop)
            changes += monitor.wait_for_change(50) ? 1 : 0;
    });
    ASSERT_TRUE(wait_until([&] { return ready.load(); }));
    // "second" is copied twice, so a copy of the same text must still count as a change.
    for (const std::string text : {"first", "second", "second"}) {
        const int before = changes;
        set_clipboard_text(text);
        EXPECT_TRUE(wait_until([&] { return changes > before; })) << text;
    }
    // Nothing copied: nothing told.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int settled = changes;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(changes, settled);
    stop = true;
    watcher.join();
}
