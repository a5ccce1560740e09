#include "tools/vornaluxctl/output_format.h"

#include <algorithm>

namespace vxctl {
namespace {

bool plain_shell_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:,+@%").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string shell_word(std::string_view value) {
    if (!value.empty() && std::all_of(value.begin(), value.end(), plain_shell_char))
        return std::string(value);
    std::string word = "'";
    for (char c : value)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string key_value(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + shell_word(value);
}

} // namespace vxctl
