// Clipboard text, the same on every OS.
#include "platform/clipboard.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace testsupport;

namespace {

std::string read_on_new_thread() {
    std::string text;
    std::thread([&] { text = read_clipboard_text(); }).join();
    return text;
}

} // namespace

class Clipboard : public ::testing::Test {
protected:
    void TearDown() override { clear_clipboard(); }
};

TEST_F(Clipboard, RoundTripOnAnyThread) {
    for (const std::string text : {
             "plain text",
             "Grüße, naïve café — ½ €",
             "emoji 😀👍🏽 and 漢字",
             "  two\nlines\twith tab  ",
         }) {
        set_clipboard_text(text);
        EXPECT_TRUE(wait_until([&] { return read_clipboard_text() == text; })) << text;
        EXPECT_EQ(read_on_new_thread(), text);
    }
}

TEST_F(Clipboard, NoTextReadsAsEmpty) {
    set_clipboard_text("something");
    ASSERT_TRUE(wait_until([] { return read_clipboard_text() == "something"; }));
    clear_clipboard();
    EXPECT_EQ(read_clipboard_text(), "");

    set_clipboard_image();
    EXPECT_EQ(read_clipboard_text(), "");
    EXPECT_EQ(read_on_new_thread(), "");
}
