#include "core/error_log.h"

#include "core/paths.h"

#include <QDateTime>
#include <QFile>
#include <mutex>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <memory>
#endif

namespace {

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
    if (status == 0 && demangled) {
        const QString full = QString::fromLatin1(demangled.get());
        return full.section("::", -1);
    }
#endif
    return QString::fromLatin1(mangled);
}

// Longest message an entry keeps, in UTF-16 units.
constexpr qsizetype MAX_MESSAGE = 64 * 1024;

// One entry is one line: line breaks inside the message are written as \n and \r, and a huge
// message is cut.
QString one_line(const QString& message) {
    QString text =
        message.size() > MAX_MESSAGE ? message.left(MAX_MESSAGE) + QStringLiteral("…") : message;
    text.replace('\r', QStringLiteral("\\r"));
    text.replace('\n', QStringLiteral("\\n"));
    return text;
}

} // namespace

void log_error(const QString& context, const QString& kind, const QString& message) noexcept {
    try {
        const QString line =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " [" +
            context + "] " + kind + ": " + one_line(message) + QString::fromLatin1(LINE_SEPARATOR);
        const QByteArray bytes = line.toUtf8();
        std::lock_guard<std::mutex> lock(log_mutex());
        QFile file(log_file());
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
