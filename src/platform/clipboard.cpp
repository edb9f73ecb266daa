/*
 * Adapts a single timeout: it bounds each answer, and the whole read never gets less than it.
 */
#include "platform/clipboard.h"

#include <algorithm>

namespace platform {

std::string read_clipboard_text(int timeout_ms) {
    ClipboardReadLimits limits;
    limits.answer_ms = timeout_ms;
    limits.total_ms = std::max(limits.total_ms, timeout_ms);
    return read_clipboard_text(limits);
}

} // namespace platform
