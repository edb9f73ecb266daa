// Keyboard hook over X11: the RECORD extension copies every key event of the server to a
// listener thread without taking it from the focused window. Two connections: the data
// connection blocks in XRecordEnableContext on the listener thread; the control connection
// creates and disables the recording context from the caller's thread.
#include "platform/hook_dispatch.h"
#include "platform/key_names.h"
#include "platform/keyboard_hook.h"
#include "platform/x11/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// The key id of a key symbol, or -1. Left and right modifiers count alike; keypad Enter is a
// different key symbol and so has no name.
int key_of_keysym(KeySym sym) {
    switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
        return keys::ctrl;
    case XK_Shift_L:
    case XK_Shift_R:
        return keys::shift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return keys::alt;
    case XK_Super_L:
    case XK_Super_R:
        return keys::win;
    case XK_space:
        return keys::space;
    case XK_Return:
        return keys::enter;
    default:
        break;
    }
    if (sym >= XK_a && sym <= XK_z)
        return keys::letter_a + static_cast<int>(sym - XK_a);
    if (sym >= XK_0 && sym <= XK_9)
        return keys::digit_0 + static_cast<int>(sym - XK_0);
    if (sym >= XK_F1 && sym <= XK_F12)
        return keys::function_1 + static_cast<int>(sym - XK_F1);
    return -1;
}

// The key symbol used to press a key id.
KeySym keysym_of_key(int key) {
    switch (key) {
    case keys::ctrl:
        return XK_Control_L;
    case keys::shift:
        return XK_Shift_L;
    case keys::alt:
        return XK_Alt_L;
    case keys::win:
        return XK_Super_L;
    case keys::space:
        return XK_space;
    case keys::enter:
        return XK_Return;
    default:
        break;
    }
    if (key >= keys::letter_a && key < keys::digit_0)
        return XK_a + static_cast<KeySym>(key - keys::letter_a);
    if (key >= keys::digit_0 && key < keys::function_1)
        return XK_0 + static_cast<KeySym>(key - keys::digit_0);
    return XK_F1 + static_cast<KeySym>(key - keys::function_1);
}

using KeyTable = std::array<int, 256>; // key code -> key id or -1

