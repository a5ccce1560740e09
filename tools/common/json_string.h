// JSON string literals as the programs write them: vornaluxctl's --json output and the MQTT
// bridge's payloads say a value the same way.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vxtool {

// A JSON string literal, quotes included; control characters and bytes above 127 as
// \u00XX (a byte read as the character of that number).
inline std::string json_string(std::string_view text) {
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

} // namespace vxtool
