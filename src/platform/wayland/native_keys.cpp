#include "platform/wayland/native_keys.h"

#include "platform/key_names.h"
#include "platform/wayland/data_control.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace platform::wayland {
namespace {

// Linux input key codes (linux/input-event-codes.h) of the names of the key vocabulary.
std::uint32_t evdev_code(const std::string& name) {
    static const std::map<std::string, std::uint32_t> codes = {
        {"ctrl", 29}, {"shift", 42}, {"alt", 56}, {"win", 125}, {"space", 57}, {"enter", 28},
        {"a", 30},    {"b", 48},     {"c", 46},   {"d", 32},    {"e", 18},     {"f", 33},
        {"g", 34},    {"h", 35},     {"i", 23},   {"j", 36},    {"k", 37},     {"l", 38},
        {"m", 50},    {"n", 49},     {"o", 24},   {"p", 25},    {"q", 16},     {"r", 19},
        {"s", 31},    {"t", 20},     {"u", 22},   {"v", 47},    {"w", 17},     {"x", 45},
        {"y", 21},    {"z", 44},     {"1", 2},    {"2", 3},     {"3", 4},      {"4", 5},
        {"5", 6},     {"6", 7},      {"7", 8},    {"8", 9},     {"9", 10},     {"0", 11},
        {"f1", 59},   {"f2", 60},    {"f3", 61},  {"f4", 62},   {"f5", 63},    {"f6", 64},
        {"f7", 65},   {"f8", 66},    {"f9", 67},  {"f10", 68},  {"f11", 87},   {"f12", 88}};
    const auto found = codes.find(name);
    return found == codes.end() ? 0 : found->second;
}

// How long the window may take to read the pasted text; after that it counts as not taken.
constexpr auto PASTE_WAIT = std::chrono::milliseconds(2000);
// A toolkit reads the text in its own time after the pipe ended, and asks again when the
// clipboard changes meanwhile: the moment it is given before the old text goes back.
constexpr auto SETTLE = std::chrono::milliseconds(300);

struct Before {
    std::string text;
    bool secret = false; // goes back with the mark, so history tools keep skipping it
};

// The clipboard's text now, or nothing when it cannot be read (it is then left as the paste
// leaves it).
std::optional<Before> clipboard_before(DataControl& connection) {
    try {
        const ClipboardReadLimits limits{500, 2000, 64u << 20};
        if (std::optional<std::string> text = connection.read_text(limits, true))
            return Before{std::move(*text), false};
        return Before{connection.read_text(limits, false).value_or(std::string()), true};
    } catch (const ClipboardError&) {
        return std::nullopt;
    }
}

void put_back(DataControl& connection, const std::optional<Before>& before) {
    if (!before)
        return;
    if (before->text.empty())
        connection.clear_own();
    else
        connection.write_text(before->text, before->secret);
}

} // namespace

PasteOutcome paste_into_native_window(const std::string& text) {
    DataControl* connection = session_data_control();
    if (!connection || !connection->has_virtual_keyboard()) {
        write_clipboard_text(text);
        return PasteOutcome::left_on_clipboard;
    }
    const std::optional<Before> before = clipboard_before(*connection);
    const std::uint64_t served = connection->served_text_requests();
    connection->write_text(text, true);
    try {
        if (!send_native_chord("ctrl+v")) {
            connection->write_text(text, false);
            return PasteOutcome::left_on_clipboard;
        }
    } catch (...) {
        put_back(*connection, before);
        throw;
    }
    const auto deadline = std::chrono::steady_clock::now() + PASTE_WAIT;
    while (connection->served_text_requests() == served &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (connection->served_text_requests() == served) {
        connection->write_text(text, false);
        return PasteOutcome::not_taken;
    }
    std::this_thread::sleep_for(SETTLE);
    put_back(*connection, before);
    return PasteOutcome::pasted;
}

bool can_send_native_keys() {
    DataControl* connection = session_data_control();
    return connection && connection->has_virtual_keyboard();
}

bool send_native_chord(const std::string& combo) {
    DataControl* connection = session_data_control();
    if (!connection || !connection->has_virtual_keyboard())
        return false;
    std::vector<std::uint32_t> codes;
    for (const int key : keys::parse_combo(combo)) {
        const std::uint32_t code = evdev_code(keys::key_name(key));
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    return connection->send_chord(codes.data(), static_cast<int>(codes.size()));
}

} // namespace platform::wayland
