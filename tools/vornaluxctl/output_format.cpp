#include "tools/vornaluxctl/output_format.h"

#include <algorithm>
#include <cstdio>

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

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Control characters, and bytes above 127 (an MCU's garbled answer is shown as
            // received), as \u00XX: the output stays valid JSON, and ASCII, whatever a file
            // holds.
            if (c < 0x20 || c >= 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

} // namespace vxctl
