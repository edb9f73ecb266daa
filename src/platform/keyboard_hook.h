#pragma once
// Global keyboard hook: watches every key without swallowing any, fires callbacks for registered
// combinations, and sends synthetic key chords to the focused window.
//
// Key names: "ctrl", "shift", "alt", "win", "space", "enter", "a".."z", "0".."9", "f1".."f12".
// Left and right modifiers count alike; keypad Enter has no name. A combination string joins
// lower-case names with "+", e.g. "ctrl+shift+space".

#include <cstdint>
#include <functional>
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

// Whether the listener thread runs.
bool is_listener_running();

// Starts the listener thread (no-op when it runs). Throws HookError when it cannot start.
void start_listener();

// Stops the listener thread and waits for it (no-op when it does not run).
void stop_listener();

// Presses and releases `combo` (e.g. "ctrl+c") in the focused window, releasing first any
// modifier the user still holds. Throws HookError on failure.
void send_chord(const std::string& combo);

} // namespace platform
