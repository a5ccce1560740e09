// What the attribute files must answer, worked out here from their rules and without the
// driver's helpers, for the stress tests and the fuzz targets to hold the driver against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hardening {

// A whole decimal number as the kernel's strict conversions take it: an optional sign
// ('-' only when `allow_minus`), digits, at most one trailing newline, ending at a 0 byte.
// The magnitude, or nullopt when the text is not such a number or exceeds `max_magnitude`
// (then `too_large` is set). As in the kernel, digits beyond 64 bits are too large whatever
// follows them.
inline std::optional<unsigned long long> strict_decimal(const std::string &raw, bool allow_minus,
                                                        unsigned long long max_magnitude,
                                                        bool *negative = nullptr,
                                                        bool *too_large = nullptr) {
    std::string text = raw.substr(0, raw.find('\0'));
    bool large = false;
    if (too_large)
        *too_large = false;
    bool minus = false;
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        minus = text[0] == '-';
        text.erase(0, 1);
    }
    size_t digits = 0;
    unsigned long long magnitude = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const unsigned digit = static_cast<unsigned>(text[digits] - '0');
        large |= magnitude > (~0ULL - digit) / 10;
        magnitude = magnitude * 10 + digit;
    }
    if (large) {
        if (too_large)
            *too_large = true;
        return std::nullopt;
    }
    std::string rest = text.substr(digits);
    if (digits == 0 || !(rest.empty() || rest == "\n"))
        return std::nullopt;
    if (magnitude > max_magnitude) {
        if (too_large)
            *too_large = true;
        return std::nullopt;
    }
    if (negative)
        *negative = minus;
    return magnitude;
}

// What a settings read shows for the value text of a reply: a whole decimal number that fits
// 64 bits without its leading zeros, anything else as it stands up to a 0 byte; a newline.
inline std::string page_for(const std::string &raw) {
    bool negative = false;
    auto positive = strict_decimal(raw, true, (1ULL << 63) - 1, &negative);
    auto magnitude = positive ? positive : strict_decimal(raw, true, 1ULL << 63, &negative);
    if (!magnitude || (!negative && *magnitude > (1ULL << 63) - 1))
        return raw.substr(0, raw.find('\0')) + "\n";
    if (*magnitude == 0)
        return "0\n";
    std::string page = negative ? "-" : "";
    page += std::to_string(*magnitude);
    page += '\n';
    return page;
}

inline std::string padded(const std::string &value, int width) {
    return std::string(static_cast<size_t>(width) - value.size(), '0') + value;
}

inline char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// The value field a settings write sends for `input`, or nullopt when the write is refused
// before the MCU is asked: only trailing newlines, carriage returns and spaces are dropped.
inline std::optional<std::string> settings_field(const std::string &input, int width) {
    std::string value = input;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    if (value.empty() || static_cast<int>(value.size()) > width)
        return std::nullopt;
    for (char &c : value)
        c = upper(c);
    return padded(value, width);
}

// The level a status write drives, from the line's level now; -1: the text is refused.
inline int status_write_level(const std::string &text, int level_now) {
    const char first = text.empty() ? '\0' : upper(text[0]);
    const char second = text.size() > 1 ? upper(text[1]) : '\0';
    switch (first) {
    case '1':
    case 'Y':
    case 'E':
        return 1;
    case '0':
    case 'N':
    case 'D':
        return 0;
    case 'O':
        return second == 'N' ? 1 : second == 'F' ? 0 : -1;
    case 'F':
    case 'T':
        return level_now == 1 ? 0 : 1;
    default:
        return -1;
    }
}

} // namespace hardening
