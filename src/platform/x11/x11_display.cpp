#include "platform/x11/x11_display.h"

#include <mutex>

#include <X11/Xlibint.h> // last: it defines min and max as macros

namespace platform::x11 {
namespace {

thread_local int last_x_error = 0;

// Xlib's default handler prints the error and ends the process. Errors are reported on the
// thread that reads the reply, which is the thread that owns the connection.
int record_x_error(Display*, XErrorEvent* event) {
    last_x_error = event->error_code;
    return 0;
}

// Xlib's default handler for a broken connection ends the process itself. This one returns,
// so Xlib goes on to the connection's exit handler: exit() for connections opened elsewhere,
// mark_connection_lost for ours.
int ignore_io_error(Display*) {
    return 0;
}

// Called by Xlib instead of exit() when one of our connections breaks.
void mark_connection_lost(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

} // namespace

Display* open_display(std::atomic<bool>* lost) {
    static std::once_flag handler_installed;
    std::call_once(handler_installed, [] {
        XSetErrorHandler(record_x_error);
        XSetIOErrorHandler(ignore_io_error);
    });
    Display* display = XOpenDisplay(nullptr);
    if (display)
        XSetIOErrorExitHandler(display, mark_connection_lost, lost);
    return display;
}

unsigned long resource_mask(Display* display) {
    return display->resource_mask;
}

int take_x_error() {
    const int code = last_x_error;
    last_x_error = 0;
    return code;
}

} // namespace platform::x11
