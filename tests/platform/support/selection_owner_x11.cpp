/*
 * Runs the tests' own CLIPBOARD owner. The constructor opens a separate display connection,
 * creates a 1x1 window, interns the atoms, takes ownership and starts a thread that serves
 * requests until the destructor stops it. Each SelectionRequest is logged under a mutex and handed
 * to store(), which writes the requestor's property; a SelectionNotify then names that property,
 * or None on refusal. The trickle target starts an INCR transfer, and every deletion of that
 * property by the requestor brings another piece. After construction only the serving thread uses
 * the display, until the destructor has joined it.
 */
#include "support/selection_owner_x11.h"

// The program's own way of opening a connection: X errors (a requestor whose window is gone by
// the time the owner answers) are recorded instead of ending the process.
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <poll.h>
#include <stdexcept>

namespace testsupport {

struct SelectionOwner::Impl {
    Targets targets;
    Trickle trickle;
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = None;
    Atom targets_atom = None;
    Atom utf8 = None;
    Atom incr = None;
    // The INCR transfer under way: a new piece whenever the requestor deleted the last one.
    Window trickle_requestor = 0;
    Atom trickle_property = None;
    std::atomic<bool> lost{false};
    // Set by the destructor; serve() checks it between polls and between events.
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<std::string> requested;
    std::thread thread;

    // With only_if_exists False, the atom is created when it does not exist yet.
    Atom atom(const std::string& name) const { return XInternAtom(display, name.c_str(), False); }

    void serve() {
        while (!stop) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request waits when no events arrive.
            poll(&fd, 1, 20);
            while (!stop && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
                else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
                         event.xproperty.window == trickle_requestor &&
                         event.xproperty.atom == trickle_property)
                    send_piece();
            }
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        char* name = XGetAtomName(display, request.target);
        // XGetAtomName can return null; the target is then recorded as an empty string.
        const std::string target = name ? name : "";
        XFree(name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Logged before answering, so refused targets appear in requested() too.
            requested.push_back(target);
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // A property of None tells the requestor that the conversion was refused.
        reply.xselection.property = store(request, target) ? request.property : None;
        XSendEvent(display, request.requestor, False, 0, &reply);
        XFlush(display);
    }

    bool store(const XSelectionRequestEvent& request, const std::string& target) {
        if (request.target == targets_atom) {
            // Format 32 data goes to Xlib as an array of long, whatever the size of long.
            std::vector<long> list{static_cast<long>(targets_atom)};
            for (const auto& offered : targets)
                list.push_back(static_cast<long>(atom(offered.first)));
            // Listed only when a trickle target is configured.
            if (!trickle.target.empty())
                list.push_back(static_cast<long>(atom(trickle.target)));
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            return true;
        }
        if (!trickle.target.empty() && target == trickle.target) {
            trickle_requestor = request.requestor;
            trickle_property = request.property;
            // Without this mask the requestor's property deletions would never reach this
            // connection.
            XSelectInput(display, request.requestor, PropertyChangeMask);
            // An INCR property carries a lower bound of the total size; 0 here, since the transfer
            // has no end.
            const long lower_bound = 0;
            XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&lower_bound), 1);
            return true;
        }
        const auto found = std::find_if(targets.begin(), targets.end(), [&](const auto& offered) {
            return offered.first == target;
        });
        // An unknown target is refused.
        if (found == targets.end())
            return false;
        XChangeProperty(display, request.requestor, request.property, request.target, 8,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(found->second.data()),
                        static_cast<int>(found->second.size()));
        return true;
    }

    void send_piece() {
        // The sleep runs on the serving thread, so every other request waits behind it too.
        std::this_thread::sleep_for(trickle.delay);
        const std::string piece(trickle.piece_bytes, 'x');
        XChangeProperty(display, trickle_requestor, trickle_property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()),
                        static_cast<int>(piece.size()));
        XFlush(display);
    }
};

SelectionOwner::SelectionOwner(Targets targets, Trickle trickle) : _impl(new Impl) {
    _impl->targets = std::move(targets);
    _impl->trickle = std::move(trickle);
    _impl->display = platform::x11::open_display(&_impl->lost);
    if (!_impl->display) {
        // The constructor is throwing, so the destructor will not run; the Impl is freed here.
        delete _impl;
        throw std::runtime_error("Cannot open the X display");
    }
    Display* display = _impl->display;
    _impl->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    _impl->clipboard = _impl->atom("CLIPBOARD");
    _impl->targets_atom = _impl->atom("TARGETS");
    _impl->utf8 = _impl->atom("UTF8_STRING");
    _impl->incr = _impl->atom("INCR");
    XSetSelectionOwner(display, _impl->clipboard, _impl->window, CurrentTime);
    // Syncs so that ownership is in place before the constructor returns and a test makes its
    // first request.
    XSync(display, False);
    // Started last, once every field the thread reads has been set.
    _impl->thread = std::thread([this] { _impl->serve(); });
}

SelectionOwner::~SelectionOwner() {
    // The thread is stopped and joined before the window and display it uses are destroyed.
    _impl->stop = true;
    _impl->thread.join();
    XDestroyWindow(_impl->display, _impl->window);
    XCloseDisplay(_impl->display);
    delete _impl;
}

std::vector<std::string> SelectionOwner::requested() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // Returns a copy taken under the lock, since the serving thread keeps appending.
    return _impl->requested;
}

bool SelectionOwner::was_asked_for(const std::string& target) const {
    const auto all = requested();
    return std::find(all.begin(), all.end(), target) != all.end();
}

} // namespace testsupport
