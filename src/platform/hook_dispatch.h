#pragma once
// What the keyboard hook backends share: registrations, the held keys and the matching rule.
// Internal to the OS layer.

namespace platform::detail {

// Called on the listener thread for every press or release of a key with a name (keys::*).
// A press that makes the held keys equal to a registered combination runs that registration's
// callback, once: auto-repeated presses of a held key do not count again.
void dispatch_key(int key, bool pressed);

// Forgets which keys are held (the listener starts or stops and may have missed releases).
void forget_held_keys();

} // namespace platform::detail
