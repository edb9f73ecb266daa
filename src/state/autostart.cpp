/*
 * Registers or unregisters the running executable for start-up through the platform layer. Every
 * failure, a thrown exception included, becomes an "[autostart]" console line and is never passed
 * on to the caller.
 */
#include "state/autostart.h"

#include "core/console.h"
#include "platform/autostart.h"

namespace {

void print_failure(const std::string& message) {
    console_line("[autostart] " + message);
}

} // namespace

QString executable_command() {
    const QString path = QString::fromStdString(platform::executable_path());
    // The quotes keep a path with spaces as one argument; an unknown path gives an empty command
    // rather than a pair of quotes.
    return path.isEmpty() ? QString() : "\"" + path + "\"";
}

void set_autostart(bool enabled) {
    try {
        // Removing the entry needs no path, so the path is looked up only when enabling.
        const std::string program = enabled ? platform::executable_path() : std::string();
        if (enabled && program.empty()) {
            print_failure("Cannot find the program's own path");
            return;
        }
        platform::set_autostart_program(enabled, program);
    } catch (const std::exception& error) {
        print_failure(error.what());
    } catch (...) {
        print_failure("Unknown error");
    }
}