// Names the key codes after their unshifted symbol in the first group.
KeyTable build_key_table(Display* display) {
    KeyTable table;
    table.fill(-1);
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    for (int code = min_code; code <= max_code && code < 256; ++code)
        table[static_cast<size_t>(code)] =
            key_of_keysym(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
    return table;
}

struct Listener {
    std::atomic<bool> control_lost{false};
    std::atomic<bool> data_lost{false};
    Display* control = nullptr;
    Display* data = nullptr;
    XRecordContext context = 0;
    KeyTable key_table{};
    std::thread thread;

    std::mutex state_mutex;
    std::condition_variable state_changed;
    bool recording = false; // the server started sending data
    bool ended = false;     // the listener thread left XRecordEnableContext

    ~Listener() {
        if (context && !control_lost)
            XRecordFreeContext(control, context);
        if (data)
            XCloseDisplay(data);
        if (control)
            XCloseDisplay(control);
    }
};

std::mutex listener_mutex; // start and stop
std::unique_ptr<Listener> listener;

void on_recorded(XPointer closure, XRecordInterceptData* record) {
    auto* self = reinterpret_cast<Listener*>(closure);
    if (record->category == XRecordStartOfData) {
        const std::lock_guard lock(self->state_mutex);
        self->recording = true;
        self->state_changed.notify_all();
    } else if (record->category == XRecordFromServer && record->data) {
        const int type = record->data[0] & 0x7F;
        const int code = record->data[1];
        if (type == KeyPress || type == KeyRelease) {
            const int key = self->key_table[static_cast<size_t>(code)];
            if (key >= 0)
                detail::dispatch_key(key, type == KeyPress);
        }
    }
    XRecordFreeData(record);
}

void run_listener(Listener* self) {
    XRecordEnableContext(self->data, self->context, on_recorded, reinterpret_cast<XPointer>(self));
    const std::lock_guard lock(self->state_mutex);
    self->ended = true;
    self->state_changed.notify_all();
}

bool listener_alive() {
    if (!listener)
        return false;
    const std::lock_guard lock(listener->state_mutex);
    return listener->recording && !listener->ended;
}

// Stops the recording and waits for the thread; the caller holds listener_mutex.
void shut_down_listener() {
    if (!listener)
        return;
    if (!listener->control_lost) {
        XRecordDisableContext(listener->control, listener->context);
        XSync(listener->control, False);
    }
    if (listener->thread.get_id() == std::this_thread::get_id()) {
        // Asked from a hotkey callback: the thread cannot join itself. It ends once the
        // callback returns; its connections are left open for it until the process ends.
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
// runs would end the process, and closing its connection under it would hang.
struct StopListenerAtExit {
    ~StopListenerAtExit() {
        const std::lock_guard lock(listener_mutex);
        shut_down_listener();
    }
} stop_listener_at_exit;

} // namespace

bool is_listener_running() {
    const std::lock_guard lock(listener_mutex);
    return listener_alive();
}

void start_listener() {
    const std::lock_guard lock(listener_mutex);
    if (listener_alive())
        return;
    shut_down_listener(); // a listener whose connection broke

    auto fresh = std::make_unique<Listener>();
    fresh->control = x11::open_display(&fresh->control_lost);
    fresh->data = x11::open_display(&fresh->data_lost);
    if (!fresh->control || !fresh->data)
        throw HookError("Cannot open the X display");
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(fresh->control, &major, &minor))
        throw HookError("The X server has no RECORD extension");
    fresh->key_table = build_key_table(fresh->control);

    XRecordRange* range = XRecordAllocRange();
    if (!range)
        throw HookError("Out of memory for the key recording");
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    fresh->context = XRecordCreateContext(fresh->control, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(fresh->control, False);
    if (!fresh->context || x11::take_x_error() != 0)
        throw HookError("Cannot create the key recording context");

    detail::forget_held_keys();
    Listener* self = fresh.get();
    self->thread = std::thread(run_listener, self);
    listener = std::move(fresh);

    std::unique_lock state(self->state_mutex);
    const bool settled = self->state_changed.wait_for(
        state, std::chrono::seconds(5), [&] { return self->recording || self->ended; });
    const bool started = settled && self->recording && !self->ended;
    state.unlock();
    if (!started) {
        shut_down_listener();
        throw HookError("The key recording did not start");
    }
}

void stop_listener() {
    const std::lock_guard lock(listener_mutex);
    shut_down_listener();
}

void send_chord(const std::string& combo) {
    const std::vector<int> chord = keys::parse_combo(combo);
    std::atomic<bool> lost{false};
    Display* display = x11::open_display(&lost);
    if (!display)
        throw HookError("Cannot open the X display");
    const std::unique_ptr<Display, int (*)(Display*)> closer(display, XCloseDisplay);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        throw HookError("The X server has no XTEST extension");

    std::vector<KeyCode> codes;
    for (const int key : chord) {
        const KeyCode code = XKeysymToKeycode(display, keysym_of_key(key));
        if (code == 0)
            throw HookError("No key code for '" + keys::key_name(key) + "'");
        codes.push_back(code);
    }

    // Modifiers the user still holds would turn ctrl+c into, say, ctrl+shift+c.
    const KeyTable table = build_key_table(display);
    char held[32] = {};
    XQueryKeymap(display, held);
    for (int code = 8; code < 256; ++code) {
        const bool down = (held[code / 8] >> (code % 8)) & 1;
        if (down && keys::is_modifier(table[static_cast<size_t>(code)]))
            XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
    }
    for (const KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    if (lost)
        throw HookError("Lost the X connection while sending '" + combo + "'");
}

} // namespace platform
