#include "platform/desktop.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether the colon-separated desktop list names `desktop`, in any case.
bool names(std::string list, std::string desktop) {
    const auto lower = [](std::string& text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    };
    lower(list);
    lower(desktop);
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (list.compare(start, end - start, desktop) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

Desktop current_desktop() {
    if (variable("WAYLAND_DISPLAY").empty())
        return Desktop::x11;
    const std::string desktops = variable("XDG_CURRENT_DESKTOP");
    if (names(desktops, "GNOME"))
        return Desktop::gnome_wayland;
    if (names(desktops, "KDE"))
        return Desktop::kde_wayland;
    if (!variable("SWAYSOCK").empty() || !variable("HYPRLAND_INSTANCE_SIGNATURE").empty())
        return Desktop::wlroots;
    for (const char* name : {"sway", "Hyprland", "river", "wayfire", "labwc", "wlroots"}) {
        if (names(desktops, name))
            return Desktop::wlroots;
    }
    return Desktop::other_wayland;
}

} // namespace platform
