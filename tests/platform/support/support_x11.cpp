/*
 * Gives the platform tests their X11 helpers. Clipboard content is piped into xclip, and success
 * is confirmed when the owner of the CLIPBOARD selection changes; the clipboard is cleared by
 * owning the selection with a throwaway window and then destroying it. Chords go to the xdotool
 * command after each key name is translated, while single presses and releases go straight through
 * XTEST. FocusWindow keeps one display connection for its whole life, maps and focuses a window,
 * and turns the KeyPress events it has received into strings such as "ctrl+shift+a" when pump() is
 * called. AutostartSandbox points XDG_CONFIG_HOME at a new temporary folder and restores the
 * variable when it is destroyed.
 */
#include "support/platform_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {
namespace {

// A nonzero shell status throws, and that includes the case where the command could not be
// started; the command's output is not captured.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("Command failed: " + command);
}

// xclip forks a background owner that keeps the selection until someone else takes it; its
// output goes to /dev/null so it never holds the test's output pipe open.
Window clipboard_owner() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        throw std::runtime_error("Cannot open the X display");
    // The result is None (0) when nothing owns the selection, and xclip_in compares this value
    // before and after the copy.
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    XCloseDisplay(display);
    return owner;
}

void xclip_in(const std::string& arguments, const std::string& input) {
    // Taken before xclip runs so that the wait below counts any different owner as xclip's
    // background process having taken the selection.
    const Window previous_owner = clipboard_owner();
    // The arguments go into the shell command unquoted, so callers pass only fixed option text
    // such as "-t image/png".
    const std::string command = "xclip -selection clipboard " + arguments + " -i >/dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe)
        throw std::runtime_error("Cannot start xclip");
    // The size is given explicitly, so binary input with zero bytes passes through whole.
    fwrite(input.data(), 1, input.size(), pipe);
    // pclose gives xclip's wait status, and anything nonzero throws, including termination by a
    // signal.
    if (pclose(pipe) != 0)
        throw std::runtime_error("xclip failed");
    // xclip's background process may take the clipboard a moment after xclip returns.
    if (!wait_until([&] { return clipboard_owner() != previous_owner; }))
        throw std::runtime_error("xclip did not take the clipboard");
}

// Translates test key names to xdotool names: "win" becomes "super", "ctrl_r" becomes "Control_R"
// and "enter" becomes "Return". Any longer name starting with 'f' is capitalised, so "f5" becomes
// "F5", while the single letter "f" and names such as "ctrl" or "a" pass through unchanged.
std::string xdotool_name(const std::string& name) {
    if (name == "win")
        return "super";
    if (name == "ctrl_r")
        return "Control_R";
    if (name == "enter")
        return "Return";
    if (name.size() > 1 && name[0] == 'f')
        return "F" + name.substr(1);
    return name;
}

std::string xdotool_combo(const std::string& combo) {
    std::string result;
    size_t start = 0;
    while (true) {
        const size_t plus = combo.find('+', start);
        // Each piece between '+' signs is translated, so "ctrl+win+f4" becomes "ctrl+super+F4". On
        // the last piece plus is npos, and substr clamps the length, so the piece runs to the end
        // of the string.
        result += (result.empty() ? "" : "+") + xdotool_name(combo.substr(start, plus - start));
        if (plus == std::string::npos)
            return result;
        start = plus + 1;
    }
}

} // namespace

void set_clipboard_text(const std::string& text) {
    xclip_in("", text);
}

void set_clipboard_image() {
    // A 1x1 PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The byte count goes in with the data, so zero bytes in the array survive the conversion to
    // std::string.
    xclip_in("-t image/png", std::string(reinterpret_cast<const char*>(png), sizeof(png)));
}

