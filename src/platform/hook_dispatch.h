#pragma once
// What the keyboard hook backends share: registrations, the held keys and the matching rule.
// Internal to the OS layer.

#include <cstdint>
#include <string>

namespace platform::detail {

// Called on the listener thread for every press or release of a key with a name (keys::*).
// `physical` tells apart keys with the same name (left and right Ctrl): a name stays held while
// any of its keys is. A press that makes the held names equal to a registered combination runs
// that registration's callback, once: a press of a key already held (auto-repeat) or a second
// key with a name already held does not count again. A `repeat` press marks the key held again
// without counting (the X server sends a held key's auto-repeat as a release and a press).
void dispatch_key(int key, bool pressed, std::uint32_t physical, bool repeat = false);

// Forgets which keys are held (the listener starts or stops and may have missed releases).
void forget_held_keys();

// The listener failed: remembers `message` for listener_error() and, for a failure after
// start_listener returned (on the listener thread), tells the error handler.
void report_listener_error(const std::string& message, bool call_handler = true);

// Clears the remembered listener failure (a new start).
void clear_listener_error();

} // namespace platform::detail
