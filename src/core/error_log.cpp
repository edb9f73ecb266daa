#include "core/error_log.h"

#include "core/paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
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

// Longest message an entry keeps, in UTF-8 bytes after escaping.
constexpr qsizetype MAX_MESSAGE_BYTES = 64 * 1024;
// Past this size the log becomes the old log and a new one starts.
constexpr qint64 MAX_LOG_BYTES = 1024 * 1024;

bool is_control(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Every C0 and C1 control character as an escape: \n, \r and \t by name, the rest by number.
QString escape_controls(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!is_control(code))
            escaped += c;
        else if (code == '\n')
            escaped += QStringLiteral("\\n");
        else if (code == '\r')
            escaped += QStringLiteral("\\r");
        else if (code == '\t')
            escaped += QStringLiteral("\\t");
        else
            escaped += QStringLiteral("\\x%1").arg(int(code), 2, 16, QChar('0'));
    }
    return escaped;
}

// One entry is one line of at most 64 KiB of message, cut at a character boundary.
QByteArray one_line(const QString& message) {
    const QString limited = message.left(MAX_MESSAGE_BYTES); // each unit is at least one byte
    QByteArray bytes = escape_controls(without_url_user_info(limited)).toUtf8();
    if (bytes.size() <= MAX_MESSAGE_BYTES && limited.size() == message.size())
        return bytes;
    qsizetype end = std::min(bytes.size(), MAX_MESSAGE_BYTES);
    while (end > 0 && end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end; // not inside a multi-byte character
    bytes.truncate(end);
    return bytes + "…";
}

// The log past its size becomes the one old file (replacing the previous one).
void rotate_if_full(const QString& path, qint64 adding) {
    const qint64 size = QFileInfo(path).size();
    if (size == 0 || size + adding <= MAX_LOG_BYTES)
        return;
    const QString old = path + ".1";
    QFile::remove(old);
    QFile::rename(path, old);
}

} // namespace

QString without_url_user_info(const QString& text) {
    // scheme://user:password@host: everything between "//" and the last "@" before the path.
    static const QRegularExpression user_info(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    QString cleaned = text;
    return cleaned.replace(user_info, QStringLiteral("\\1"));
}

void log_error(const QString& context, const QString& kind, const QString& message) noexcept {
    try {
        const QByteArray bytes =
            (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " [" +
             escape_controls(context) + "] " + escape_controls(kind) + ": ")
                .toUtf8() +
            one_line(message) + LINE_SEPARATOR;
        std::lock_guard<std::mutex> lock(log_mutex());
        const QString path = log_file();
        rotate_if_full(path, bytes.size());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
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
