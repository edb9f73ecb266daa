// The start-up entry, the same on every OS: written, overwritten, removed, removal when absent.
#include "platform/autostart.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;

// The sandbox member is built before SetUp and destroyed after TearDown, so TearDown removes the
// entry while the temporary configuration is still in place.
class Autostart : public ::testing::Test {
protected:
    void TearDown() override { set_autostart_program(false, ""); }
    testsupport::AutostartSandbox sandbox;
};

TEST_F(Autostart, WrittenOverwrittenAndRemoved) {
    set_autostart_program(true, "/opt/velto/velto");
    EXPECT_EQ(autostart_program(), "/opt/velto/velto");
    // The second call must replace the program rather than leave two entries.
    set_autostart_program(true, "/usr/local/bin/velto");
    EXPECT_EQ(autostart_program(), "/usr/local/bin/velto");
    // After disabling, autostart_program reports an empty string.
    set_autostart_program(false, "/usr/local/bin/velto");
    EXPECT_EQ(autostart_program(), "");
}

TEST_F(Autostart, RemovingAMissingEntryIsNoError) {
    EXPECT_NO_THROW(set_autostart_program(false, "/opt/velto/velto"));
    // Repeating the removal checks that an entry that is already absent raises no error.
    EXPECT_NO_THROW(set_autostart_program(false, "/opt/velto/velto"));
    EXPECT_EQ(autostart_program(), "");
}

// Paths with blanks and characters that shells or launchers treat specially stay whole.
TEST_F(Autostart, ProgramPathsKeptWhole) {
    // The first path uses backslashes; on non-Windows systems it is only a string that has to come
    // back unchanged.
    for (const char* program : {
             "C:\\Program Files\\Velto\\velto.exe",
             "/home/me/my apps/velto",
             "/opt/it's $HOME/a`b`/100% \\n/velto",
             "/opt/Velto\" --x/velto",
             "/opt/Grüße 😀/velto",
         }) {
        set_autostart_program(true, program);
        EXPECT_EQ(autostart_program(), program);
    }
}

// The path must be absolute and name an existing regular file whose name contains
// "platform_tests".
TEST(ExecutablePath, NamesThisTestProgram) {
    const std::filesystem::path path = std::filesystem::u8path(executable_path());
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_NE(path.filename().string().find("platform_tests"), std::string::npos) << path;
}
