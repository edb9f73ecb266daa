// Picks the clipboard of a Linux session. Under a Wayland compositor that offers a data-control
// protocol the program, itself an X11 client of Xwayland, goes to the compositor directly: only
// then does it learn of copies made in native windows while one of them has the focus. Elsewhere
// (an X11 session, GNOME's compositor) the X server's clipboard is the whole session's.
#include "platform/clipboard.h"
#include "platform/wayland/data_control.h"
#include "platform/x11/clipboard_owner_x11.h"
#include "platform/x11/clipboard_x11.h"

#include <variant>

namespace platform {
namespace {

void own_text(const std::string& text, bool excluded) {
    if (wayland::DataControl* wayland = wayland::session_data_control())
        wayland->write_text(text, excluded);
    else
        x11::own_clipboard_text(text, excluded);
}

} // namespace

std::string read_clipboard_text(const ClipboardReadLimits& limits) {
    if (wayland::DataControl* wayland = wayland::session_data_control())
        return wayland->read_text(limits, false).value_or(std::string());
    return x11::read_clipboard(limits, false).value_or(std::string());
}

std::optional<std::string> read_clipboard_text_unless_secret(const ClipboardReadLimits& limits) {
    if (wayland::DataControl* wayland = wayland::session_data_control())
        return wayland->read_text(limits, true);
    return x11::read_clipboard(limits, true);
}

void write_clipboard_text_excluded(const std::string& text) {
    own_text(text, true);
}

void write_clipboard_text(const std::string& text) {
    own_text(text, false);
}

bool own_writes_through_platform() {
    return wayland::session_data_control_if_ready() != nullptr;
}

// The Wayland monitor counts the compositor's new selections; the X11 one waits for XFixes.
struct ClipboardMonitor::Impl {
    struct Wayland {
        wayland::DataControl* connection;
        std::uint64_t seen;
    };
    std::variant<Wayland, x11::SelectionMonitor> source;

    static std::variant<Wayland, x11::SelectionMonitor> pick() {
        if (wayland::DataControl* connection = wayland::session_data_control()) {
            try {
                return Wayland{connection, connection->selection_count()};
            } catch (const ClipboardError&) {
                // lost meanwhile: X11 it is
            }
        }
        return std::variant<Wayland, x11::SelectionMonitor>(std::in_place_index<1>);
    }

    Impl() : source(pick()) {}
};

ClipboardMonitor::ClipboardMonitor() : _impl(std::make_unique<Impl>()) {}
ClipboardMonitor::~ClipboardMonitor() = default;

bool ClipboardMonitor::active() const {
    if (const auto* wayland = std::get_if<Impl::Wayland>(&_impl->source))
        return !wayland->connection->lost();
    return std::get<x11::SelectionMonitor>(_impl->source).active();
}

bool ClipboardMonitor::wait_for_change(int timeout_ms) {
    if (auto* wayland = std::get_if<Impl::Wayland>(&_impl->source)) {
        const std::uint64_t count =
            wayland->connection->wait_for_selection(wayland->seen, timeout_ms);
        const bool changed = count != wayland->seen;
        wayland->seen = count;
        return changed;
    }
    return std::get<x11::SelectionMonitor>(_impl->source).wait_for_change(timeout_ms);
}

} // namespace platform
