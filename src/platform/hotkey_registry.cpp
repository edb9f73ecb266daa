// Registrations of the keyboard hook, common to both backends.
#include "platform/hook_dispatch.h"
#include "platform/key_names.h"
#include "platform/keyboard_hook.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Registration {
    keys::KeySet keys;
    std::function<void()> callback;
};

std::mutex registry_mutex;
std::map<HotkeyHandle, Registration> registrations;
HotkeyHandle next_handle = 1;
keys::KeySet held_keys;

} // namespace

HotkeyHandle add_hotkey(const std::string& combo, std::function<void()> callback,
                        HotkeyOptions /*options: keys are never swallowed*/) {
    if (!callback)
        throw HookError("No callback for key combination '" + combo + "'");
    keys::KeySet set;
    for (const int key : keys::parse_combo(combo))
        set.set(static_cast<size_t>(key));
    const std::lock_guard lock(registry_mutex);
    const HotkeyHandle handle = next_handle++;
    registrations.emplace(handle, Registration{set, std::move(callback)});
    return handle;
}

void remove_hotkey(HotkeyHandle handle) {
    const std::lock_guard lock(registry_mutex);
    if (registrations.erase(handle) == 0)
        throw HookError("Unknown hotkey handle " + std::to_string(handle));
}

namespace detail {

void dispatch_key(int key, bool pressed) {
    if (key < 0 || key >= keys::key_count)
        return;
    const auto bit = static_cast<size_t>(key);
    std::vector<std::function<void()>> to_run;
    {
        const std::lock_guard lock(registry_mutex);
        if (!pressed) {
            held_keys.reset(bit);
            return;
        }
        if (held_keys.test(bit))
            return; // auto-repeat of a held key
        held_keys.set(bit);
        for (const auto& [handle, registration] : registrations)
            if (registration.keys == held_keys)
                to_run.push_back(registration.callback);
    }
    // Outside the lock, so a callback may add or remove registrations.
    for (const auto& callback : to_run) {
        try {
            callback();
        } catch (...) {
            // A failing callback must not end the listener thread.
        }
    }
}

void forget_held_keys() {
    const std::lock_guard lock(registry_mutex);
    held_keys.reset();
}

} // namespace detail
} // namespace platform
