#pragma once
// Keys for native windows of a Wayland session, through the compositor's virtual keyboard
// (zwp_virtual_keyboard_manager_v1, offered by the wlroots compositors): XTest reaches X11
// windows only. Pastes into them. Internal to the Linux backends.

#include "platform/window_paste.h"

#include <string>

namespace platform::wayland {

// Whether chords can be sent to native windows here.
bool can_send_native_keys();

// Sends `combo` ("ctrl+v") to the focused native window. False when the compositor offers no
// virtual keyboard or the combination has a key without a code here. Throws ClipboardError when
// the connection fails.
bool send_native_chord(const std::string& combo);

// Pastes `text` into the focused native window as paste_into_window does, through the Wayland
// clipboard and Ctrl+V on the virtual keyboard: what the clipboard held goes back once a reader
// has taken the whole text and had a moment to use it. Call it once the window has the focus.
PasteOutcome paste_into_native_window(const std::string& text);

} // namespace platform::wayland
