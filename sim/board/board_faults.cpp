#include "sim/board/board_faults.h"

namespace vxsim {

uint32_t part_seed(uint64_t seed, FaultPart part) {
    constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;
    uint64_t z = seed + kGoldenGamma * static_cast<uint64_t>(part);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<uint32_t>(z >> 32);
}

} // namespace vxsim
