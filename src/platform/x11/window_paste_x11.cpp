// Pasting into another program's window on X11: the active window through the window manager's
// _NET_ACTIVE_WINDOW (or the X focus without one), the paste through this process's own
// clipboard owner, which also tells when the window has fetched the text.
#include "platform/window_paste.h"

#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "platform/x11/clipboard_owner_x11.h"
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace platform {
namespace {

// How long the window may take to ask for the pasted text before the old text goes back.
constexpr auto PASTE_WAIT = std::chrono::milliseconds(2000);
// How long activation waits for the window manager before setting the focus itself.
constexpr int WINDOW_MANAGER_WAIT_MS = 300;

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr open() {
    static std::atomic<bool> lost{false}; // a short-lived connection: a loss shows as errors
    return DisplayPtr(x11::open_display(&lost), XCloseDisplay);
}

Window window_manager_active(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &rest, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    x11::take_x_error();
    return active;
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

struct ClipboardBefore {
    std::string text;
    bool secret = false; // goes back with the hint, so history tools keep skipping it
};

// The clipboard's text now, or nothing when it cannot be read (the clipboard is then left as the
// paste leaves it).
std::optional<ClipboardBefore> clipboard_before() {
    try {
        if (std::optional<std::string> text = read_clipboard_text_unless_secret())
            return ClipboardBefore{std::move(*text), false};
        return ClipboardBefore{read_clipboard_text(ClipboardReadLimits{}), true};
    } catch (const ClipboardError&) {
        return std::nullopt;
    }
}

void put_back(const std::optional<ClipboardBefore>& previous) {
    if (!previous)
        return;
    if (previous->text.empty())
        x11::release_own_clipboard();
    else
        x11::own_clipboard_text(previous->text, previous->secret);
}

} // namespace

WindowId active_window() {
    const DisplayPtr display = open();
    if (!display)
        return 0;
    Window window = window_manager_active(display.get());
    if (window == None)
        window = focus_window(display.get());
    x11::take_x_error();
    return window;
}

bool window_exists(WindowId window) {
    const DisplayPtr display = open();
    return display && window != 0 && exists(display.get(), static_cast<Window>(window));
}

bool activate_window(WindowId id, int timeout_ms) {
    const DisplayPtr display = open();
    const auto window = static_cast<Window>(id);
    if (!display || window == None || !exists(display.get(), window))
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

PasteOutcome paste_into_window(WindowId window, const std::string& text) {
    if (!activate_window(window)) {
        x11::own_clipboard_text(text, false);
        return PasteOutcome::window_gone;
    }
    const std::optional<ClipboardBefore> previous = clipboard_before();
    const std::uint64_t served = x11::served_text_requests();
    x11::own_clipboard_text(text, true);
    send_chord("ctrl+v");
    // The text is in the window's hands once our owner has answered its request.
    const auto deadline = std::chrono::steady_clock::now() + PASTE_WAIT;
    while (x11::served_text_requests() == served && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    put_back(previous);
    return PasteOutcome::pasted;
}

} // namespace platform
