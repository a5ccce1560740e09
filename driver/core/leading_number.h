// A decimal number at the start of a text, where what follows it is the caller's to read.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

struct LeadingNumber {
    int64_t value;   // 0 when there are no digits or the number overflowed
    const char *end; // the first character not read
    bool overflow;   // the digits are beyond the range of int64_t
};

// An optional '-', then decimal digits, up to the first other character or end (the old
// simple_strtol's grammar in base 10: no digits read as 0, and end is then text, or past a
// lone '-'), but an overflow is reported instead of wrapped. A number that does not fit
// reads all its digits, so that end is where the text goes on.
LeadingNumber readLeadingNumber(const char *text, const char *end);

} // namespace vornalux
