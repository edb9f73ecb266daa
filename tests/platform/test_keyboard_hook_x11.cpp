// The keyboard hook on X11 keyboards: a held combination's auto-repeat, and layouts changed while
// the listener runs.
#include "support/hook_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <thread>

using namespace platform;
using namespace testsupport;

namespace {

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The server repeats a held key only while auto-repeat is on.
void set_auto_repeat(bool on) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XKeyboardControl control{};
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
    XCloseDisplay(display);
}

// What a server that reports a held key's auto-repeat as a release and a press sends: both in one
// batch, so the server gives them the same time.
void repeat_as_release_and_press(const char* keysym) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Puts the US layout back however the test ends.
struct UsLayoutAfterwards {
    ~UsLayoutAfterwards() { (void)std::system("setxkbmap -layout us"); }
};

} // namespace

TEST_F(KeyboardHook, HoldingTheCombinationFiresOnce) {
    set_auto_repeat(true);
    std::atomic<int> fired{0};
    const HotkeyHandle handle = add_hotkey("ctrl+shift+space", [&] { ++fired; });
    key_down("ctrl");
    key_down("shift");
    key_down("space");
    // Two seconds of repeats: the server's own, and those sent as release and press pairs.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        repeat_as_release_and_press("space");
    }
    key_up("space");
    key_up("shift");
    key_up("ctrl");
    settle();
    EXPECT_GT(window_saw("ctrl+shift+space"), 1u); // the server did repeat the key
    EXPECT_EQ(fired, 1);
    remove_hotkey(handle);
}

// A letter key is named by the Latin letter any group gives it, a digit key by its digit on either
// level, and the names follow a layout change made after the listener started.
TEST_F(KeyboardHook, FollowsTheKeyboardLayout) {
    const UsLayoutAfterwards restore;
    std::atomic<int> letter{0};
    std::atomic<int> digit{0};
    const HotkeyHandle letter_handle = add_hotkey("ctrl+a", [&] { ++letter; });
    const HotkeyHandle digit_handle = add_hotkey("ctrl+1", [&] { ++digit; });

    struct Case {
        const char* layout;
        const char* a_key; // the key code of the key the layout labels A
    };
    // Key code 10 carries "1" (AZERTY: "&", with Shift "1"); 38 is Cyrillic "ф" and Latin "a"
    // in "ru,us"; AZERTY has its A where QWERTY has Q (24).
    for (const Case& layout : {Case{"ru,us", "38"}, Case{"fr", "24"}}) {
        SCOPED_TRACE(layout.layout);
        run(std::string("setxkbmap -layout ") + layout.layout);
        const int letters_before = letter;
        const int digits_before = digit;
        run(std::string("xdotool key ctrl+") + layout.a_key + " ctrl+10");
        settle();
        EXPECT_EQ(letter, letters_before + 1);
        EXPECT_EQ(digit, digits_before + 1);
    }
    remove_hotkey(letter_handle);
    remove_hotkey(digit_handle);
}
