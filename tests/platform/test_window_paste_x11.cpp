// Pasting into another program's window on X11. The window is a client of the tests' own that
// fetches the clipboard when Ctrl+V reaches it (or never, as in a terminal); a naive history tool
// reads every new clipboard owner at once; the user's clipboard is an owner that offers text, an
// image and HTML. The clipboard must come back whole, only the window's own fetch counts, and a
// window whose id now belongs to another program gets nothing.
// GoogleTest first: Xlib defines None, which GoogleTest uses as a name.
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "platform/window_paste.h"
#include "platform/x11/x11_display.h"
#include "support/platform_test_support.h"
#include "support/selection_owner_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::SelectionOwner;

namespace {

const std::string PNG("\x89PNG\r\n\x1a\n-not-really-an-image-\0\x01\x02", 32);
const SelectionOwner::Targets USER_CLIPBOARD{{"UTF8_STRING", "the user's copy"},
                                             {"image/png", PNG},
                                             {"text/html", "<b>the user's copy</b>"}};

// Asks the clipboard's owner for `target` on a connection of its own; nothing when it refuses.
std::optional<std::string> read_target(const std::string& target) {
    std::atomic<bool> lost{false};
    Display* display = x11::open_display(&lost);
    if (!display)
        return std::nullopt;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "VELTO_TEST_READ", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False),
                      XInternAtom(display, target.c_str(), False), property, window, CurrentTime);
    XFlush(display);
    std::optional<std::string> value;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify)
            continue;
        if (event.xselection.property != None) {
            Atom type;
            int format;
            unsigned long count, rest;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                               &format, &count, &rest, &data);
            value = std::string(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return value;
}

// A focused top-level window of a client of its own, with a class and a process id. When Ctrl+V
// reaches it, it fetches the clipboard's text after `delay` (a busy program), unless it is a
// window where Ctrl+V is no paste.
class PasteTarget {
public:
    struct Options {
        std::string class_name = "velto-test-target";
        bool pastes = true;
        std::chrono::milliseconds delay{0};
    };

