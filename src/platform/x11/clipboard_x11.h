#pragma once
// The X11 clipboard reader and change monitor. Internal to the Linux backends: the functions of
// platform/clipboard.h use them when no Wayland data-control protocol is at hand.

#include "platform/clipboard.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// The CLIPBOARD selection's text; nullopt when `skip_secret` and the owner marks it secret.
std::optional<std::string> read_clipboard(const ClipboardReadLimits& limits, bool skip_secret);

// XFixes notification of new CLIPBOARD owners, as ClipboardMonitor describes.
class SelectionMonitor {
public:
    SelectionMonitor();
    ~SelectionMonitor();
    SelectionMonitor(const SelectionMonitor&) = delete;
    SelectionMonitor& operator=(const SelectionMonitor&) = delete;

    bool active() const;
    bool wait_for_change(int timeout_ms);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace platform::x11
