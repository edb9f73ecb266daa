// Keyboard hook over X11: the RECORD extension copies every key event of the server to a
// listener thread without taking it from the focused window. The listener thread owns two
// connections and waits on both with poll(): the data connection receives the recorded key events
// (XRecordEnableContextAsync); the control connection watches the keyboard map, so the key names
// follow layout changes, and ends the recording with XRecordDisableContext. A pipe wakes the
// thread when it is asked to stop.
#include "platform/hook_dispatch.h"
#include "platform/key_names.h"
#include "platform/keyboard_hook.h"
#include "platform/wayland/native_keys.h"
#include "platform/window_paste.h"
#include "platform/x11/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// Key delivery must begin within this time after the start.
constexpr auto start_deadline = std::chrono::seconds(5);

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
    if (sym >= XK_A && sym <= XK_Z)
        return keys::letter_a + static_cast<int>(sym - XK_A);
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

// The key id of a key code in the keyboard map, or -1: the first symbol with a name on the
// unshifted level of any group, then on the shifted level. So a Cyrillic layout's letter key is
// named by the Latin letter of another group, an AZERTY digit key by its shifted digit, and the
// Alt key by Alt_L rather than the Meta_L that Shift gives it.
int key_of_keycode(XkbDescPtr map, int code) {
    if (code < map->min_key_code || code > map->max_key_code)
        return -1;
    const auto keycode = static_cast<KeyCode>(code);
    const int groups = XkbKeyNumGroups(map, keycode);
    for (int level = 0; level < 2; ++level)
        for (int group = 0; group < groups; ++group) {
            if (level >= XkbKeyGroupWidth(map, keycode, group))
                continue;
            const int key = key_of_keysym(XkbKeySymEntry(map, keycode, level, group));
            if (key >= 0)
                return key;
        }
    return -1;
}

using KeyTable = std::array<int, 256>; // key code -> key id or -1

// Reads the current keyboard map from the server and names every key code.
KeyTable build_key_table(Display* display) {
    KeyTable table;
    table.fill(-1);
    XkbDescPtr map = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!map)
        return table;
    for (int code = 0; code < 256; ++code)
        table[static_cast<size_t>(code)] = key_of_keycode(map, code);
    XkbFreeKeyboard(map, 0, True);
    return table;
}

struct Listener {
    std::atomic<bool> control_lost{false};
    std::atomic<bool> data_lost{false};
    Display* control = nullptr;
    Display* data = nullptr;
    XRecordContext context = 0;
    int xkb_event_base = -1;
    std::array<int, 2> wake{-1, -1}; // pipe: written to ask the thread to stop
    std::thread thread;

    // Only the listener thread touches these once it runs.
    KeyTable key_table{};
    int last_release_code = -1; // the previous event, when it was a release
    Time last_release_time = 0;
    bool data_ended = false;

    std::atomic<bool> stop_requested{false};
    std::mutex state_mutex;
    std::condition_variable state_changed;
    bool recording = false; // the server started sending data
    bool ended = false;     // the listener thread finished

    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (context && !control_lost)
            XRecordFreeContext(control, context);
        if (data)
            XCloseDisplay(data);
        if (control)
            XCloseDisplay(control);
        for (const int fd : wake)
            if (fd >= 0)
                close(fd);
    }

    void set_state(bool started, bool finished) {
        const std::lock_guard lock(state_mutex);
        recording = recording || started;
        ended = ended || finished;
        state_changed.notify_all();
    }
};

std::mutex listener_mutex; // start and stop
std::unique_ptr<Listener> listener;

// Rebuilds the key table when the keyboard map changed (setxkbmap, a new keyboard). Read before
// every key event, so a key pressed after a change is named by the new map.
void follow_keyboard_map(Listener* self) {
    bool changed = false;
    while (!self->control_lost && XPending(self->control) > 0) {
        XEvent event;
        XNextEvent(self->control, &event);
        changed = changed || event.type == MappingNotify || event.type == self->xkb_event_base;
    }
    if (changed && !self->control_lost)
        self->key_table = build_key_table(self->control);
}

Time event_time(const XRecordInterceptData* record) {
    const auto* event = reinterpret_cast<const xEvent*>(record->data);
    Time time = event->u.keyButtonPointer.time;
    if (record->client_swapped)
        time = ((time & 0xFF) << 24) | ((time & 0xFF00) << 8) | ((time >> 8) & 0xFF00) |
               ((time >> 24) & 0xFF);
    return time;
}

void on_key_event(Listener* self, const XRecordInterceptData* record) {
    const int type = record->data[0] & 0x7F;
    if (type != KeyPress && type != KeyRelease)
        return;
    follow_keyboard_map(self);
    const int code = record->data[1];
    const Time time = event_time(record);
    // The server sends a held key's auto-repeat as a release and a press of that key at once.
    const bool repeat =
        type == KeyPress && code == self->last_release_code && time - self->last_release_time <= 1;
    self->last_release_code = type == KeyRelease ? code : -1;
    self->last_release_time = time;
    const int key = self->key_table[static_cast<size_t>(code)];
    if (key >= 0)
        detail::dispatch_key(key, type == KeyPress, static_cast<std::uint32_t>(code), repeat);
}

void on_recorded(XPointer closure, XRecordInterceptData* record) {
    auto* self = reinterpret_cast<Listener*>(closure);
    if (record->category == XRecordStartOfData)
        self->set_state(true, false);
    else if (record->category == XRecordEndOfData)
        self->data_ended = true;
    else if (record->category == XRecordFromServer && record->data)
        on_key_event(self, record);
    XRecordFreeData(record);
}

