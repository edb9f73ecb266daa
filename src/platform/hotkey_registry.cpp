// Registrations of the keyboard hook and the matching rule, common to both backends.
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
std::map<std::uint32_t, int> held_keys; // physical key -> its name
bool paused = false;
bool resume_when_released = false; // unpaused while keys were held

std::mutex error_mutex;
std::string last_error;
std::function<void(const std::string&)> error_handler;

keys::KeySet held_names() {
    keys::KeySet names;
    for (const auto& [physical, key] : held_keys)
        names.set(static_cast<size_t>(key));
    return names;
}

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

void pause_hotkeys(bool pause) {
    const std::lock_guard lock(registry_mutex);
    resume_when_released = !pause && !held_keys.empty();
    paused = pause || resume_when_released;
}

std::string listener_error() {
    const std::lock_guard lock(error_mutex);
    return last_error;
}

void set_listener_error_handler(std::function<void(const std::string&)> handler) {
    const std::lock_guard lock(error_mutex);
    error_handler = std::move(handler);
}

namespace detail {

void dispatch_key(int key, bool pressed, std::uint32_t physical, bool repeat) {
    if (key < 0 || key >= keys::key_count)
        return;
    std::vector<std::function<void()>> to_run;
    {
        const std::lock_guard lock(registry_mutex);
        if (!pressed) {
            held_keys.erase(physical);
            if (resume_when_released && held_keys.empty())
                paused = resume_when_released = false;
            return;
        }
        if (held_keys.count(physical))
            return; // auto-repeat of a held key
        const bool name_held = held_names().test(static_cast<size_t>(key));
        held_keys.emplace(physical, key);
        if (repeat || name_held || paused)
            return; // the held names did not change, or nothing may fire
        const keys::KeySet names = held_names();
        for (const auto& [handle, registration] : registrations)
            if (registration.keys == names)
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
    held_keys.clear();
    if (resume_when_released)
        paused = resume_when_released = false;
}

void report_listener_error(const std::string& message, bool call_handler) {
    std::function<void(const std::string&)> handler;
    {
        const std::lock_guard lock(error_mutex);
        last_error = message;
        if (call_handler)
            handler = error_handler;
    }
    if (!handler)
        return;
    try {
        handler(message);
    } catch (...) {
        // The handler's failure must not end the listener thread.
    }
}

void clear_listener_error() {
    const std::lock_guard lock(error_mutex);
    last_error.clear();
}

} // namespace detail
} // namespace platform
