// Start-up entry on Linux: the freedesktop autostart file velto.desktop.
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path config_dir() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && *config_home && fs::path(config_home).is_absolute())
        return config_home;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return fs::path(home) / ".config";
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        return fs::path(user->pw_dir) / ".config";
    throw AutostartError("Cannot find the user's configuration directory");
}

fs::path entry_path() {
    return config_dir() / "autostart" / "velto.desktop";
}

// One Exec= argument: in double quotes with ", `, $ and \ escaped, % doubled (field codes),
// then the escapes of a desktop-file string value (\\, \n, \t, \r).
std::string exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string unescape_value(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const char next = value[++i];
        text += next == 's'   ? ' '
                : next == 'n' ? '\n'
                : next == 't' ? '\t'
                : next == 'r' ? '\r'
                              : next;
    }
    return text;
}

// Reverses exec_argument for every argument of an Exec= value.
std::vector<std::string> parse_exec(const std::string& value) {
    const std::string exec = unescape_value(value);
    std::vector<std::string> args;
    size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        const bool quoted = exec[i] == '"';
        if (quoted)
            ++i;
        for (; i < exec.size(); ++i) {
            const char c = exec[i];
            if (quoted && c == '"') {
                ++i;
                break;
            }
            if (!quoted && c == ' ')
                break;
            if (quoted && c == '\\' && i + 1 < exec.size())
                arg += exec[++i];
            else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
                arg += exec[++i];
            else
                arg += c;
        }
        args.push_back(arg);
    }
    return args;
}

// The program's path is written as one argument as it is: never taken apart and put together
// again, so no character of a folder name can split it.
std::string desktop_entry(const std::string& program) {
    const std::string exec = exec_argument(program);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velto\n"
           "Comment=AI text actions for the clipboard\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string describe(const fs::filesystem_error& error) {
    return std::string(error.code().message()) + ": " + error.path1().string();
}

// Written beside the entry and renamed over it, so the entry is never half-written.
void write_entry(const fs::path& path, const std::string& content) {
    try {
        fs::create_directories(path.parent_path());
    } catch (const fs::filesystem_error& error) {
        throw AutostartError("Cannot create the autostart folder: " + describe(error));
    }
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) {
            const std::string reason = std::strerror(errno);
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw AutostartError("Cannot write " + temporary.string() + ": " + reason);
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw AutostartError("Cannot write " + path.string() + ": " + error.message());
    }
}

} // namespace

void set_autostart_program(bool enabled, const std::string& program) {
    const fs::path path = entry_path();
    if (enabled) {
        write_entry(path, desktop_entry(program));
        return;
    }
    std::error_code error;
    fs::remove(path, error); // a missing entry is no error
    if (error)
        throw AutostartError("Cannot remove " + path.string() + ": " + error.message());
}

std::string autostart_program() {
    std::ifstream in(entry_path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) {
            const std::vector<std::string> args = parse_exec(line.substr(5));
            return args.empty() ? std::string() : args.front();
        }
    return {};
}

std::string executable_path() {
    std::error_code error;
    std::string path = fs::read_symlink("/proc/self/exe", error).string();
    if (error)
        return {};
    // Once an update has replaced the running file, the link names the old one as deleted; the
    // new file is at the same path.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

void set_app_user_model_id(const std::string&) noexcept {}

} // namespace platform
