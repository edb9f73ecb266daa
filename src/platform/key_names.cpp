#include "platform/key_names.h"

#include "platform/keyboard_hook.h"

#include <algorithm>
#include <array>

namespace platform::keys {
namespace {

constexpr std::array<std::string_view, 6> named_keys = {"ctrl", "shift", "alt",
                                                        "win",  "space", "enter"};

std::string lower_trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    std::string result(text.substr(first, last - first + 1));
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return result;
}

} // namespace

std::optional<int> key_from_name(std::string_view name) {
    for (size_t i = 0; i < named_keys.size(); ++i)
        if (named_keys[i] == name)
            return static_cast<int>(i);
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return letter_a + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return digit_0 + (name[0] - '0');
    if ((name.size() == 2 || name.size() == 3) && name[0] == 'f' && name[1] >= '1' &&
        name[1] <= '9') {
        int number = name[1] - '0';
        if (name.size() == 3) {
            if (name[2] < '0' || name[2] > '9')
                return std::nullopt;
            number = number * 10 + (name[2] - '0');
        }
        if (number >= 1 && number <= 12)
            return function_1 + number - 1;
    }
    return std::nullopt;
}

std::string key_name(int key) {
    if (key >= ctrl && key <= enter)
        return std::string(named_keys[static_cast<size_t>(key)]);
    if (key >= letter_a && key < digit_0)
        return std::string(1, static_cast<char>('a' + key - letter_a));
    if (key >= digit_0 && key < function_1)
        return std::string(1, static_cast<char>('0' + key - digit_0));
    if (key >= function_1 && key < key_count)
        return "f" + std::to_string(key - function_1 + 1);
    return {};
}

std::vector<int> parse_combo(const std::string& combo) {
    if (lower_trimmed(combo).empty())
        throw HookError("Empty key combination");
    std::vector<int> result;
    std::string_view rest = combo;
    while (true) {
        const auto plus = rest.find('+');
        const std::string name = lower_trimmed(rest.substr(0, plus));
        if (name.empty())
            throw HookError("Empty key name in combination '" + combo + "'");
        const auto key = key_from_name(name);
        if (!key)
            throw HookError("Unknown key name '" + name + "' in combination '" + combo + "'");
        if (std::find(result.begin(), result.end(), *key) == result.end())
            result.push_back(*key);
        if (plus == std::string_view::npos)
            break;
        rest.remove_prefix(plus + 1);
    }
    return result;
}

} // namespace platform::keys