void disable_recording(Listener* self) {
    if (self->control_lost)
        return;
    XRecordDisableContext(self->control, self->context);
    XSync(self->control, False);
}

// Waits until the data or control connection has input or the wake pipe was written to (or a
// quarter second passed, for the start deadline).
void wait_for_input(Listener* self) {
    std::array<pollfd, 3> fds{{{ConnectionNumber(self->data), POLLIN, 0},
                               {ConnectionNumber(self->control), POLLIN, 0},
                               {self->wake[0], POLLIN, 0}}};
    poll(fds.data(), fds.size(), 250);
    if (fds[2].revents & POLLIN) {
        char drained[16];
        while (read(self->wake[0], drained, sizeof drained) > 0) {
        }
    }
}

// The listener thread: processes recorded key events until asked to stop or the connection
// breaks. Returns why it ended on its own, or "" when it was asked to stop.
std::string listen(Listener* self) {
    if (!XRecordEnableContextAsync(self->data, self->context, on_recorded,
                                   reinterpret_cast<XPointer>(self)))
        return "Cannot enable the key recording";
    XFlush(self->data);
    const auto deadline = std::chrono::steady_clock::now() + start_deadline;
    bool disabled = false;
    while (!self->data_ended) {
        if (self->data_lost || self->control_lost)
            return "Lost the connection to the X server";
        bool started = false;
        {
            const std::lock_guard lock(self->state_mutex);
            started = self->recording;
        }
        const bool late = !started && std::chrono::steady_clock::now() > deadline;
        if (late || (started && self->stop_requested && !disabled)) {
            disable_recording(self);
            disabled = true;
            if (late)
                return "The key recording did not start";
        }
        wait_for_input(self);
        XRecordProcessReplies(self->data);
        follow_keyboard_map(self);
    }
    return self->stop_requested ? "" : "The key recording ended";
}

void run_listener(Listener* self) {
    const std::string failure = listen(self);
    self->set_state(false, true);
    if (!failure.empty() && !self->stop_requested)
        detail::report_listener_error(failure);
}

bool listener_alive() {
    if (!listener)
        return false;
    const std::lock_guard lock(listener->state_mutex);
    return !listener->ended;
}

// Asks the thread to stop and waits for it; the caller holds listener_mutex.
void shut_down_listener() {
    if (!listener)
        return;
    listener->stop_requested = true;
    if (write(listener->wake[1], "x", 1) < 0) {
        // The pipe is full: a wake-up is pending anyway.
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
    if (!listener->data_ended && listener->data && !listener->data_lost)
        (void)listener.release(); // closing a connection that still records would hang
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

// Opens the connections, checks the extensions and creates the recording context.
std::unique_ptr<Listener> prepare_listener() {
    auto fresh = std::make_unique<Listener>();
    fresh->control = x11::open_display(&fresh->control_lost);
    fresh->data = x11::open_display(&fresh->data_lost);
    if (!fresh->control || !fresh->data)
        throw HookError("Cannot open the X display");
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(fresh->control, &major, &minor))
        throw HookError("The X server has no RECORD extension");
    int opcode = 0;
    int error_base = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(fresh->control, &opcode, &fresh->xkb_event_base, &error_base, &major,
                           &minor))
        throw HookError("The X server has no XKEYBOARD extension");
    const unsigned long map_events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(fresh->control, XkbUseCoreKbd, map_events, map_events);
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

    if (pipe2(fresh->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw HookError("Cannot create the listener's wake-up pipe");
    return fresh;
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
    shut_down_listener(); // a listener that failed
    try {
        auto fresh = prepare_listener();
        detail::clear_listener_error();
        detail::forget_held_keys();
        fresh->thread = std::thread(run_listener, fresh.get());
        listener = std::move(fresh);
    } catch (const HookError& error) {
        detail::report_listener_error(error.what(), false);
        throw;
    }
}

bool wait_for_listener(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(listener_mutex);
    if (!listener)
        return false;
    std::unique_lock state(listener->state_mutex);
    listener->state_changed.wait_for(state, timeout,
                                     [] { return listener->recording || listener->ended; });
    return listener->recording && !listener->ended;
}

std::optional<std::string> physical_key_name(std::uint32_t scan_code) {
    if (scan_code == 0 || scan_code > 255)
        return std::nullopt;
    std::atomic<bool> lost{false};
    Display* display = x11::open_display(&lost);
    if (!display)
        return std::nullopt;
    XkbDescPtr map = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    std::optional<std::string> name;
    if (map) {
        const int key = key_of_keycode(map, static_cast<int>(scan_code));
        name = key >= 0 ? keys::key_name(key) : std::string();
        XkbFreeKeyboard(map, 0, True);
    }
    XCloseDisplay(display);
    return name;
}

void stop_listener() {
    const std::lock_guard lock(listener_mutex);
    shut_down_listener();
}

void send_chord(const std::string& combo) {
    const std::vector<int> chord = keys::parse_combo(combo);
    // XTest reaches X11 windows only; a native window of a Wayland session gets the chord through
    // the compositor's virtual keyboard where it has one.
    if (active_window().id == NATIVE_WINDOW) {
        try {
            if (wayland::send_native_chord(combo))
                return;
        } catch (const std::exception& e) {
            throw HookError(std::string("Cannot send '") + combo + "': " + e.what());
        }
    }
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
