// Placeholder until the Linux backend lands.
#include "platform/autostart.h"
#include <climits>
#include <unistd.h>
namespace platform {
void set_autostart_command(bool, const std::string&) {}
std::string autostart_command() {
    return {};
}
std::string executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
void set_app_user_model_id(const std::string&) noexcept {}
} // namespace platform