    explicit PasteTarget(Options options) : _options(std::move(options)) {
        _display = x11::open_display(&_lost);
        if (!_display)
            throw std::runtime_error("Cannot open the X display");
        // First thing on the connection, so that the same steps on a new connection that got
        // the same client bits make the same window id.
        _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 100, 100, 300, 100, 0,
                                      0, 0xFFFFFF);
        std::string name = _options.class_name;
        XClassHint hint{name.data(), name.data()};
        XSetClassHint(_display, _window, &hint);
        const long pid = getpid();
        XChangeProperty(_display, _window, XInternAtom(_display, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSelectInput(_display, _window, KeyPressMask | StructureNotifyMask);
        XMapRaised(_display, _window);
        XEvent event;
        do
            XNextEvent(_display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(_display, _window, RevertToParent, CurrentTime);
        XSync(_display, False);
        _thread = std::thread([this] { run(); });
    }
    ~PasteTarget() {
        _stop = true;
        _thread.join();
        XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }
    PasteTarget(const PasteTarget&) = delete;
    PasteTarget& operator=(const PasteTarget&) = delete;

    WindowId id() const { return _window; }
    std::string pasted() const {
        const std::lock_guard lock(_mutex);
        return _pasted;
    }

private:
    void run() {
        const Atom clipboard = XInternAtom(_display, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(_display, "UTF8_STRING", False);
        const Atom property = XInternAtom(_display, "VELTO_TEST_PASTE", False);
        bool fetch = false;
        auto fetch_at = std::chrono::steady_clock::now();
        Time key_time = CurrentTime;
        while (!_stop) {
            pollfd fd{ConnectionNumber(_display), POLLIN, 0};
            poll(&fd, 1, 5);
            if (fetch && std::chrono::steady_clock::now() >= fetch_at) {
                XConvertSelection(_display, clipboard, utf8, property, _window, key_time);
                XFlush(_display);
                fetch = false;
            }
            while (XPending(_display) > 0) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == KeyPress && (event.xkey.state & ControlMask) &&
                    XLookupKeysym(&event.xkey, 0) == XK_v && _options.pastes) {
                    key_time = event.xkey.time;
                    fetch = true;
                    fetch_at = std::chrono::steady_clock::now() + _options.delay;
                } else if (event.type == SelectionNotify && event.xselection.property != None) {
                    Atom type;
                    int format;
                    unsigned long count, rest;
                    unsigned char* data = nullptr;
                    XGetWindowProperty(_display, _window, property, 0, 1 << 16, True,
                                       AnyPropertyType, &type, &format, &count, &rest, &data);
                    const std::lock_guard lock(_mutex);
                    _pasted.assign(reinterpret_cast<char*>(data), count);
                    XFree(data);
                }
            }
        }
    }

    const Options _options;
    std::atomic<bool> _lost{false};
    Display* _display = nullptr;
    Window _window = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    mutable std::mutex _mutex;
    std::string _pasted;
};

// A clipboard-history tool that reads the text of every new owner at once, hint or not.
class HistoryTool {
public:
    HistoryTool() {
        _thread = std::thread([this] {
            Window seen = 0;
            while (!_stop) {
                std::atomic<bool> lost{false};
                Display* display = x11::open_display(&lost);
                const Window owner =
                    XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
                XCloseDisplay(display);
                if (owner != 0 && owner != seen && read_target("UTF8_STRING"))
                    ++_reads;
                seen = owner;
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~HistoryTool() {
        _stop = true;
        _thread.join();
    }
    int reads() const { return _reads; }

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _reads{0};
    std::thread _thread;
};

// The user's clipboard came back: every target with its bytes.
void expect_user_clipboard() {
    for (const auto& [target, bytes] : USER_CLIPBOARD)
        EXPECT_EQ(read_target(target), bytes) << target;
}

// A second X server without the XTEST extension, the display of the process while it lives.
class ServerWithoutXTest {
public:
    ServerWithoutXTest() {
        const char* display = std::getenv("DISPLAY");
        _saved = display ? display : "";
        int number = 300;
        while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
               std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            ++number;
        const std::string name = ":" + std::to_string(number);
        _pid = fork();
        if (_pid == 0) {
            execlp("Xvfb", "Xvfb", name.c_str(), "-extension", "XTEST", "-nolisten", "tcp",
                   "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("DISPLAY", name.c_str(), 1);
        testsupport::wait_until([] {
            Display* display = XOpenDisplay(nullptr);
            if (display)
                XCloseDisplay(display);
            return display != nullptr;
        });
    }
    ~ServerWithoutXTest() {
        setenv("DISPLAY", _saved.c_str(), 1);
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }

private:
    std::string _saved;
    pid_t _pid = 0;
};

} // namespace

// The window fetches the answer late, after a history tool has read it: only the window's own
// fetch counts, and then text, image and HTML of the user's clipboard all come back.
TEST(WindowPasteX11, OnlyTheWindowsOwnFetchCountsAndEveryTargetComesBack) {
    const SelectionOwner user(USER_CLIPBOARD);
    HistoryTool history;
    PasteTarget target({.delay = 400ms});
    const WindowRef window = active_window();
    ASSERT_EQ(window.id, target.id());
    EXPECT_EQ(paste_into_window(window, "The answer."), PasteOutcome::pasted);
    EXPECT_EQ(target.pasted(), "The answer.");
    EXPECT_GT(history.reads(), 0);
    expect_user_clipboard();
}

// Ctrl+V is no paste in this window: the answer stays on the clipboard as an ordinary copy.
TEST(WindowPasteX11, AWindowThatNeverFetchesLeavesTheAnswerOnTheClipboard) {
    const SelectionOwner user(USER_CLIPBOARD);
    PasteTarget target({.pastes = false});
    EXPECT_EQ(paste_into_window(active_window(), "The answer."), PasteOutcome::not_taken);
    EXPECT_EQ(read_clipboard_text_unless_secret(), std::optional<std::string>("The answer."));
}

// A closed window's id is given to the next client's first window: that other program is not
// the window the answer belongs to.
TEST(WindowPasteX11, AReusedWindowIdIsAnotherWindow) {
    const SelectionOwner user(USER_CLIPBOARD);
    WindowRef first;
    {
        PasteTarget closed({.class_name = "velto-test-first"});
        first = active_window();
        ASSERT_EQ(first.id, closed.id());
    }
    // The server frees the closed client's slot a moment after it went.
    std::unique_ptr<PasteTarget> other;
    for (int attempt = 0; attempt < 50 && (!other || other->id() != first.id); ++attempt) {
        other.reset();
        std::this_thread::sleep_for(20ms);
        other = std::make_unique<PasteTarget>(PasteTarget::Options{"velto-test-other"});
    }
    ASSERT_EQ(other->id(), first.id);
    EXPECT_FALSE(window_exists(first));
    EXPECT_EQ(paste_into_window(first, "The answer."), PasteOutcome::window_gone);
    EXPECT_EQ(read_clipboard_text(), "The answer.");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(other->pasted(), "");
}

// Ctrl+V cannot be sent: the error comes back and so does the user's clipboard.
TEST(WindowPasteX11, ThePasteFailsAndTheClipboardComesBack) {
    const ServerWithoutXTest server;
    // The calling thread's clipboard connection belongs to the other server.
    std::thread([] {
        const SelectionOwner user(USER_CLIPBOARD);
        PasteTarget target({});
        EXPECT_THROW(paste_into_window(active_window(), "The answer."), HookError);
        expect_user_clipboard();
    }).join();
}

// An owner that trickles one of its targets without end holds the paste only for a bounded
// time, and its other targets still come back.
TEST(WindowPasteX11, AnEndlessTargetIsLeftOut) {
    const SelectionOwner user(USER_CLIPBOARD, {"image/x-endless", 4096, 5ms});
    PasteTarget target({});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paste_into_window(active_window(), "The answer."), PasteOutcome::pasted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(target.pasted(), "The answer.");
    expect_user_clipboard();
    EXPECT_EQ(read_target("image/x-endless"), std::nullopt);
}
