#pragma once
// A running keyboard hook with a focused window, and a way to know that the hook has seen every
// key pressed so far.

#include "platform/keyboard_hook.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace testsupport {

class KeyboardHook : public ::testing::Test {
protected:
    void SetUp() override {
        // Once the sentinel fires, every key event before it has been through the hook.
        sentinel_handle = platform::add_hotkey("f9", [this] { ++sentinel; });
        platform::start_listener();
        ASSERT_TRUE(platform::wait_for_listener(std::chrono::seconds(10)))
            << platform::listener_error();
    }
    void TearDown() override {
        platform::remove_hotkey(sentinel_handle);
        platform::stop_listener();
    }
    // Presses the sentinel and waits for the hook and the window to have seen all before it.
    void settle() {
        const int before = sentinel;
        const size_t seen = window.presses().size();
        testsupport::press_chord("f9");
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
    platform::HotkeyHandle sentinel_handle = 0;
};

} // namespace testsupport
