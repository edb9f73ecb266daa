// The global keyboard hook with real key events, the same on every OS.
#include "platform/keyboard_hook.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

using namespace platform;
using namespace testsupport;

class KeyboardHook : public ::testing::Test {
protected:
    void SetUp() override {
        // Once the sentinel fires, every key event before it has been through the hook.
        sentinel_handle = add_hotkey("f9", [this] { ++sentinel; });
        start_listener();
    }
    void TearDown() override {
        remove_hotkey(sentinel_handle);
        stop_listener();
    }
    // Presses the sentinel and waits for the hook and the window to have seen all before it.
    void settle() {
        const int before = sentinel;
        const size_t seen = window.presses().size();
        press_chord("f9");
        ASSERT_TRUE(wait_until([&] { return sentinel > before && window.presses().size() > seen; },
                               std::chrono::seconds(10), [&] { window.pump(); }));
    }
    size_t window_saw(const std::string& chord) {
        window.pump();
        return static_cast<size_t>(
            std::count(window.presses().begin(), window.presses().end(), chord));
    }

    FocusWindow window;
    std::atomic<int> sentinel{0};
    HotkeyHandle sentinel_handle = 0;
};

TEST_F(KeyboardHook, FiresOncePerCombinationAndLetsTheKeysThrough) {
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("ctrl+shift+space", [&] { ++fired; });
    EXPECT_TRUE(is_listener_running());

    press_chord("ctrl+shift+space");
    settle();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(window_saw("ctrl+shift+space"), 1u);

    press_chord("ctrl+space");
    press_chord("shift+space");
    press_chord("ctrl+shift+space");
    settle();
    EXPECT_EQ(fired, 2);

    remove_hotkey(handle);
    press_chord("ctrl+shift+space");
    settle();
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(window_saw("ctrl+shift+space"), 3u);
}

TEST_F(KeyboardHook, StopsAndStartsAgain) {
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("alt+1", [&] { ++fired; });
    start_listener(); // already running: nothing changes
    EXPECT_TRUE(is_listener_running());

    stop_listener();
    EXPECT_FALSE(is_listener_running());
    stop_listener();
    press_chord("alt+1");
    EXPECT_TRUE(wait_until([&] { return window_saw("alt+1") == 1; }));

    start_listener();
    EXPECT_TRUE(is_listener_running());
    press_chord("alt+1");
    settle();
    EXPECT_EQ(fired, 1); // only the press made while listening
    remove_hotkey(handle);
}

TEST_F(KeyboardHook, SendsChordsToTheFocusedWindow) {
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("ctrl+shift+a", [&] { ++fired; });
    send_chord("ctrl+shift+a");
    settle();
    EXPECT_EQ(window_saw("ctrl+shift+a"), 1u);
    EXPECT_EQ(fired, 1);
    remove_hotkey(handle);

    // A modifier the user still holds is released first.
    key_down("shift");
    send_chord("ctrl+c");
    key_up("shift");
    settle();
    EXPECT_EQ(window_saw("ctrl+c"), 1u);
    EXPECT_EQ(window_saw("ctrl+shift+c"), 0u);

    EXPECT_THROW(send_chord("ctrl+tab"), HookError);
}

// A program that ends without stopping its listener still ends normally: the listener is stopped
// on the way out rather than torn down while it runs.
TEST(KeyboardHookAtExit, AListenerStillRunningAtExitEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_listener();
            std::exit(is_listener_running() ? 0 : 7);
        },
        ::testing::ExitedWithCode(0), "");
}
