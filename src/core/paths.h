#pragma once
// Where the program keeps its files.

#include <QString>

// The data directory: the program's own directory, or the per-user application data directory
// when the program's directory is not writable (an installed program).
QString appdata_dir();
QString log_dir();                // appdata_dir() + "/logs"
QString log_file();               // log_dir() + "/velto.log"
QString software_settings_file(); // appdata_dir() + "/software_settings.json"

// Creates the data directory and its "logs" subdirectory when missing. Runs first in main().
void ensure_data_dirs();

// Picks the data directory: `program_dir` when it can be written to, else `fallback`.
QString choose_data_dir(const QString& program_dir, const QString& fallback);

// Tests point the data directory somewhere of their own.
void set_appdata_dir_for_tests(const QString& dir);

// The platform's line separator for the text files the program writes.
inline constexpr const char* LINE_SEPARATOR =
#ifdef _WIN32
    "\r\n";
#else
    "\n";
#endif
