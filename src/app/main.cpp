#include "app/application.h"

#include <QByteArray>

#ifndef _WIN32
#include <X11/Xlib.h>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // The OS layer talks to the X server from several threads.
    XInitThreads();
    // Placing the popup in a screen corner and reading the clipboard in the background need X11
    // (XWayland under a Wayland session).
    qputenv("QT_QPA_PLATFORM", "xcb");
#endif
    return run_velto(argc, argv);
}
