// Placeholder until the X11 backend lands.
#include "platform/keyboard_hook.h"
namespace platform {
HotkeyHandle add_hotkey(const std::string&, std::function<void()>, HotkeyOptions) {
    return 1;
}
void remove_hotkey(HotkeyHandle) {}
bool is_listener_running() {
    return false;
}
void start_listener() {}
void stop_listener() {}
void send_chord(const std::string&) {}
} // namespace platform
