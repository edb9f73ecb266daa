#pragma once
// What the OS-layer tests need from the system around the program, one implementation per OS:
// another party that owns the clipboard, key presses from outside the hook, a focused window.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Another party owns the clipboard and offers `text` (X11: xclip; Windows: a helper window).
void set_clipboard_text(const std::string& text);
// Another party owns the clipboard and offers only an image.
void set_clipboard_image();
// Nobody owns the clipboard / it is empty.
void clear_clipboard();

// Key presses that come from outside the hook (X11: xdotool; Windows: SendInput). Names are the
// hook's, plus "ctrl_r" for the right Ctrl key ("ctrl" is the left one).
void press_chord(const std::string& combo);
void key_down(const std::string& name);
void key_up(const std::string& name);

// A top-level window that has the keyboard focus and records each key press it receives, as
// the held modifiers and the key, e.g. "ctrl+shift+space" (modifiers in the order ctrl, shift,
// alt, win; presses of modifiers themselves are not recorded).
class FocusWindow {
public:
    FocusWindow();
    ~FocusWindow();
    FocusWindow(const FocusWindow&) = delete;
    FocusWindow& operator=(const FocusWindow&) = delete;

    // Handles pending window events.
    void pump();
    const std::vector<std::string>& presses() const { return _presses; }

private:
    struct Impl;
    Impl* _impl;
    std::vector<std::string> _presses;
};

// Points the start-up list at a private place while it lives, so tests never touch the user's
// own: Linux sets $XDG_CONFIG_HOME to a fresh folder; Windows redirects HKEY_CURRENT_USER to a
// scratch key that holds an empty Run key (none when `with_run_key` is false).
class AutostartSandbox {
public:
    explicit AutostartSandbox(bool with_run_key = true);
    ~AutostartSandbox();
    AutostartSandbox(const AutostartSandbox&) = delete;
    AutostartSandbox& operator=(const AutostartSandbox&) = delete;

private:
    struct Impl;
    Impl* _impl;
};

// Polls `condition` (running `pump` in between) until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                const std::function<void()>& pump = {});

} // namespace testsupport
