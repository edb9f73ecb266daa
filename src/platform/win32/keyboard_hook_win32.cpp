// Keyboard hook on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) on its own thread with a
// message loop. The hook procedure only posts the key to that loop and passes the key on; the
// callbacks run from the loop afterwards. They must stay short (the program's only posts to the GUI
// thread): while one runs, the thread cannot serve the hook and typing waits for it.
#include "platform/hook_dispatch.h"
#include "platform/key_names.h"
#include "platform/keyboard_hook.h"
#include "platform/win32/win32_text.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// wParam: key id; lParam: the virtual key shifted left by one, its lowest bit 1 for a press.
constexpr UINT key_message = WM_APP + 1;

// The keys the hook saw go down and not yet up, by virtual key (left and right apart). Touched
// only by the listener thread.
std::vector<DWORD> hook_held;

// The key id of a virtual key, or -1. Left, right and generic modifier codes count alike; the
// Enter key of the keypad (an extended key) has no name.
int key_of_virtual_key(DWORD code, bool extended) {
    switch (code) {
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
        return keys::ctrl;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
        return keys::shift;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
        return keys::alt;
    case VK_LWIN:
    case VK_RWIN:
        return keys::win;
    case VK_SPACE:
        return keys::space;
    case VK_RETURN:
        return extended ? -1 : keys::enter;
    default:
        break;
    }
    if (code >= 'A' && code <= 'Z')
        return keys::letter_a + static_cast<int>(code - 'A');
    if (code >= '0' && code <= '9')
        return keys::digit_0 + static_cast<int>(code - '0');
    if (code >= VK_F1 && code <= VK_F12)
        return keys::function_1 + static_cast<int>(code - VK_F1);
    return -1;
}

WORD virtual_key_of(int key) {
    switch (key) {
    case keys::ctrl:
        return VK_CONTROL;
    case keys::shift:
        return VK_SHIFT;
    case keys::alt:
        return VK_MENU;
    case keys::win:
        return VK_LWIN;
    case keys::space:
        return VK_SPACE;
    case keys::enter:
        return VK_RETURN;
    default:
        break;
    }
    if (key >= keys::letter_a && key < keys::digit_0)
        return static_cast<WORD>('A' + key - keys::letter_a);
    if (key >= keys::digit_0 && key < keys::function_1)
        return static_cast<WORD>('0' + key - keys::digit_0);
    return static_cast<WORD>(VK_F1 + key - keys::function_1);
}

void post_key(int key, DWORD virtual_key, bool pressed) {
    PostThreadMessageW(GetCurrentThreadId(), key_message, static_cast<WPARAM>(key),
                       static_cast<LPARAM>((virtual_key << 1) | (pressed ? 1 : 0)));
}

// Keys released while another desktop had the input (Win+L, Ctrl+Alt+Del, a UAC prompt) never
// reach the hook: before a press counts, the keys the system reports as up are released.
void release_keys_now_up(DWORD pressed_key) {
    for (auto it = hook_held.begin(); it != hook_held.end();) {
        if (*it != pressed_key && !(GetAsyncKeyState(static_cast<int>(*it)) & 0x8000)) {
            post_key(key_of_virtual_key(*it, false), *it, false);
            it = hook_held.erase(it);
        } else {
            ++it;
        }
    }
}

LRESULT CALLBACK on_low_level_key(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const int key = key_of_virtual_key(info->vkCode, (info->flags & LLKHF_EXTENDED) != 0);
        if (key >= 0) {
            const bool pressed = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            const auto held = std::find(hook_held.begin(), hook_held.end(), info->vkCode);
            if (pressed) {
                release_keys_now_up(info->vkCode);
                if (held == hook_held.end())
                    hook_held.push_back(info->vkCode);
            } else if (held != hook_held.end()) {
                hook_held.erase(held);
            }
            post_key(key, info->vkCode, pressed);
        }
    }
    return CallNextHookEx(nullptr, code, message, data); // never swallow the key
}

struct Listener {
    std::thread thread;
    std::mutex state_mutex;
    std::condition_variable state_changed;
    DWORD thread_id = 0;
    bool hooked = false;
    bool ended = false;
    DWORD error = 0;
};

std::mutex listener_mutex; // start and stop
std::unique_ptr<Listener> listener;

