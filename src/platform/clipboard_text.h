#pragma once
// Text as the Linux clipboards (X11 selections, a Wayland compositor's data control) carry it:
// the mark a password manager puts beside a secret, and Latin-1 text. Shared by both backends.

#include <string>

namespace platform {

// The format by which an owner marks its content as secret, and the mark's value.
inline constexpr const char* SECRET_HINT = "x-kde-passwordManagerHint";
inline constexpr const char* SECRET_HINT_VALUE = "secret";

// Whether a hint's value says "secret", as toolkits write it: maybe with a line end or a null
// after it.
inline bool is_secret_hint_value(std::string value) {
    while (!value.empty() && (value.back() == '\0' || value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value == SECRET_HINT_VALUE;
}

// The STRING format is Latin-1.
inline std::string latin1_to_utf8(const std::string& latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

} // namespace platform
