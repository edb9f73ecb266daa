// Clipboard change notification over X11: the XFixes extension reports every new owner of the
// CLIPBOARD selection (and its loss when the owner's window or connection goes away) as an event
// on a connection of the monitor's own.
#include "platform/clipboard.h"
#include "platform/x11/clipboard_x11.h"
#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cerrno>
#include <poll.h>

namespace platform::x11 {

struct SelectionMonitor::Impl {
    std::atomic<bool> lost{false};
    Display* display = nullptr;
    int event_base = 0;
    bool active = false;

    Impl() {
        display = x11::open_display(&lost);
        if (!display)
            return;
        int error_base = 0;
        if (!XFixesQueryExtension(display, &event_base, &error_base))
            return;
        XFixesSelectSelectionInput(
            display, DefaultRootWindow(display), XInternAtom(display, "CLIPBOARD", False),
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                XFixesSelectionClientCloseNotifyMask);
        XSync(display, False);
        active = !lost && x11::take_x_error() == 0;
    }

    ~Impl() {
        if (display)
            XCloseDisplay(display);
    }

    // Takes every queued event; true when one of them told of a new owner.
    bool drain() {
        bool changed = false;
        while (!lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            changed = changed || event.type == event_base + XFixesSelectionNotify;
        }
        return changed;
    }

    bool wait_for_change(int timeout_ms) {
        if (!active)
            return false;
        bool changed = drain();
        if (!changed && !lost) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            const int ready = poll(&fd, 1, timeout_ms);
            if (ready < 0 && errno != EINTR)
                lost = true;
            if (ready > 0 && (fd.revents & (POLLHUP | POLLERR)))
                lost = true;
            changed = drain();
        }
        if (lost) {
            active = false;
            throw ClipboardError("Lost the X connection that tells of clipboard changes");
        }
        return changed;
    }
};

SelectionMonitor::SelectionMonitor() : _impl(std::make_unique<Impl>()) {}
SelectionMonitor::~SelectionMonitor() = default;

bool SelectionMonitor::active() const {
    return _impl->active;
}

bool SelectionMonitor::wait_for_change(int timeout_ms) {
    return _impl->wait_for_change(timeout_ms);
}

} // namespace platform::x11
