/*
 * Converts between UTF-8 and UTF-16 by calling each Win32 conversion twice: first to measure, then
 * to fill a buffer of that size. system_message turns an error code into one trimmed line ending
 * in the code.
 */
#pragma once
// UTF-8 <-> UTF-16 and readable system error messages. Internal to the Win32 backend.

#include <windows.h>

#include <string>

namespace platform::win32 {

inline std::wstring to_wide(const std::string& text) {
    if (text.empty())
        return {};
    // With a null output and size 0 the call returns the needed length; lengths are passed
    // explicitly, so no terminator is added.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline std::string to_utf8(const wchar_t* text, size_t length) {
    if (length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

inline std::string to_utf8(const std::wstring& text) {
    return to_utf8(text.data(), text.size());
}

// The system's text for an error code, e.g. "Access is denied. (error 5)".
inline std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a new buffer's pointer through &buffer, which is
    // freed below with LocalFree.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = buffer ? to_utf8(buffer, length) : std::string();
    if (buffer)
        LocalFree(buffer);
    // Strips trailing line breaks, spaces and periods, e.g. "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "System error";
    return message + " (error " + std::to_string(code) + ")";
}

} // namespace platform::win32
