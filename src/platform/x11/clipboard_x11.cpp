// Placeholder until the X11 backend lands.
#include "platform/clipboard.h"
namespace platform {
std::string read_clipboard_text(int) {
    return {};
}
} // namespace platform
