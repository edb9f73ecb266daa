// Key-combination parsing and the matching rule of the keyboard hook, fed key events directly.
#include "platform/hook_dispatch.h"
#include "platform/key_names.h"
#include "platform/keyboard_hook.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

namespace {

// One physical key per name.
void key_event(int key, bool pressed) {
    // The key code is passed again as the third argument, so repeated events for one key always
    // count as the same physical key.
    detail::dispatch_key(key, pressed, static_cast<std::uint32_t>(key));
}

// Joins key names with single spaces, e.g. ctrl, shift and space give "ctrl shift space", the form
// of the expected strings.
std::string names(const std::vector<int>& keys) {
    std::string joined;
    for (const int key : keys)
        joined += (joined.empty() ? "" : " ") + keys::key_name(key);
    return joined;
}

} // namespace

// By these cases, letter case and spaces around '+' are ignored, the written order is kept, and
// repeats are dropped.
TEST(KeyCombos, ParsesTheVocabulary) {
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+shift+space", "ctrl shift space"},
        {"shift+ctrl+a", "shift ctrl a"}, // order as written
        {"CTRL + Alt + Win", "ctrl alt win"},
        {"enter", "enter"},
        {"z", "z"},
        {"ctrl+0", "ctrl 0"},
        {"9", "9"},
        {"f1", "f1"},
        {"alt+f12", "alt f12"},
        {"ctrl+ctrl+c", "ctrl c"}, // repeats dropped
    };
    for (const auto& [combo, expected] : cases)
        EXPECT_EQ(names(keys::parse_combo(combo)), expected) << combo;
}

// Each combo must be refused by both parse_combo and add_hotkey, so a combination the parser
// rejects can never be registered. The list covers empty parts, f0 and f13, trailing characters,
// and names outside the vocabulary.
TEST(KeyCombos, RejectsWhatIsOutsideTheVocabulary) {
    for (const char* combo : {"", "  ", "ctrl+", "+a", "ctrl++a", "f0", "f13", "f1a", "tab",
                              "escape", "kp_enter", "ctrl+esc", "a+b+ä", "control+c"}) {
        EXPECT_THROW(keys::parse_combo(combo), HookError) << combo;
        EXPECT_THROW(add_hotkey(combo, [] {}), HookError) << combo;
    }
}

class HotkeyMatching : public ::testing::Test {
protected:
    // Held keys are state kept by the dispatcher across tests, so each test starts and ends with
    // none held. A key left down would make later combinations inexact.
    void SetUp() override { detail::forget_held_keys(); }
    void TearDown() override {
        for (const HotkeyHandle handle : handles)
            remove_hotkey(handle);
        detail::forget_held_keys();
    }
    HotkeyHandle add(const std::string& combo, std::atomic<int>& counter) {
        handles.push_back(add_hotkey(combo, [&counter] { ++counter; }));
        return handles.back();
    }
    // All keys go down in the given order, then come up in the same order.
    static void tap(std::initializer_list<int> chord) {
        for (const int key : chord)
            key_event(key, true);
        for (const int key : chord)
            key_event(key, false);
    }
    std::vector<HotkeyHandle> handles;
};

TEST_F(HotkeyMatching, FiresOnceOnThePressThatCompletesTheCombination) {
    std::atomic<int> fired{0};
    add("ctrl+shift+space", fired);

    key_event(keys::ctrl, true);
    key_event(keys::shift, true);
    EXPECT_EQ(fired, 0);
    key_event(keys::space, true);
    EXPECT_EQ(fired, 1);
    key_event(keys::space, true); // auto-repeat
    key_event(keys::space, true);
    EXPECT_EQ(fired, 1);
    key_event(keys::space, false);
    key_event(keys::space, true); // a new completion while the modifiers stay held
    EXPECT_EQ(fired, 2);
    // ctrl, shift and space are still down at this point, so the held state is cleared before the
    // next tap.
    detail::forget_held_keys();

    tap({keys::space, keys::shift, keys::ctrl}); // any order
    EXPECT_EQ(fired, 3);
}

// Each hotkey fires only when exactly its keys are held: an extra alt, or a missing ctrl, fires
// neither.
TEST_F(HotkeyMatching, NeedsExactlyItsKeys) {
    std::atomic<int> wide{0};
    std::atomic<int> narrow{0};
    add("ctrl+shift+space", wide);
    add("ctrl+space", narrow);

    tap({keys::ctrl, keys::space});
    EXPECT_EQ(narrow, 1);
    EXPECT_EQ(wide, 0);
    tap({keys::ctrl, keys::shift, keys::space});
    EXPECT_EQ(narrow, 1);
    EXPECT_EQ(wide, 1);
    tap({keys::ctrl, keys::alt, keys::shift, keys::space});
    tap({keys::shift, keys::space});
    EXPECT_EQ(narrow, 1);
    EXPECT_EQ(wide, 1);
}

TEST_F(HotkeyMatching, RemovedByHandle) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    const HotkeyHandle handle = add_hotkey("f5", [&] { ++first; });
    add("f5", second);
    // keys::function_1 + 4 is used as f5, which assumes the function keys have consecutive codes.
    tap({keys::function_1 + 4});
    remove_hotkey(handle);
    tap({keys::function_1 + 4});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // Removing an already removed handle, or one never issued, throws.
    EXPECT_THROW(remove_hotkey(handle), HookError);
    EXPECT_THROW(remove_hotkey(987654321), HookError);
}

// The throwing callback must not keep the other from running. The second tap shows the
// self-removal took effect.
TEST_F(HotkeyMatching, ACallbackMayThrowOrRemoveItself) {
    std::atomic<int> fired{0};
    handles.push_back(add_hotkey("a", [] { throw std::runtime_error("callback failure"); }));
    HotkeyHandle self = 0;
    self = add_hotkey("a", [&] {
        ++fired;
        remove_hotkey(self);
    });
    tap({keys::letter_a});
    tap({keys::letter_a});
    EXPECT_EQ(fired, 1);
}

// Nothing fires while paused. After resuming with ctrl and a still down, even a fresh press of a
// does not fire until every key held at resume is released; then a new tap fires once.
TEST_F(HotkeyMatching, PausedFiresNothingUntilTheKeysHeldAtResumeAreReleased) {
    std::atomic<int> fired{0};
    add("ctrl+a", fired);
    pause_hotkeys(true);
    tap({keys::ctrl, keys::letter_a});
    key_event(keys::ctrl, true);
    key_event(keys::letter_a, true);
    pause_hotkeys(false); // the recording ends while its keys are still down
    key_event(keys::letter_a, false);
    key_event(keys::letter_a, true);
    EXPECT_EQ(fired, 0);
    key_event(keys::letter_a, false);
    key_event(keys::ctrl, false);
    tap({keys::ctrl, keys::letter_a});
    EXPECT_EQ(fired, 1);
}