void clear_clipboard() {
    // Take the selection with a window and destroy it: the selection then has no owner.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        throw std::runtime_error("Cannot open the X display");
    // The window is never mapped; it only has to exist to own the selection.
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    // Makes the server handle the ownership request before the window is destroyed.
    XSync(display, False);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

void press_chord(const std::string& combo) {
    // The combo reaches the shell unquoted, so it may hold only key names and '+'.
    run("xdotool key " + xdotool_combo(combo));
}
// One key through XTEST: xdotool's keyup of a modifier releases every key of that modifier.
static void fake_key(const std::string& name, bool press) {
    // Turns test names into real keysym names, for example "ctrl" into "Control_L". The "ctrl_r"
    // and "enter" entries repeat the mapping in xdotool_name.
    static const std::map<std::string, std::string> keysyms{
        {"ctrl", "Control_L"}, {"ctrl_r", "Control_R"}, {"shift", "Shift_L"},
        {"alt", "Alt_L"},      {"win", "Super_L"},      {"enter", "Return"}};
    const auto known = keysyms.find(name);
    const std::string keysym = known != keysyms.end() ? known->second : xdotool_name(name);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        throw std::runtime_error("Cannot open the X display");
    // An unknown name or a keysym with no key in the current keymap gives code 0. That case is
    // reported only after the display has been closed, so no connection is left open.
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    if (code != 0)
        XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    if (code == 0)
        throw std::runtime_error("No key code for " + name);
}

void key_down(const std::string& name) {
    fake_key(name, true);
}
void key_up(const std::string& name) {
    fake_key(name, false);
}

// Holds the connection FocusWindow keeps open for its lifetime; pump reads the window's events
// from it.
struct FocusWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
};

FocusWindow::FocusWindow() : _impl(new Impl) {
    _impl->display = XOpenDisplay(nullptr);
    if (!_impl->display)
        throw std::runtime_error("Cannot open the X display");
    Display* display = _impl->display;
    _impl->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 100, 0,
                                        0, 0xFFFFFF);
    // KeyPressMask delivers the events pump decodes; StructureNotifyMask delivers the MapNotify
    // waited for below.
    XSelectInput(display, _impl->window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, _impl->window);
    XEvent event;
    // Blocks until the window is mapped, because the X server rejects input focus on a window that
    // is not viewable.
    do
        XNextEvent(display, &event);
    while (event.type != MapNotify);
    // With RevertToParent, focus passes to the parent, the root window, once this window is
    // destroyed.
    XSetInputFocus(display, _impl->window, RevertToParent, CurrentTime);
    XSync(display, False);
}

FocusWindow::~FocusWindow() {
    XDestroyWindow(_impl->display, _impl->window);
    XCloseDisplay(_impl->display);
    delete _impl;
}

// Reads only the events already queued, without blocking, and appends one string per key press
// that is not a modifier key. For example, Ctrl+Shift+A arrives as keysym 'a' with the Control and
// Shift bits set and is recorded as "ctrl+shift+a".
void FocusWindow::pump() {
    while (XPending(_impl->display) > 0) {
        XEvent event;
        XNextEvent(_impl->display, &event);
        if (event.type != KeyPress)
            continue;
        // Index 0 takes the unshifted keysym, so Shift+1 is recorded as "1", with Shift shown only
        // in the prefix.
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        std::string name;
        if (sym >= XK_a && sym <= XK_z)
            name = std::string(1, static_cast<char>('a' + (sym - XK_a)));
        else if (sym >= XK_0 && sym <= XK_9)
            name = std::string(1, static_cast<char>('0' + (sym - XK_0)));
        else if (sym >= XK_F1 && sym <= XK_F12)
            name = "f" + std::to_string(sym - XK_F1 + 1);
        else if (sym == XK_space)
            name = "space";
        else if (sym == XK_Return)
            name = "enter";
        else if (IsModifierKey(sym))
            continue;
        else
            name = XKeysymToString(sym) ? XKeysymToString(sym) : "?";
        // Prefixes always come in the order ctrl, shift, alt, win, whatever order the keys were
        // pressed in; Mod1 is written as "alt" and Mod4 as "win".
        const unsigned state = event.xkey.state;
        std::string combo;
        if (state & ControlMask)
            combo += "ctrl+";
        if (state & ShiftMask)
            combo += "shift+";
        if (state & Mod1Mask)
            combo += "alt+";
        if (state & Mod4Mask)
            combo += "win+";
        _presses.push_back(combo + name);
    }
}

// saved is empty when XDG_CONFIG_HOME was unset, so the destructor unsets the variable rather than
// setting it to an empty string.
struct AutostartSandbox::Impl {
    std::filesystem::path folder;
    std::optional<std::string> saved;
};

// The bool argument is unused here. mkdtemp fills in the XXXXXX in place, so pattern then holds
// the path of the created folder.
AutostartSandbox::AutostartSandbox(bool) : _impl(new Impl) {
    char pattern[] = "/tmp/velto-autostart-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("Cannot make a temporary folder");
    _impl->folder = pattern;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"))
        _impl->saved = config;
    setenv("XDG_CONFIG_HOME", pattern, 1);
}

AutostartSandbox::~AutostartSandbox() {
    if (_impl->saved)
        setenv("XDG_CONFIG_HOME", _impl->saved->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_impl->folder, ignored);
    delete _impl;
}

} // namespace testsupport
