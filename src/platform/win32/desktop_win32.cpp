#include "platform/desktop.h"

namespace platform {

Desktop current_desktop() {
    return Desktop::windows;
}

} // namespace platform
