// X11 clipboard reads against owners that misbehave or send a lot.
#include "platform/clipboard.h"
#include "support/platform_test_support.h"

// GoogleTest first: Xlib defines None, which GoogleTest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <thread>

using namespace platform;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Owns the clipboard on its own connection and answers requests for UTF8_STRING after `delay`,
// or never when `delay` is negative.
class SlowOwner {
public:
    SlowOwner(std::string text, std::chrono::milliseconds delay)
        : _text(std::move(text)), _delay(delay) {
        _display = XOpenDisplay(nullptr);
        if (!_display)
            throw std::runtime_error("Cannot open the X display");
        _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
        _clipboard = XInternAtom(_display, "CLIPBOARD", False);
        _utf8 = XInternAtom(_display, "UTF8_STRING", False);
        XSetSelectionOwner(_display, _clipboard, _window, CurrentTime);
        XSync(_display, False);
        _thread = std::thread([this] { serve(); });
    }
    ~SlowOwner() {
        _stop = true;
        _thread.join();
        XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }

private:
    void serve() {
        while (!_stop) {
            pollfd fd{ConnectionNumber(_display), POLLIN, 0};
            poll(&fd, 1, 20);
            while (!_stop && XPending(_display) > 0) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == SelectionRequest && _delay >= 0ms)
                    answer(event.xselectionrequest);
            }
        }
    }
    void answer(const XSelectionRequestEvent& request) {
        std::this_thread::sleep_for(_delay);
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == _utf8) {
            XChangeProperty(_display, request.requestor, request.property, _utf8, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(_text.data()),
                            static_cast<int>(_text.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(_display, request.requestor, False, 0, &reply);
        XFlush(_display);
    }

    std::string _text;
    std::chrono::milliseconds _delay;
    Display* _display = nullptr;
    Window _window = 0;
    Atom _clipboard = None;
    Atom _utf8 = None;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

void xclip_with_target(const std::string& target, const std::string& bytes) {
    const std::string command = "xclip -selection clipboard -t " + target + " -i >/dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
}

} // namespace

class ClipboardX11 : public ::testing::Test {
protected:
    void TearDown() override { clear_clipboard(); }
};

TEST_F(ClipboardX11, TenMegabytesArriveWhole) {
    std::string text;
    while (text.size() < 10 * 1024 * 1024)
        text += "Zeile " + std::to_string(text.size()) + " – äöü 😀\n";
    set_clipboard_text(text);
    std::string read;
    ASSERT_TRUE(wait_until([&] {
        read = read_clipboard_text(10000);
        return !read.empty();
    }));
    EXPECT_EQ(read.size(), text.size());
    EXPECT_TRUE(read == text);
}

TEST_F(ClipboardX11, Latin1StringIsConverted) {
    clear_clipboard();
    xclip_with_target("STRING", "caf\xE9 \xBD");
    std::string read;
    EXPECT_TRUE(wait_until([&] { return !(read = read_clipboard_text()).empty(); }));
    EXPECT_EQ(read, "café ½");
}

TEST_F(ClipboardX11, AnOwnerThatNeverAnswersFailsAfterTheDeadline) {
    SlowOwner silent("never", -1ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(read_clipboard_text(300), ClipboardError);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 5s);
}

TEST_F(ClipboardX11, ALateAnswerIsNotTakenForTheNextRead) {
    {
        SlowOwner late("stale answer", 800ms);
        EXPECT_THROW(read_clipboard_text(200), ClipboardError);
        std::this_thread::sleep_for(1200ms); // the late answer reaches our window meanwhile
    }
    set_clipboard_text("fresh");
    EXPECT_EQ(read_clipboard_text(), "fresh");

    SlowOwner slow_but_in_time("in time", 300ms);
    EXPECT_EQ(read_clipboard_text(3000), "in time");
}
