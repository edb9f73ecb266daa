#pragma once
// The key vocabulary shared by both keyboard hook backends, and the parser of combination strings.
// Internal to the OS layer.

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::keys {

// Key ids: the four modifiers, space, enter, a..z, 0..9, f1..f12.
enum : int {
    ctrl = 0,
    shift = 1,
    alt = 2,
    win = 3,
    space = 4,
    enter = 5,
    letter_a = 6,   // a..z: 6..31
    digit_0 = 32,   // 0..9: 32..41
    function_1 = 42 // f1..f12: 42..53
};
constexpr int key_count = 54;

using KeySet = std::bitset<key_count>;

// The id of a lower-case key name, or nothing when the name is outside the vocabulary.
std::optional<int> key_from_name(std::string_view name);

// The name of a key id ("ctrl", "a", "f12").
std::string key_name(int key);

inline bool is_modifier(int key) {
    return key >= ctrl && key <= win;
}

// Splits "ctrl+shift+space" into key ids in the order written, dropping repeats. Names are
// matched without regard to case and surrounding blanks. Throws HookError for an empty
// combination, an empty name ("ctrl++a") or a name outside the vocabulary.
std::vector<int> parse_combo(const std::string& combo);

} // namespace platform::keys
