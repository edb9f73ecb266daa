// The clipboard of a Wayland session through the data-control protocol, against a real
// compositor (the test command starts sway or kwin headless around this program) and native
// programs that copy: the test's wayland_source helper, which can also misbehave.
#include "platform/clipboard.h"
#include "platform/wayland/data_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string SECRET_HINT = "x-kde-passwordManagerHint";
const std::string UTF8_TEXT = "text/plain;charset=utf-8";

// A native program that owns the selection with the given formats until it is destroyed; its
// output tells which formats were asked for.
class NativeCopy {
public:
    explicit NativeCopy(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        _pid = fork();
        if (_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(WAYLAND_SOURCE)};
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(WAYLAND_SOURCE, argv.data());
            _exit(127);
        }
        close(out[1]);
        _out = fdopen(out[0], "r");
        if (read_line() != "ready")
            throw std::runtime_error("the copying program did not start");
    }
    ~NativeCopy() {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
        fclose(_out);
    }
    NativeCopy(const NativeCopy&) = delete;
    NativeCopy& operator=(const NativeCopy&) = delete;

    // The formats asked for so far: the program tells before it answers.
    std::string requests() {
        fcntl(fileno(_out), F_SETFL, fcntl(fileno(_out), F_GETFL) | O_NONBLOCK);
        std::string all;
        for (std::string line = read_line(); !line.empty(); line = read_line())
            all += line + "\n";
        return all;
    }

private:
    std::string read_line() {
        char buffer[512];
        if (!fgets(buffer, sizeof buffer, _out))
            return "";
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }

    pid_t _pid = -1;
    FILE* _out = nullptr;
};

class WaylandClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "needs a Wayland compositor (run through tests/e2e/compositors.py)";
        ASSERT_NE(wayland::session_data_control(), nullptr)
            << "the compositor offers no data-control protocol";
        settle();
    }

    // Lets the clearing of the selection by a copying program that was ended go by, so that the
    // next change a monitor reports is the next copy.
    static void settle() {
        ClipboardMonitor monitor;
        while (monitor.wait_for_change(300)) {
        }
    }

    // The selection made by the test's last copy, as the watcher sees it.
    static void wait_for_copy(ClipboardMonitor& monitor) {
        ASSERT_TRUE(monitor.active());
        const auto deadline = Clock::now() + 3s;
        while (!monitor.wait_for_change(200))
            ASSERT_LT(Clock::now(), deadline) << "no change was reported";
    }
};

TEST_F(WaylandClipboard, NativeCopyIsReportedAndRead) {
    ClipboardMonitor monitor;
    const std::string text = "Grüße aus Wayland — ✓\nsecond line";
    NativeCopy copy({UTF8_TEXT + ":" + text});
    wait_for_copy(monitor);
    EXPECT_EQ(read_clipboard_text_unless_secret(), text);
    EXPECT_EQ(read_clipboard_text(), text);
    EXPECT_FALSE(monitor.wait_for_change(100)) << "one copy, one change";
}

TEST_F(WaylandClipboard, TextFormatsAndMarks) {
    struct Case {
        const char* what;
        std::vector<std::string> formats;
        std::optional<std::string> expected;
        bool text_asked;
    };
    const Case cases[] = {
        {"marked secret", {UTF8_TEXT + ":hunter2", SECRET_HINT + ":secret"}, std::nullopt, false},
        {"mark with a line end",
         {"text/plain:hunter2", SECRET_HINT + ":secret\n"},
         std::nullopt,
         false},
        {"mark of another value", {UTF8_TEXT + ":shown", SECRET_HINT + ":public"}, "shown", true},
        {"Latin-1 only", {"STRING:caf\xe9"}, "café", true},
        {"no text", {"image/png:PNG"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settle();
        ClipboardMonitor monitor;
        NativeCopy copy(c.formats);
        wait_for_copy(monitor);
        EXPECT_EQ(read_clipboard_text_unless_secret(), c.expected);
        const std::string asked = copy.requests();
        EXPECT_EQ(asked.find("send text/") != std::string::npos ||
                      asked.find("send STRING") != std::string::npos,
                  c.text_asked)
            << asked;
    }
}

TEST_F(WaylandClipboard, SilentOrEndlessSourceIsBounded) {
    struct Case {
        const char* mode;
        ClipboardReadLimits limits;
        const char* message;
        std::chrono::milliseconds most;
    };
    const Case cases[] = {
        {"--silent", {300, 2000, 1u << 20}, "did not answer within 300 ms", 1500ms},
        {"--endless", {300, 5000, 1u << 20}, "larger than 1 MiB", 4000ms},
        {"--endless", {300, 400, 1u << 30}, "did not finish sending within 400 ms", 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.message);
        settle();
        ClipboardMonitor monitor;
        NativeCopy copy({c.mode, UTF8_TEXT + ":never"});
        wait_for_copy(monitor);
        const auto start = Clock::now();
        try {
            read_clipboard_text_unless_secret(c.limits);
            ADD_FAILURE() << "the read ended without an error";
        } catch (const ClipboardError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_LT(Clock::now() - start, c.most);
    }
}

// The program's own writes: a paste in another program gets them; the marked one is not read
// back by the watcher.
TEST_F(WaylandClipboard, OwnWritesReachNativePrograms) {
    ClipboardMonitor monitor;
    ASSERT_TRUE(own_writes_through_platform());
    const auto paste = [] {
        FILE* out = popen("timeout 5 wl-paste --no-newline", "r");
        std::string text;
        char buffer[256];
        while (out && fgets(buffer, sizeof buffer, out))
            text += buffer;
        if (out)
            pclose(out);
        return text;
    };
    write_clipboard_text("The answer — ✓");
    wait_for_copy(monitor);
    EXPECT_EQ(paste(), "The answer — ✓");
    EXPECT_EQ(read_clipboard_text_unless_secret(), "The answer — ✓");

    const std::uint64_t served = wayland::session_data_control()->served_text_requests();
    write_clipboard_text_excluded("temporary");
    wait_for_copy(monitor);
    EXPECT_EQ(read_clipboard_text_unless_secret(), std::nullopt);
    EXPECT_EQ(paste(), "temporary");
    EXPECT_GT(wayland::session_data_control()->served_text_requests(), served);
}

// A socket that accepts and never answers stands for a hung compositor: the connection gives up
// within its set-up time and the program goes on with X11.
TEST(WaylandSetup, SilentCompositorIsGivenUp) {
    char dir[] = "/tmp/velto-silent-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/wayland-silent";
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);

    const auto start = Clock::now();
    EXPECT_EQ(wayland::DataControl::connect(path.c_str(), 300), nullptr);
    EXPECT_LT(Clock::now() - start, 1500ms);

    close(server);
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
