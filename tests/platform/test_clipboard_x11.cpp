// X11 clipboard reads against owners that misbehave or send a lot.
#include "platform/clipboard.h"
#include "support/platform_test_support.h"
#include "support/selection_owner_x11.h"

// GoogleTest first: Xlib defines None, which GoogleTest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <thread>

using namespace platform;
using namespace testsupport;
using testsupport::SelectionOwner;
using namespace std::chrono_literals;

namespace {

// Owns the clipboard on its own connection and answers requests for UTF8_STRING after `delay`,
// or never when `delay` is negative.
class SlowOwner {
public:
    // The owner uses its own connection, so requests reach it through the X server as from any
    // other client. Ownership is taken and synced before the serving thread starts, so the owner
    // is in place when the constructor returns.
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
    // The thread is stopped and joined first because it uses _display; the window and connection
    // are closed only after it has ended.
    ~SlowOwner() {
        _stop = true;
        _thread.join();
        XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }

private:
    // poll waits at most 20 ms, so _stop is seen soon even when no events arrive; XPending then
    // drains the queue. With a negative delay, requests are read and dropped, so the requestor
    // never gets a SelectionNotify.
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
    // The sleep runs on the serving thread, so requests are answered one after another, each after
    // the full delay. Any target other than UTF8_STRING, TARGETS included, is answered with
    // property None, which refuses the conversion.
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
        // Flushing sends the property change and the reply now; otherwise they could wait in
        // Xlib's buffer while the thread sits in poll.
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

// Pipes bytes into xclip under the named target, and xclip becomes the clipboard owner. A nonzero
// pclose status fails the calling test.
void xclip_with_target(const std::string& target, const std::string& bytes) {
    const std::string command = "xclip -selection clipboard -t " + target + " -i >/dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), pipe);
    ASSERT_EQ(pclose(pipe), 0);
}

// Returns what the current owner gives for target. A failed launch or a refused target comes back
// as an empty string, with stderr discarded.
std::string xclip_out(const std::string& target) {
    FILE* pipe =
        popen(("xclip -selection clipboard -o -t " + target + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got = 0;
    while (pipe && (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, got);
    if (pipe)
        pclose(pipe);
    return out;
}

// Retries until the text is read, since a new owner may not answer at once.
bool reads(const std::string& text) {
    return wait_until([&] { return read_clipboard_text() == text; });
}

} // namespace

class ClipboardX11 : public ::testing::Test {
protected:
    // Clearing after every test keeps one test's content and owner from reaching the next.
    void TearDown() override { clear_clipboard(); }
};

// Grows numbered lines that mix ASCII, two-byte and four-byte UTF-8 until the total is at least 10
// MiB, e.g. the first line "Zeile 0 – äöü 😀\n". The comparison uses == so that a failure does not
// print megabytes.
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
    // xclip offers only the STRING target here, so the read has to take STRING and convert it to
    // the UTF-8 expected below.
    xclip_with_target("STRING", "caf\xE9 \xBD");
    std::string read;
    EXPECT_TRUE(wait_until([&] { return !(read = read_clipboard_text()).empty(); }));
    EXPECT_EQ(read, "café ½");
}

// The owner holds the clipboard but never answers, so only the 300 ms limit can end the read. The
// 5 s bound catches a read that ignores its limit.
TEST_F(ClipboardX11, AnOwnerThatNeverAnswersFailsAfterTheDeadline) {
    SlowOwner silent("never", -1ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(read_clipboard_text(300), ClipboardError);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 5s);
}

// The first owner answers after 800 ms, when the 200 ms read has already given up; later reads
// must ignore that reply and return "fresh". The last owner answers after 300 ms, inside a 3000 ms
// limit.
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

// Only the hint's content decides: "secret", with or without a line end, marks the text under
// either hint name, while "public" or no hint does not.
TEST_F(ClipboardX11, SecretContentIsNotRead) {
    struct Case {
        const char* name;
        SelectionOwner::Targets targets;
        bool secret;
    };
    const std::string text = "hunter2";
    const Case cases[] = {
        {"kde hint", {{"UTF8_STRING", text}, {"x-kde-passwordManagerHint", "secret"}}, true},
        {"mime hint among other targets",
         {{"text/plain", text},
          {"UTF8_STRING", text},
          {"text/x-kde-passwordManagerHint", "secret"},
          {"STRING", text}},
         true},
        {"hint with a line end",
         {{"UTF8_STRING", text}, {"x-kde-passwordManagerHint", "secret\n"}},
         true},
        {"hint saying something else",
         {{"UTF8_STRING", text}, {"x-kde-passwordManagerHint", "public"}},
         false},
        {"no hint", {{"UTF8_STRING", text}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionOwner owner(c.targets);
        const std::optional<std::string> read = read_clipboard_text_unless_secret();
        // TARGETS is asked first. For secret content the text targets are never requested, so the
        // text never leaves the owner.
        EXPECT_TRUE(owner.was_asked_for("TARGETS"));
        if (c.secret) {
            EXPECT_EQ(read, std::nullopt);
            EXPECT_FALSE(owner.was_asked_for("UTF8_STRING"));
            EXPECT_FALSE(owner.was_asked_for("STRING"));
            EXPECT_EQ(read_clipboard_text(), text); // the plain read still reads
        } else {
            EXPECT_EQ(read, text);
        }
    }
}

// Each case is ended by a different limit. 16 bytes every 20 ms gives about 1.2 KB in 1500 ms, far
// below 64 MiB, so the deadline ends it. 256 KiB pieces with no pause pass 4 MiB after 16 pieces,
// long before 60000 ms, so the byte cap ends it.
TEST_F(ClipboardX11, AnOwnerThatTricklesForeverIsCutOff) {
    struct Case {
        const char* name;
        SelectionOwner::Trickle trickle;
        ClipboardReadLimits limits;
        const char* error;
    };
    const Case cases[] = {
        {"slow pieces, total deadline",
         {"UTF8_STRING", 16, 20ms},
         {1000, 1500, 64u << 20},
         "did not finish sending within 1500 ms"},
        {"fast big pieces, byte cap",
         {"UTF8_STRING", 256 * 1024, 0ms},
         {1000, 60000, 4u << 20},
         "larger than 4 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SelectionOwner owner({}, c.trickle);
            const auto start = std::chrono::steady_clock::now();
            try {
                read_clipboard_text_unless_secret(c.limits);
                // Reaching this line means the read returned instead of being cut off.
                ADD_FAILURE() << "the read ended";
            } catch (const ClipboardError& error) {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                    << error.what();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        }
        // Once the owner is gone, a normal write and read must still work, showing the cut-off
        // read left nothing behind.
        set_clipboard_text("after the trickle");
        EXPECT_EQ(read_clipboard_text(), "after the trickle");
    }
}

// Checks from outside through xclip: the text pastes unchanged, and TARGETS lists both the hint
// and UTF8_STRING, with the hint's content "secret".
TEST_F(ClipboardX11, AnExcludedWriteOffersTheHintAndPastes) {
    const std::string text = "temporary — ✓ 😀";
    write_clipboard_text_excluded(text);
    EXPECT_EQ(xclip_out("UTF8_STRING"), text);
    const std::string targets = xclip_out("TARGETS");
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(read_clipboard_text_unless_secret(), std::nullopt);
    EXPECT_EQ(read_clipboard_text(), text);

    write_clipboard_text_excluded("second"); // takes over from the first
    EXPECT_EQ(xclip_out("UTF8_STRING"), "second");

    set_clipboard_text("copied by someone else"); // the owner lets go
    EXPECT_TRUE(reads("copied by someone else"));
    EXPECT_EQ(read_clipboard_text_unless_secret(), "copied by someone else");
}
