// Pasting into another program's window on X11: the active window through the window manager's
// _NET_ACTIVE_WINDOW (or the X focus without one), known by its id, _NET_WM_PID and WM_CLASS;
// the paste through this process's own clipboard owner, which also tells when the window's
// program has fetched the text.
#include "platform/window_paste.h"

#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "platform/wayland/native_keys.h"
#include "platform/x11/clipboard_owner_x11.h"
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace platform {
namespace {

// How long the window may take to ask for the pasted text; after that it counts as not taken.
constexpr auto PASTE_WAIT = std::chrono::milliseconds(2000);
// What is saved of the clipboard before a paste, to be put back after it.
constexpr ClipboardReadLimits SAVE_LIMITS{500, 2000, 64u << 20};
// How long activation waits for the window manager before setting the focus itself.
constexpr int WINDOW_MANAGER_WAIT_MS = 300;

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr open() {
    static std::atomic<bool> lost{false}; // a short-lived connection: a loss shows as errors
    return DisplayPtr(x11::open_display(&lost), XCloseDisplay);
}

// The window manager's active window (None for none), or nothing without a window manager that
// tells.
std::optional<Window> window_manager_said(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::optional<Window> active;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &rest, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    x11::take_x_error();
    return active;
}

Window window_manager_active(Display* display) {
    return window_manager_said(display).value_or(None);
}

Window focus_window(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == PointerRoot ? None : focus;
}

bool exists(Display* display, Window window) {
    XWindowAttributes attributes{};
    const bool found = XGetWindowAttributes(display, window, &attributes) != 0;
    return x11::take_x_error() == 0 && found && attributes.map_state == IsViewable;
}

// The focus may sit on a child of the window (a toolkit's inner window).
bool has_focus(Display* display, Window window) {
    if (window_manager_active(display) == window)
        return true;
    Window current = focus_window(display);
    while (current != None && current != DefaultRootWindow(display)) {
        if (current == window)
            return true;
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) {
            x11::take_x_error();
            return false;
        }
        if (children)
            XFree(children);
        current = parent;
    }
    return false;
}

bool wait_for_focus(Display* display, Window window, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!has_focus(display, window)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Asks the window manager to activate the window, as a pager would.
void request_activation(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, which window managers always obey
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display, window);
    XSync(display, False);
    x11::take_x_error();
}

std::int64_t process_id(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::int64_t pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &rest, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        pid = static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    x11::take_x_error();
    return pid;
}

std::string class_name(Display* display, Window window) {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(display, window, &hint)) {
        name = std::string(hint.res_name ? hint.res_name : "") + '\n' +
               (hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    x11::take_x_error();
    return name;
}

WindowRef describe(Display* display, Window window) {
    if (window == None)
        return {};
    return {window, process_id(display, window), class_name(display, window)};
}

// The window is there, shown, and still the one of the program it belonged to.
bool same_window(Display* display, const WindowRef& window) {
    const auto id = static_cast<Window>(window.id);
    return id != None && exists(display, id) && describe(display, id) == window;
}

// The clipboard as it is now, or nothing when it cannot be read (it is then left as the paste
// leaves it).
std::optional<std::vector<x11::OfferedTarget>> clipboard_before() {
    try {
        return x11::save_clipboard(SAVE_LIMITS);
    } catch (const ClipboardError&) {
        return std::nullopt;
    }
}

void put_back(std::optional<std::vector<x11::OfferedTarget>> previous) {
    if (!previous)
        return;
    if (previous->empty())
        x11::release_own_clipboard();
    else
        x11::own_clipboard(std::move(*previous));
}

bool wayland_session() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name;
}

// The X11 window with the focus, or None. Under a Wayland compositor its window manager says None
// while a native window is active (the X focus then rests on a window of its own); a window no
// longer shown does not count, nor does the root window.
Window x11_active(Display* display) {
    const std::optional<Window> said = window_manager_said(display);
    Window window = said ? *said : None;
    if (!said || (window == None && !wayland_session()))
        window = focus_window(display);
    if (window == DefaultRootWindow(display) || (window != None && !exists(display, window)))
        window = None;
    x11::take_x_error();
    return window;
}

// A native window has the focus once no X11 window has it and the X focus has been taken from
// them all (wlroots' X11 bridge sets it to PointerRoot then); the X server's own fallback to the
// root window when the popup goes comes before the compositor has moved the focus.
bool native_has_focus(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return (focus == None || focus == PointerRoot) && x11_active(display) == None;
}

bool wait_for_native_focus(Display* display, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!native_has_focus(display)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

WindowRef active_window() {
    const DisplayPtr display = open();
    if (!display)
        return {};
    const Window window = x11_active(display.get());
    if (window == None && wayland_session())
        return WindowRef{NATIVE_WINDOW, 0, {}};
    return describe(display.get(), window);
}

bool window_exists(const WindowRef& window) {
    if (window.id == NATIVE_WINDOW)
        return wayland_session();
    const DisplayPtr display = open();
    return display && same_window(display.get(), window);
}

bool activate_window(const WindowRef& target, int timeout_ms) {
    const DisplayPtr display = open();
    if (display && target.id == NATIVE_WINDOW)
        return wayland_session() && wait_for_native_focus(display.get(), timeout_ms);
    const auto window = static_cast<Window>(target.id);
    if (!display || !same_window(display.get(), target))
        return false;
    if (has_focus(display.get(), window))
        return true;
    request_activation(display.get(), window);
    if (wait_for_focus(display.get(), window, std::min(timeout_ms, WINDOW_MANAGER_WAIT_MS)))
        return true;
    // No window manager, or one that declined: set the focus directly.
    XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
    XSync(display.get(), False);
    if (x11::take_x_error() != 0)
        return false;
    return wait_for_focus(display.get(), window, timeout_ms);
}

PasteOutcome paste_into_window(const WindowRef& window, const std::string& text) {
    if (window.id == NATIVE_WINDOW) {
        if (!wayland::can_send_native_keys()) {
            write_clipboard_text(text);
            return PasteOutcome::left_on_clipboard;
        }
        if (!activate_window(window)) {
            write_clipboard_text(text);
            return PasteOutcome::window_gone;
        }
        return wayland::paste_into_native_window(text);
    }
    if (!activate_window(window)) {
        x11::own_clipboard_text(text, false);
        return PasteOutcome::window_gone;
    }
    std::optional<std::vector<x11::OfferedTarget>> previous = clipboard_before();
    const auto watch = std::make_shared<x11::ReadWatch>(static_cast<unsigned long>(window.id));
    x11::own_clipboard_text(text, true, watch);
    try {
        // Reads before the key (a history tool, the window's own toolkit looking at the new
        // owner) are no paste.
        watch->arm();
        send_chord("ctrl+v");
    } catch (...) {
        put_back(std::move(previous));
        throw;
    }
    const auto deadline = std::chrono::steady_clock::now() + PASTE_WAIT;
    while (!watch->taken() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!watch->taken()) {
        x11::own_clipboard_text(text, false);
        return PasteOutcome::not_taken;
    }
    put_back(std::move(previous));
    return PasteOutcome::pasted;
}

} // namespace platform
