/*
 * Appends timestamped error lines to the log file, one per call, and lets no exception escape
 * either overload. A mutex serialises appends from several threads. The second overload turns an
 * exception into its class name and what() text, then hands over to the first.
 */
#include "app/error_log.h"

#include "app/paths.h"

#include <QDateTime>
#include <QFile>
#include <mutex>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <memory>
#endif

namespace {

// A function-local static, so the mutex exists on first use, whatever the order of static
// initialisation.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

QString class_name_of(const std::exception& error) {
    const char* mangled = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // Example: a demangled "ns::Bad_input" is cut to "Bad_input"; when demangling fails, or on
    // other compilers, the raw typeid name is returned.
    if (status == 0 && demangled) {
        const QString full = QString::fromLatin1(demangled.get());
        return full.section("::", -1);
    }
#endif
    return QString::fromLatin1(mangled);
}

} // namespace

void log_error(const QString& context, const QString& kind, const QString& message) noexcept {
    try {
        // The line is built before the lock is taken, so only the open, write and close hold the
        // mutex.
        const QString line =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " [" +
            context + "] " + kind + ": " + message + QString::fromLatin1(LINE_SEPARATOR);
        const QByteArray bytes = line.toUtf8();
        std::lock_guard<std::mutex> lock(log_mutex());
        QFile file(log_file());
        // A log file that cannot be opened drops the line silently.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(bytes);
        file.close();
    } catch (...) {
        // The log never reports its own failures.
    }
}

void log_error(const QString& context, const std::exception& error) noexcept {
    try {
        log_error(context, class_name_of(error), QString::fromUtf8(error.what()));
    } catch (...) {
    }
}
