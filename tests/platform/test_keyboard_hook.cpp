// The global keyboard hook with real key events, the same on every OS.
#include "support/hook_fixture.h"

#include <cstdlib>

using namespace platform;
using namespace testsupport;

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
    ASSERT_TRUE(wait_for_listener(std::chrono::seconds(10)));
    press_chord("alt+1");
    settle();
    EXPECT_EQ(fired, 1); // only the press made while listening
    remove_hotkey(handle);
}

// Both Ctrl keys held, then one released: Ctrl is still held.
TEST_F(KeyboardHook, AModifierStaysHeldWhileEitherOfItsKeysIs) {
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("ctrl+a", [&] { ++fired; });
    key_down("ctrl");
    key_down("ctrl_r");
    key_up("ctrl_r");
    press_chord("a");
    key_up("ctrl");
    settle();
    EXPECT_EQ(fired, 1);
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
            std::exit(wait_for_listener(std::chrono::seconds(10)) ? 0 : 7);
        },
        ::testing::ExitedWithCode(0), "");
}
