#pragma once
// Global keyboard hook: watches every key without swallowing any, fires callbacks for registered
// combinations, and sends synthetic key chords to the focused window.
//
// Key names: "ctrl", "shift", "alt", "win", "space", "enter", "a".."z", "0".."9", "f1".."f12".
// Left and right modifiers count alike; keypad Enter has no name. A combination string joins
// lower-case names with "+", e.g. "ctrl+shift+space".
//
// A key is named after the physical key, whatever the layout and the modifiers held: on X11 a key
// is a letter or digit when any group of the keyboard map gives it that Latin letter or digit
// ("ru,us": the key of "ф" is "a"; AZERTY: the key of "&" is "1"), and a modifier key by its
// unshifted symbol (Shift+Alt is "shift+alt", never Meta). The names follow changes of the
// keyboard map while the listener runs. Left and right keys are held apart: releasing one Ctrl
// keeps Ctrl held while the other is down. Windows: a key whose release the hook never saw (it
// went to another desktop) counts as released once the system reports it up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

class HookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using HotkeyHandle = std::uint64_t;

struct HotkeyOptions {
    // Keys are never swallowed by this hook; the flag exists so callers can state it.
    bool suppress = false;
};

// Registers `combo`. `callback` runs on the hook's own thread on the key press that completes the
// combination while all its keys are held. Throws HookError for an empty combination or a name
// outside the vocabulary. Does not start the listener.
HotkeyHandle add_hotkey(const std::string& combo, std::function<void()> callback,
                        HotkeyOptions options = {});

// Removes a registration. Throws HookError for an unknown handle.
void remove_hotkey(HotkeyHandle handle);

// Whether the listener runs: true from a successful start_listener (also while it is still
// waiting for the OS to begin delivering keys) until stop_listener or a failure.
bool is_listener_running();

// Starts the listener thread (no-op when it runs) and returns without waiting for the OS to begin
// delivering keys, so it may be called on the GUI thread. Throws HookError for what it can tell
// at once (no X display, no RECORD extension). A failure found later, such as key delivery not
// beginning within 5 s, ends the listener: it is then kept for listener_error() and handed to the
// error handler, and is_listener_running() turns false. Keys pressed before delivery begins are
// not seen. (Windows waits only for the hook to be installed, which is immediate.)
void start_listener();

// Blocks until the started listener delivers keys (true) or has failed, stopped or not begun
// within `timeout` (false). For callers that may block, such as tests; never the GUI thread.
bool wait_for_listener(std::chrono::milliseconds timeout);

// Stops the listener thread and waits for it (no-op when it does not run).
void stop_listener();

// Why the listener last failed to start or stopped on its own ("" after a successful start).
std::string listener_error();

// `handler` is called on the listener's thread with the message when the listener fails after
// start_listener returned; it should only post the message elsewhere. Replaces the previous one;
// an empty function removes it.
void set_listener_error_handler(std::function<void(const std::string&)> handler);

// While paused the listener keeps track of the held keys but runs no callback, e.g. while the user
// records a new combination (pressing the current one must not fire it). Resuming takes effect
// once every key held at that moment is released, so the keys that ended a recording do not fire
// either. Not counted: the last call wins.
void pause_hotkeys(bool paused);

// The name the listener gives the physical key of a native key event ("" for a key without a
// name), or nothing when this OS layer cannot tell and the caller should name the key itself.
// X11: `scan_code` is the X key code; Windows: nothing (its virtual keys already name the
// physical key).
std::optional<std::string> physical_key_name(std::uint32_t scan_code);

// Presses and releases `combo` (e.g. "ctrl+c") in the focused window, releasing first any
// modifier the user still holds. Throws HookError on failure.
void send_chord(const std::string& combo);

} // namespace platform
