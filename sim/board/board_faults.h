// Every fault of a simulated board in one record, and the one seed they are drawn from: the
// simulated kernel's, the serial wire's, the MCU's, its boot loader's and the secure
// element's. A fault run replays from (seed, faults): the board hands each part a random
// stream of its own, seeded from the one seed, so that turning one part's faults on does not
// move the draws of another.
#pragma once

#include <cstdint>

#include "sim/board/boot_loader.h"
#include "sim/board/sim_atecc.h"
#include "sim/board/sim_mcu.h"
#include "sim/board/wire_faults.h"
#include "sim/kernel/sim_kernel.h"

namespace vxsim {

// The parts of a board that draw faults, numbered for the seed split.
enum class FaultPart : uint64_t {
    kKernel = 1,
    kWire = 2,
    kMcu = 3,
    kBootLoader = 4,
    kSecureElement = 5, // draws nothing yet: its faults are all fixed
};

// The seed of one part's stream: the part's number-th output of a SplitMix64 generator
// started at the board's seed (that generator is made to give well-spread, unrelated values
// from neighbouring starts, so seeds 1, 2, 3 ... give unrelated runs).
uint32_t part_seed(uint64_t seed, FaultPart part);

struct BoardFaults {
    uint64_t seed = 1;
    KernelFaults kernel;
    // Late timer expiries drawn from the kernel's stream (rate 0: none); the rule's own seed
    // is replaced by the kernel part's. Above rate 0 it takes the place of any
    // kernel.timer_lateness.
    LateTimers late_timers;
    WireFaults wire;
    McuFaults mcu;
    BootLoaderOptions boot_loader;
    SimAteccFaults atecc;
};

} // namespace vxsim
