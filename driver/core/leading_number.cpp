// Decimal numbers at the start of a text, with their overflow checked.
#include "driver/core/leading_number.h"

namespace vornalux {

LeadingNumber readLeadingNumber(const char *text, const char *end) {
    const char *at = text;
    const bool negative = at < end && *at == '-';
    if (negative)
        ++at;
    // The magnitude of INT64_MIN is one more than INT64_MAX's.
    const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        if (magnitude > (limit - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (overflow)
        return {0, at, true};
    const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return {value, at, false};
}

} // namespace vornalux
