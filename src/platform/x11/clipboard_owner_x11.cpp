// This process's clipboard owners over X11: a hidden window on a connection of its own owns the
// CLIPBOARD selection and offers a list of targets (text, with the password-manager hint that
// history tools skip, or what another owner offered before a paste). A thread serves the
// requests until another program takes the clipboard.
#include "platform/x11/clipboard_owner_x11.h"
#include "platform/clipboard.h"
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

class Owner {
public:
    // Takes the clipboard on the owner's thread; throws ClipboardError when that fails.
    Owner(std::vector<x11::OfferedTarget> targets, std::shared_ptr<x11::ReadWatch> watch)
        : _offer(std::move(targets)), _watch(std::move(watch)) {
        std::promise<std::string> started;
        std::future<std::string> outcome = started.get_future();
        _thread = std::thread([this, promise = std::move(started)]() mutable {
            serve(promise);
            _finished = true;
        });
        // The X server answers within a round trip; the wait only guards against a stuck one.
        const std::string error =
            outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready
                ? outcome.get()
                : "The X server did not let this program take the clipboard";
        if (!error.empty()) {
            _stop = true;
            _thread.join();
            throw ClipboardError(error);
        }
    }

    ~Owner() {
        _stop = true;
        _thread.join();
    }

    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    bool finished() const { return _finished; }

private:
    void serve(std::promise<std::string>& started) {
        std::atomic<bool> lost{false};
        _display = x11::open_display(&lost);
        if (!_display) {
            started.set_value("Cannot open the X display");
            return;
        }
        const std::string error = take_clipboard();
        started.set_value(error);
        if (error.empty())
            answer_until_replaced(lost);
        if (!lost)
            XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }

    // Empty on success, else what went wrong.
    std::string take_clipboard() {
        const long max_request_bytes =
            std::max(XExtendedMaxRequestSize(_display), XMaxRequestSize(_display)) * 4;
        for (const x11::OfferedTarget& offered : _offer)
            if (static_cast<long>(offered.bytes.size()) > max_request_bytes - 1024)
                return "The text is too large to put on the clipboard";
        const char* names[] = {"CLIPBOARD",
                               "TARGETS",
                               "TIMESTAMP",
                               "VELTO_TIMESTAMP",
                               x11::SECRET_HINT_TARGET,
                               x11::SECRET_HINT_TARGET_MIME};
        Atom* slots[] = {&_clipboard, &_targets, &_timestamp, &_stamp, &_hint, &_hint_mime};
        constexpr int count = sizeof(names) / sizeof(names[0]);
        Atom atoms[count];
        XInternAtoms(_display, const_cast<char**>(names), count, False, atoms);
        for (int i = 0; i < count; ++i)
            *slots[i] = atoms[i];
        for (const x11::OfferedTarget& offered : _offer)
            _atoms.push_back({XInternAtom(_display, offered.target.c_str(), False),
                              XInternAtom(_display, offered.type.c_str(), False)});
        // The server's resource mask is the same for every client: the rest names the client.
        _client_mask = ~x11::resource_mask(_display);
        _window =
            XCreateSimpleWindow(_display, DefaultRootWindow(_display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(_display, _window, PropertyChangeMask);
        // Owners take the selection with a real time stamp, which a zero-length append yields.
        XChangeProperty(_display, _window, _stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(_display, _window, PropertyChangeMask, &event);
        _owned_since = event.xproperty.time;
        XSetSelectionOwner(_display, _clipboard, _window, _owned_since);
        const bool owner = XGetSelectionOwner(_display, _clipboard) == _window;
        x11::take_x_error();
        return owner ? std::string() : "Another program kept the clipboard";
    }

    void answer_until_replaced(const std::atomic<bool>& lost) {
        while (!_stop && !lost) {
            while (XPending(_display) > 0) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == SelectionClear && event.xselectionclear.window == _window)
                    return; // another program took the clipboard
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
            }
            pollfd fd{ConnectionNumber(_display), POLLIN, 0};
            poll(&fd, 1, 50); // also looks at the stop flag now and then
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        // Old clients name no property; the answer then goes to the target's name.
        const Atom property = request.property == None ? request.target : request.property;
        const bool in_time = request.time == CurrentTime || request.time >= _owned_since;
        const bool served = in_time && store(request.requestor, property, request.target);
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = served ? property : None;
        XSendEvent(_display, request.requestor, False, 0, &reply);
        XFlush(_display);
        x11::take_x_error(); // a requestor that went away meanwhile is its own business
        const bool content = request.target != _targets && request.target != _timestamp &&
                             request.target != _hint && request.target != _hint_mime;
        if (served && content && _watch)
            _watch->note(request.requestor, _client_mask);
    }

    // Writes the value of `target` to the requestor's property; false for an unknown target.
    bool store(Window requestor, Atom property, Atom target) {
        if (target == _targets) {
            std::vector<long> list{static_cast<long>(_targets), static_cast<long>(_timestamp)};
            for (const auto& [offered, type] : _atoms)
                list.push_back(static_cast<long>(offered));
            XChangeProperty(_display, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            return true;
        }
        if (target == _timestamp) {
            const long time = static_cast<long>(_owned_since);
            XChangeProperty(_display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        for (std::size_t i = 0; i < _atoms.size(); ++i) {
            if (_atoms[i].first != target)
                continue;
            const x11::OfferedTarget& offered = _offer[i];
            const int items = static_cast<int>(
                offered.format == 32 ? offered.bytes.size() / sizeof(long) : offered.bytes.size());
            XChangeProperty(_display, requestor, property, _atoms[i].second, offered.format,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.bytes.data()), items);
            return true;
        }
        return false;
    }

    const std::vector<x11::OfferedTarget> _offer;
    const std::shared_ptr<x11::ReadWatch> _watch;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _finished{false};
    std::thread _thread;
    // Used on the owner's thread only.
    Display* _display = nullptr;
    Window _window = None;
    Time _owned_since = CurrentTime;
    unsigned long _client_mask = 0;
    std::vector<std::pair<Atom, Atom>> _atoms; // target and type of each offered target
    Atom _clipboard = None;
    Atom _targets = None;
    Atom _timestamp = None;
    Atom _stamp = None;
    Atom _hint = None;
    Atom _hint_mime = None;
};

// The owners this process made; those that lost the clipboard are joined at the next write, the
// rest are stopped and joined when the process ends.
struct Owners {
    std::mutex mutex;
    std::vector<std::unique_ptr<Owner>> list;
};

Owners& owners() {
    static Owners instance;
    return instance;
}

} // namespace

namespace x11 {

void own_clipboard(std::vector<OfferedTarget> targets, std::shared_ptr<ReadWatch> watch) {
    Owners& all = owners();
    const std::lock_guard<std::mutex> lock(all.mutex);
    std::erase_if(all.list, [](const auto& owner) { return owner->finished(); });
    all.list.push_back(std::make_unique<Owner>(std::move(targets), std::move(watch)));
}

void own_clipboard_text(const std::string& text, bool excluded, std::shared_ptr<ReadWatch> watch) {
    std::vector<OfferedTarget> targets{{"UTF8_STRING", "UTF8_STRING", 8, text}};
    if (excluded)
        for (const char* hint : {SECRET_HINT_TARGET, SECRET_HINT_TARGET_MIME})
            targets.push_back({hint, hint, 8, SECRET_HINT_VALUE});
    own_clipboard(std::move(targets), std::move(watch));
}

// An owner's window goes with it, and the X server then clears the selection.
void release_own_clipboard() {
    Owners& all = owners();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.list.clear();
}

} // namespace x11

} // namespace platform
