#pragma once
// Which desktop the program runs on, for what differs between them: where the window manager puts
// a window, whether keys of native windows can be seen, how a shortcut is bound.

namespace platform {

enum class Desktop {
    windows,
    x11,           // an X11 session, whatever the desktop
    gnome_wayland, // GNOME's compositor (mutter)
    kde_wayland,   // KDE's compositor (kwin)
    wlroots,       // sway and the other compositors built on wlroots
    other_wayland,
};

// Linux: a Wayland session when WAYLAND_DISPLAY is set, told apart by XDG_CURRENT_DESKTOP and the
// variables a compositor sets for its clients (SWAYSOCK...). Never waits.
Desktop current_desktop();

// Whether the window manager centres ordinary windows whatever position they ask for (the
// wlroots compositors do with X11 windows): a window that must stay in its corner then has to be
// placed outside its management.
inline bool window_manager_centres_windows() {
    return current_desktop() == Desktop::wlroots;
}

} // namespace platform
