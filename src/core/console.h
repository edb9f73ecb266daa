#pragma once
// Console lines: what the program tells a terminal ("[settings] ✓ Saved successfully"). Users and
// the tests read them as they come, so each line is flushed at once.

#include <QString>
#include <string>

// Writes `line` and a newline to standard output, UTF-8, and flushes. Callable from any thread;
// lines from several threads never interleave.
void console_line(const QString& line);
// The same for text that is UTF-8 already (messages of the OS layer), written byte for byte.
void console_line(const std::string& line);
void console_line(const char* line);
