// Faults of the serial wire between the driver and the MCU, as the MCU's side lays them on:
// replies that lose or repeat a byte, start before the command is in, end after the driver
// stopped listening, an MCU that resets in the middle of an exchange, and spikes on the
// receive line. Where in a reply a fault strikes is drawn from the wire's random stream.
#pragma once

#include <cstdint>

#include "sim/kernel/sim_kernel.h"

namespace vxsim {

enum class WireFault {
    kNone,
    kDrop,      // one byte of the reply is not sent
    kDuplicate, // one byte of the reply is sent twice
    kEarly,     // the reply starts before the command is complete (a stale copy of the last
                // reply to the same command) and the command gets no other answer
    kLateEnd,   // the last byte comes after the driver has stopped listening
    kReset,     // the MCU resets during the command or the reply and is deaf for a while
    kGlitch,    // spikes on the receive line around the reply
    kLate,      // the reply starts late by up to late_max, so that its tail can fall into the
                // driver's next attempt, ahead of the reply to that attempt's command
};

// After `skip` answered commands, the next `replies` replies carry the fault.
struct WireFaults {
    WireFault kind = WireFault::kNone;
    int skip = 0;
    int replies = 0;
    Nanoseconds deaf_for = 200 * kMillisecond;        // how long a reset takes
    int spikes = 6;                                   // per faulted reply
    Nanoseconds spike_width_max = 400 * kMicrosecond; // half a bit time
    Nanoseconds late_max = 400 * kMillisecond;        // beyond an attempt's 300 ms wait
};

} // namespace vxsim
