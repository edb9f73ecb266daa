#pragma once
// The plain-text error log: one line per entry, "{time} [{context}] {kind}: {message}". The file
// is the user's own (mode 0600); past 1 MiB it becomes the one old file kept (".1") and a new one
// starts. A message's control characters are written as escapes (so a server's terminal escape
// sequences never reach a terminal that shows the log), it is cut at 64 KiB, and the user name
// and password of any URL in it are left out.

#include <QString>
#include <exception>

// Kind name for conditions that callers log themselves rather than failed operations.
inline const QString KIND_EXCEPTION = QStringLiteral("Exception");

// Appends one entry to the log file. Callable from any thread; entries from several threads never
// interleave. Never fails and never throws: a failure to write loses the entry silently.
void log_error(const QString& context, const QString& kind, const QString& message) noexcept;

// `text` with the user information ("alice:password@") of every URL in it removed: for URLs and
// messages that may hold one, wherever they are shown or logged.
QString without_url_user_info(const QString& text);

// Logs a caught exception: its kind is the exception's class name.
void log_error(const QString& context, const std::exception& error) noexcept;
