// Clipboard text over X11: each thread keeps its own connection and a hidden window that receives
// the selection owner's answers, so the read never touches the GUI thread's connection.
#include "platform/clipboard.h"
#include "platform/x11/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string latin1_to_utf8(const std::string& latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

struct Property {
    Atom type = None;
    std::string bytes; // 8-bit data only
};

class ClipboardConnection {
public:
    ClipboardConnection() {
        _display = x11::open_display(&_lost);
        if (!_display)
            throw ClipboardError("Cannot open the X display");
        _window =
            XCreateSimpleWindow(_display, DefaultRootWindow(_display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(_display, _window, PropertyChangeMask);
        char* names[] = {const_cast<char*>("CLIPBOARD"), const_cast<char*>("UTF8_STRING"),
                         const_cast<char*>("INCR"), const_cast<char*>("VELTO_CLIPBOARD"),
                         const_cast<char*>("VELTO_TIMESTAMP")};
        Atom atoms[5];
        XInternAtoms(_display, names, 5, False, atoms);
        _clipboard = atoms[0];
        _utf8_string = atoms[1];
        _incr = atoms[2];
        _property = atoms[3];
        _timestamp_property = atoms[4];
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

    std::string read_text(int timeout_ms) {
        _timeout = std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 1);
        drain_stale_replies();
        if (XGetSelectionOwner(_display, _clipboard) == None)
            return {};
        const Time time = server_time();
        for (const Atom target : {_utf8_string, XA_STRING}) {
            Property reply;
            if (request(target, time, reply))
                return reply.type == XA_STRING ? latin1_to_utf8(reply.bytes) : reply.bytes;
        }
        return {}; // the owner has no text (an image, files...)
    }

private:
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

    // Asks the owner for `target`; true with the text when it delivered one of the text types.
    bool request(Atom target, Time time, Property& reply) {
        XConvertSelection(_display, _clipboard, target, _property, _window, time);
        const XEvent event = wait_for([&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == _window &&
                   e.xselection.selection == _clipboard &&
                   (e.xselection.time == time || e.xselection.time == CurrentTime);
        });
        if (event.xselection.property == None)
            return false; // refused: the owner has no such target
        reply = read_property(true);
        if (reply.type == _incr)
            reply = read_incremental();
        return reply.type == _utf8_string || reply.type == XA_STRING;
    }

    // INCR transfer: the owner writes the text in pieces, each after we deleted the previous
    // one, and ends with an empty piece. The deadline applies to each piece.
    Property read_incremental() {
        Property whole;
        while (true) {
            wait_for([&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == _window &&
                       e.xproperty.atom == _property && e.xproperty.state == PropertyNewValue;
            });
            Property piece = read_property(true);
            if (piece.bytes.empty())
                return whole;
            whole.type = piece.type;
            whole.bytes += piece.bytes;
        }
    }

    Property read_property(bool remove) {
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
            if (status != Success || _lost) {
                if (data)
                    XFree(data);
                x11::take_x_error();
                throw ClipboardError("Cannot read the clipboard data");
            }
            result.type = type;
            if (format == 8 && data)
                result.bytes.append(reinterpret_cast<const char*>(data), count);
            if (data)
                XFree(data);
            if (bytes_after == 0 || format != 8)
                break;
            offset += static_cast<long>(count / 4);
        }
        if (remove)
            XDeleteProperty(_display, _window, _property);
        return result;
    }

    // Waits for the event that `match` accepts, dropping the others; throws after the deadline.
    template <class Match> XEvent wait_for(Match match) {
        const auto deadline = Clock::now() + _timeout;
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
            if (left.count() <= 0)
                throw ClipboardError("The clipboard owner did not answer within " +
                                     std::to_string(_timeout.count()) + " ms");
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
    std::chrono::milliseconds _timeout{1000};
};

// One connection per thread, opened on first use and closed when the thread ends.
thread_local std::unique_ptr<ClipboardConnection> thread_connection;

} // namespace

std::string read_clipboard_text(int timeout_ms) {
    try {
        if (!thread_connection)
            thread_connection = std::make_unique<ClipboardConnection>();
        return thread_connection->read_text(timeout_ms);
    } catch (const ClipboardError&) {
        if (thread_connection && thread_connection->lost())
            thread_connection.reset(); // reconnect on the next read
        throw;
    }
}

} // namespace platform
