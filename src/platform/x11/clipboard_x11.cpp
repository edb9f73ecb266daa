// Clipboard text over X11: each thread keeps its own connection and a hidden window that receives
// the selection owner's answers, so the read never touches the GUI thread's connection.
#include "platform/x11/clipboard_x11.h"
#include "platform/clipboard.h"
#include "platform/clipboard_text.h"
#include "platform/x11/clipboard_owner_x11.h"
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;       // 8-bit data
    std::vector<Atom> atoms; // 32-bit data (a TARGETS list, an INCR size)
};

class ClipboardConnection {
public:
    ClipboardConnection() {
        _display = x11::open_display(&_lost);
        if (!_display)
            throw ClipboardError("Cannot open the X display");
        const char* names[] = {"CLIPBOARD",
                               "UTF8_STRING",
                               "INCR",
                               "VELTO_CLIPBOARD",
                               "VELTO_TIMESTAMP",
                               "TARGETS",
                               x11::SECRET_HINT_TARGET,
                               x11::SECRET_HINT_TARGET_MIME};
        Atom* slots[] = {&_clipboard,          &_utf8_string, &_incr,        &_property,
                         &_timestamp_property, &_targets,     &_secret_hint, &_secret_hint_mime};
        constexpr int count = sizeof(names) / sizeof(names[0]);
        Atom atoms[count];
        XInternAtoms(_display, const_cast<char**>(names), count, False, atoms);
        for (int i = 0; i < count; ++i)
            *slots[i] = atoms[i];
        create_window();
        XSync(_display, False);
        x11::take_x_error();
    }

    ~ClipboardConnection() {
        if (!_lost)
            XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }

    ClipboardConnection(const ClipboardConnection&) = delete;
    ClipboardConnection& operator=(const ClipboardConnection&) = delete;

    bool lost() const { return _lost; }

    // The text, or nullopt when `skip_secret` and the owner marks its content as secret.
    std::optional<std::string> read(const ClipboardReadLimits& limits, bool skip_secret) {
        _answer = std::chrono::milliseconds(std::max(limits.answer_ms, 1));
        _total = std::chrono::milliseconds(std::max(limits.total_ms, 1));
        _read_deadline = Clock::now() + _total;
        _max_bytes = limits.max_bytes;
        try {
            return read_text(skip_secret);
        } catch (const ClipboardError&) {
            // An owner that goes on sending after we gave up must not write into the next read.
            if (!_lost)
                renew_window();
            throw;
        }
    }

