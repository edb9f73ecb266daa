#pragma once
// This process's own clipboard owners on X11, and what they need: a copy of another owner's
// offer to put back, and a watch that tells which program fetched the content. Internal to the
// X11 backend.

#include "platform/clipboard.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// One target an owner offers, with its value as the owner hands it out.
struct OfferedTarget {
    std::string target; // atom names
    std::string type;
    int format = 8;    // 8 or 32; 32-bit items are kept as the longs Xlib uses
    std::string bytes; // the property's data
};

// Tells whether the program that made `window` fetched the content (anything but the list of
// targets, the time stamp and the secret hint) since arm(). X11 ids carry their client's bits,
// so every window of that connection counts, also a toolkit's hidden requestor window.
class ReadWatch {
public:
    explicit ReadWatch(unsigned long window) : _window(window) {}
    void arm() { _armed = true; }
    bool taken() const { return _taken; }
    // Called by the owner after it answered `requestor`; `client_mask` clears the resource bits.
    void note(unsigned long requestor, unsigned long client_mask) {
        if (_armed && (requestor & client_mask) == (_window & client_mask))
            _taken = true;
    }

private:
    const unsigned long _window;
    std::atomic<bool> _armed{false};
    std::atomic<bool> _taken{false};
};

// Takes the clipboard offering `targets` (TARGETS and TIMESTAMP are added). Throws
// ClipboardError, also when a value is larger than the X server takes in one request.
void own_clipboard(std::vector<OfferedTarget> targets, std::shared_ptr<ReadWatch> watch = {});

// Takes the clipboard with `text`; `excluded` adds the password-manager hint that history tools
// honour. Throws ClipboardError.
void own_clipboard_text(const std::string& text, bool excluded,
                        std::shared_ptr<ReadWatch> watch = {});

// Ends every owner of this process: the clipboard has no owner afterwards unless another program
// took it meanwhile.
void release_own_clipboard();

// Everything the clipboard's owner offers, read within `limits` (time, total bytes); targets
// that fail, come too late or are too large are left out. An empty list when nobody owns the
// clipboard; nothing when the owner does not answer at all. Throws ClipboardError when the
// display cannot be used.
std::optional<std::vector<OfferedTarget>> save_clipboard(const ClipboardReadLimits& limits);

} // namespace platform::x11
