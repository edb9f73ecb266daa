// The freedesktop autostart entry.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace platform;
namespace fs = std::filesystem;

class AutostartLinux : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("velto-autostart-linux-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        const char* home = std::getenv("HOME");
        saved_home = home ? home : "";
        const char* config = std::getenv("XDG_CONFIG_HOME");
        saved_config = config ? std::optional<std::string>(config) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", saved_home.c_str(), 1);
        if (saved_config)
            setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path root;
    std::string saved_home;
    std::optional<std::string> saved_config;
};

TEST_F(AutostartLinux, WritesAValidDesktopEntryWithAQuotedExec) {
    set_autostart_program(true, "/opt/my apps/say \"hi\"/$x\\y%z");
    const fs::path entry = root / "config/autostart/velto.desktop";
    const std::string text = read(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Velto\n"), std::string::npos) << text;
    // Quoted argument: \" \$ \\ escaped, % doubled; then every backslash doubled for the file.
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/say \\\\\"hi\\\\\"/\\\\$x\\\\\\\\y%%z\"\n"),
              std::string::npos)
        << text;
    const std::string validate = "desktop-file-validate '" + entry.string() + "'";
    EXPECT_EQ(std::system(validate.c_str()), 0) << text;
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
}

// The desktop's launcher (GLib's, as GNOME and others use) runs the program itself, whatever its
// folders are called. A path put into a command line and taken apart again ran "/…/Velto". (No
// "%" here: GLib looks for the program before it turns "%%" back into "%", and finds none.)
TEST_F(AutostartLinux, TheLauncherRunsTheProgramItself) {
    for (const char* folder : {"Velto\" --x", "my apps", "$HOME `id` \\n", "it's"}) {
        const fs::path program = root / folder / "velto";
        fs::create_directories(program.parent_path());
        const fs::path ran = root / "ran";
        fs::remove(ran);
        std::ofstream(program) << "#!/bin/sh\nprintf %s \"$0\" > '" + ran.string() + "'\n";
        fs::permissions(program, fs::perms::owner_all);
        std::ofstream(root / "Velto") << "#!/bin/sh\ntouch '" + ran.string() + ".wrong'\n";
        fs::permissions(root / "Velto", fs::perms::owner_all);

        set_autostart_program(true, program.string());
        const std::string launch =
            "gio launch '" + (root / "config/autostart/velto.desktop").string() + "' 2>&1";
        EXPECT_EQ(std::system(launch.c_str()), 0) << folder;
        for (int i = 0; i < 200 && read(ran).empty(); ++i)
            usleep(20 * 1000);
        EXPECT_EQ(read(ran), program.string()) << folder;
        EXPECT_FALSE(fs::exists(ran.string() + ".wrong")) << folder;
    }
}

TEST_F(AutostartLinux, FallsBackToDotConfigInHome) {
    for (const char* config : {"", "relative/config"}) {
        setenv("XDG_CONFIG_HOME", config, 1);
        setenv("HOME", (root / "home").c_str(), 1);
        set_autostart_program(true, "/opt/velto/velto");
        EXPECT_TRUE(fs::exists(root / "home/.config/autostart/velto.desktop")) << config;
        set_autostart_program(false, "");
        EXPECT_FALSE(fs::exists(root / "home/.config/autostart/velto.desktop")) << config;
    }
}

TEST_F(AutostartLinux, FailuresThrowAReadableError) {
    // The configuration folder is a plain file: the autostart folder cannot be made.
    std::ofstream(root / "config") << "not a folder";
    try {
        set_autostart_program(true, "/opt/velto/velto");
        FAIL() << "no error";
    } catch (const AutostartError& error) {
        EXPECT_NE(std::string(error.what()).find((root / "config").string()), std::string::npos)
            << error.what();
    }

    // Something that is not a file stands where the entry would be removed.
    fs::remove(root / "config");
    fs::create_directories(root / "config/autostart/velto.desktop/inside");
    EXPECT_THROW(set_autostart_program(false, ""), AutostartError);
    fs::remove_all(root / "config/autostart/velto.desktop");

    // A folder that cannot be written to (root may write anywhere).
    if (geteuid() != 0) {
        fs::permissions(root / "config/autostart", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(set_autostart_program(true, "/opt/velto/velto"), AutostartError);
        fs::permissions(root / "config/autostart", fs::perms::owner_all);
    }
}