    // Every target the owner offers, for putting back after a paste; see x11::save_clipboard.
    std::optional<std::vector<x11::OfferedTarget>> save(const ClipboardReadLimits& limits) {
        _answer = std::chrono::milliseconds(std::max(limits.answer_ms, 1));
        _total = std::chrono::milliseconds(std::max(limits.total_ms, 1));
        _read_deadline = Clock::now() + _total;
        drain_stale_replies();
        if (XGetSelectionOwner(_display, _clipboard) == None)
            return std::vector<x11::OfferedTarget>();
        std::vector<x11::OfferedTarget> saved;
        bool failed = false;
        try {
            const Time time = server_time();
            std::size_t left = limits.max_bytes;
            for (const Atom target : offered_targets(time)) {
                if (Clock::now() >= _read_deadline)
                    break;
                if (std::optional<x11::OfferedTarget> value = save_target(target, time, left)) {
                    left -= value->bytes.size();
                    saved.push_back(std::move(*value));
                }
            }
        } catch (const ClipboardError&) {
            if (_lost)
                throw;
            renew_window();
            failed = true;
        }
        if (saved.empty() && failed)
            return std::nullopt;
        return saved;
    }

private:
    // The owner's TARGETS without the ones that are requests rather than content; an owner that
    // does not list them is asked for text.
    std::vector<Atom> offered_targets(Time time) {
        Property list;
        _max_bytes = 1 << 20;
        if (!request(_targets, time, list) || list.format != 32)
            return {_utf8_string, XA_STRING};
        const char* names[] = {"TARGETS", "TIMESTAMP",        "MULTIPLE",       "SAVE_TARGETS",
                               "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
        constexpr int count = sizeof(names) / sizeof(names[0]);
        Atom skipped[count];
        XInternAtoms(_display, const_cast<char**>(names), count, False, skipped);
        std::vector<Atom> targets;
        for (const Atom target : list.atoms)
            if (target != None && std::find(skipped, skipped + count, target) == skipped + count &&
                std::find(targets.begin(), targets.end(), target) == targets.end())
                targets.push_back(target);
        return targets;
    }

    // One target's value within `left` bytes (and what one request to the X server can carry),
    // or nothing when the owner refuses it, sends too much or takes too long.
    std::optional<x11::OfferedTarget> save_target(Atom target, Time time, std::size_t left) {
        const long request_bytes =
            std::max(XExtendedMaxRequestSize(_display), XMaxRequestSize(_display)) * 4 - 1024;
        _max_bytes = std::min(left, static_cast<std::size_t>(std::max(request_bytes, 0L)));
        Property value;
        try {
            if (!request(target, time, value))
                return std::nullopt;
        } catch (const ClipboardError&) {
            if (_lost || Clock::now() >= _read_deadline)
                throw;
            renew_window(); // this target was too large or slow; the others may still come
            return std::nullopt;
        }
        x11::OfferedTarget saved{atom_name(target), atom_name(value.type), value.format, {}};
        if (value.format == 8) {
            saved.bytes = std::move(value.bytes);
        } else if (value.format == 32) {
            if (value.atoms.size() * sizeof(long) > _max_bytes)
                return std::nullopt;
            saved.bytes.assign(reinterpret_cast<const char*>(value.atoms.data()),
                               value.atoms.size() * sizeof(long));
        } else {
            return std::nullopt; // 16-bit data: no clipboard content uses it
        }
        return saved;
    }

    std::string atom_name(Atom atom) {
        char* name = atom == None ? nullptr : XGetAtomName(_display, atom);
        const std::string text = name ? name : "";
        if (name)
            XFree(name);
        x11::take_x_error();
        return text;
    }

    void create_window() {
        _window =
            XCreateSimpleWindow(_display, DefaultRootWindow(_display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(_display, _window, PropertyChangeMask);
    }

    void renew_window() {
        XDestroyWindow(_display, _window);
        create_window();
        XSync(_display, False);
        x11::take_x_error();
    }

    std::optional<std::string> read_text(bool skip_secret) {
        drain_stale_replies();
        if (XGetSelectionOwner(_display, _clipboard) == None)
            return std::string();
        const Time time = server_time();
        if (skip_secret && marked_secret(time))
            return std::nullopt;
        for (const Atom target : {_utf8_string, XA_STRING}) {
            Property reply;
            if (request(target, time, reply) &&
                (reply.type == _utf8_string || reply.type == XA_STRING))
                return reply.type == XA_STRING ? latin1_to_utf8(reply.bytes) : reply.bytes;
        }
        return std::string(); // the owner has no text (an image, files...)
    }

    // Asks for the owner's targets and, when it offers the secret hint, for the hint's value.
    // An owner that does not list its targets marks nothing.
    bool marked_secret(Time time) {
        Property targets;
        if (!request(_targets, time, targets) || targets.format != 32)
            return false;
        for (const Atom hint : {_secret_hint, _secret_hint_mime}) {
            if (std::find(targets.atoms.begin(), targets.atoms.end(), hint) == targets.atoms.end())
                continue;
            Property value;
            if (request(hint, time, value) && is_secret_hint_value(value.bytes))
                return true;
        }
        return false;
    }

    // Replies that arrive after a read gave up must not be taken for the next read's answer.
    void drain_stale_replies() {
        XDeleteProperty(_display, _window, _property);
        XSync(_display, False);
        while (XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
        }
        x11_check("prepare the clipboard read");
    }

    // A real server time stamp for the request: owners refuse CurrentTime-less stale requests,
    // and the answer echoes it, which tells it apart from a late answer to an earlier read.
    Time server_time() {
        XChangeProperty(_display, _window, _timestamp_property, XA_INTEGER, 32, PropModeAppend,
                        nullptr, 0);
        const XEvent event = wait_for([&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == _window &&
                   e.xproperty.atom == _timestamp_property;
        });
        return event.xproperty.time;
    }

    // Asks the owner for `target`; false when it refused (it has no such target).
    bool request(Atom target, Time time, Property& reply) {
        XConvertSelection(_display, _clipboard, target, _property, _window, time);
        const XEvent event = wait_for([&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == _window &&
                   e.xselection.selection == _clipboard &&
                   (e.xselection.time == time || e.xselection.time == CurrentTime);
        });
        if (event.xselection.property == None)
            return false;
        reply = read_property(0);
        if (reply.type == _incr)
            reply = read_incremental(reply);
        return true;
    }

    // INCR transfer: the owner writes the text in pieces, each after we deleted the previous
    // one, and ends with an empty piece. Bounded by the read's deadline and byte cap.
    Property read_incremental(const Property& announcement) {
        if (!announcement.atoms.empty() &&
            static_cast<unsigned long>(announcement.atoms.front()) > _max_bytes)
            throw_too_large();
        Property whole;
        while (true) {
            wait_for([&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == _window &&
                       e.xproperty.atom == _property && e.xproperty.state == PropertyNewValue;
            });
            Property piece = read_property(whole.bytes.size());
            if (piece.bytes.empty())
                return whole;
            whole.type = piece.type;
            whole.format = piece.format;
            whole.bytes += piece.bytes;
        }
    }

    // Reads and deletes our property; `received` bytes of the same transfer came before it.
    Property read_property(std::size_t received) {
        Property result;
        long offset = 0; // in 32-bit units
        const long chunk = 1 << 20;
        while (true) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long bytes_after = 0;
            unsigned char* data = nullptr;
            const int status =
                XGetWindowProperty(_display, _window, _property, offset, chunk, False,
                                   AnyPropertyType, &type, &format, &count, &bytes_after, &data);
            const std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
            if (status != Success || _lost) {
                x11::take_x_error();
                throw ClipboardError("Cannot read the clipboard data");
            }
            result.type = type;
            result.format = format;
            if (format == 8 && received + result.bytes.size() + count + bytes_after > _max_bytes)
                throw_too_large();
            if (format == 32 && (result.atoms.size() + count) * 4 + bytes_after > _max_bytes)
                throw_too_large();
            if (format == 8 && data)
                result.bytes.append(reinterpret_cast<const char*>(data), count);
            if (format == 32 && data) {
                const auto* items = reinterpret_cast<const long*>(data); // Xlib hands out longs
                result.atoms.insert(result.atoms.end(), items, items + count);
            }
            if (bytes_after == 0 || (format != 8 && format != 32))
                break;
            offset += format == 8 ? static_cast<long>(count / 4) : static_cast<long>(count);
        }
        XDeleteProperty(_display, _window, _property);
        return result;
    }

    [[noreturn]] void throw_too_large() const {
        throw ClipboardError("The clipboard text is larger than " +
                             std::to_string(_max_bytes >> 20) + " MiB");
    }

    // Waits for the event that `match` accepts, dropping the others; throws when the owner takes
    // longer than one answer time or the whole read runs out of time.
    template <class Match> XEvent wait_for(Match match) {
        const auto answer_deadline = Clock::now() + _answer;
        const auto deadline = std::min(answer_deadline, _read_deadline);
        while (true) {
            while (XPending(_display) > 0) {
                XEvent event;
                XNextEvent(_display, &event);
                if (match(event))
                    return event;
            }
            x11_check("read the clipboard");
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 && deadline == answer_deadline)
                throw ClipboardError("The clipboard owner did not answer within " +
                                     std::to_string(_answer.count()) + " ms");
            if (left.count() <= 0)
                throw ClipboardError("The clipboard owner did not finish sending within " +
                                     std::to_string(_total.count()) + " ms");
            pollfd fd{ConnectionNumber(_display), POLLIN, 0};
            const int ready = poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                throw ClipboardError("Cannot wait for the X server");
            if (ready > 0 && (fd.revents & (POLLHUP | POLLERR)))
                _lost = true;
        }
    }

    void x11_check(const char* what) {
        if (_lost)
            throw ClipboardError(std::string("Lost the X connection while trying to ") + what);
    }

    std::atomic<bool> _lost{false};
    Display* _display = nullptr;
    Window _window = None;
    Atom _clipboard = None;
    Atom _utf8_string = None;
    Atom _incr = None;
    Atom _property = None;
    Atom _timestamp_property = None;
    Atom _targets = None;
    Atom _secret_hint = None;
    Atom _secret_hint_mime = None;
    std::chrono::milliseconds _answer{1000};
    std::chrono::milliseconds _total{15000};
    Clock::time_point _read_deadline;
    std::size_t _max_bytes = 0;
};

// One connection per thread, opened on first use and closed when the thread ends.
thread_local std::unique_ptr<ClipboardConnection> thread_connection;

std::optional<std::string> read_on_this_thread(const ClipboardReadLimits& limits,
                                               bool skip_secret) {
    try {
        if (!thread_connection)
            thread_connection = std::make_unique<ClipboardConnection>();
        return thread_connection->read(limits, skip_secret);
    } catch (const ClipboardError&) {
        if (thread_connection && thread_connection->lost())
            thread_connection.reset(); // reconnect on the next read
        throw;
    }
}

} // namespace

std::optional<std::string> x11::read_clipboard(const ClipboardReadLimits& limits,
                                               bool skip_secret) {
    return read_on_this_thread(limits, skip_secret);
}

namespace x11 {

// On a connection of its own: the calling thread's one may hold a reader's state.
std::optional<std::vector<OfferedTarget>> save_clipboard(const ClipboardReadLimits& limits) {
    ClipboardConnection connection;
    return connection.save(limits);
}

} // namespace x11

} // namespace platform