void run_listener(Listener* self) {
    MSG message;
    hook_held.clear();
    // Creates this thread's message queue before anyone posts to it.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, on_low_level_key, GetModuleHandleW(nullptr), 0);
    {
        const std::lock_guard lock(self->state_mutex);
        self->thread_id = GetCurrentThreadId();
        self->hooked = hook != nullptr;
        self->error = hook ? 0 : GetLastError();
        self->ended = hook == nullptr;
        self->state_changed.notify_all();
    }
    if (!hook)
        return;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == key_message && message.hwnd == nullptr) {
            const auto bits = static_cast<std::uint32_t>(message.lParam);
            detail::dispatch_key(static_cast<int>(message.wParam), (bits & 1) != 0, bits >> 1);
        } else {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    UnhookWindowsHookEx(hook);
    const std::lock_guard lock(self->state_mutex);
    self->ended = true;
    self->state_changed.notify_all();
}

bool listener_alive() {
    if (!listener)
        return false;
    const std::lock_guard lock(listener->state_mutex);
    return listener->hooked && !listener->ended;
}

// Ends the message loop and waits for the thread; the caller holds listener_mutex.
void shut_down_listener() {
    if (!listener)
        return;
    {
        const std::lock_guard lock(listener->state_mutex);
        if (!listener->ended)
            PostThreadMessageW(listener->thread_id, WM_QUIT, 0, 0);
    }
    if (listener->thread.get_id() == std::this_thread::get_id()) {
        // Asked from a hotkey callback: the thread cannot join itself; it ends once the
        // callback returns.
        listener->thread.detach();
        (void)listener.release();
        return;
    }
    if (listener->thread.joinable())
        listener->thread.join();
    listener.reset();
    detail::forget_held_keys();
}

// A listener still running when the process ends is stopped first: destroying its thread while it
// runs would end the process.
struct StopListenerAtExit {
    ~StopListenerAtExit() {
        const std::lock_guard lock(listener_mutex);
        shut_down_listener();
    }
} stop_listener_at_exit;

INPUT key_input(WORD virtual_key, bool release) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
    if (virtual_key == VK_RCONTROL || virtual_key == VK_RMENU || virtual_key == VK_LWIN ||
        virtual_key == VK_RWIN)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return input;
}

} // namespace

bool is_listener_running() {
    const std::lock_guard lock(listener_mutex);
    return listener_alive();
}

void start_listener() {
    const std::lock_guard lock(listener_mutex);
    if (listener_alive())
        return;
    shut_down_listener();

    detail::forget_held_keys();
    auto fresh = std::make_unique<Listener>();
    Listener* self = fresh.get();
    self->thread = std::thread(run_listener, self);
    listener = std::move(fresh);

    std::unique_lock state(self->state_mutex);
    self->state_changed.wait(state, [&] { return self->hooked || self->ended; });
    const bool started = self->hooked && !self->ended;
    const DWORD error = self->error;
    state.unlock();
    if (!started) {
        shut_down_listener();
        const std::string message =
            "Cannot install the keyboard hook: " + win32::system_message(error);
        detail::report_listener_error(message, false);
        throw HookError(message);
    }
    detail::clear_listener_error();
}

bool wait_for_listener(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(listener_mutex);
    if (!listener)
        return false;
    std::unique_lock state(listener->state_mutex);
    listener->state_changed.wait_for(state, timeout,
                                     [] { return listener->hooked || listener->ended; });
    return listener->hooked && !listener->ended;
}

std::optional<std::string> physical_key_name(std::uint32_t) {
    return std::nullopt;
}

void stop_listener() {
    const std::lock_guard lock(listener_mutex);
    shut_down_listener();
}

void send_chord(const std::string& combo) {
    const std::vector<int> chord = keys::parse_combo(combo);
    std::vector<INPUT> inputs;
    // Modifiers the user still holds would turn ctrl+c into, say, ctrl+shift+c.
    for (const WORD held :
         {VK_LCONTROL, VK_RCONTROL, VK_LSHIFT, VK_RSHIFT, VK_LMENU, VK_RMENU, VK_LWIN, VK_RWIN})
        if (GetAsyncKeyState(held) & 0x8000)
            inputs.push_back(key_input(held, true));
    for (const int key : chord)
        inputs.push_back(key_input(virtual_key_of(key), false));
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        inputs.push_back(key_input(virtual_key_of(*it), true));
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size())
        throw HookError("Cannot send '" + combo + "': " + win32::system_message(GetLastError()));
}

} // namespace platform
