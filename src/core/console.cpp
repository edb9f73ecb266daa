#include "core/console.h"

#include <iostream>
#include <mutex>

void console_line(const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::cout << line << std::endl;
}

void console_line(const QString& line) {
    console_line(line.toStdString());
}

void console_line(const char* line) {
    console_line(std::string(line));
}
