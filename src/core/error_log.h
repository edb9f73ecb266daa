#pragma once
// The plain-text error log: one line per entry, "{time} [{context}] {kind}: {message}".

#include <QString>
#include <exception>

// Kind name for conditions that callers log themselves rather than failed operations.
inline const QString KIND_EXCEPTION = QStringLiteral("Exception");

// Appends one entry to the log file. Callable from any thread; entries from several threads never
// interleave. Never fails and never throws: a failure to write loses the entry silently.
void log_error(const QString& context, const QString& kind, const QString& message) noexcept;

// Logs a caught exception: its kind is the exception's class name.
void log_error(const QString& context, const std::exception& error) noexcept;
