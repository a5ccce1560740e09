// The firmware intake: sequences of writes of arbitrary bytes into mcu/fw_install, with the
// boot loader behind a wire that may go wrong.
//
// Input: one byte picks a wire fault and one its seed; the rest is the file, cut into
// write() calls at every 0xFF byte (a byte no Intel HEX text holds). Every input starts
// from a fresh image: a write of the start line alone comes first.
#include <cstdint>

#include "tests/fuzz/harness.h"
#include "driver/mcu/firmware.h"
#include "sim/board/board_faults.h"
#include "sim/board/boot_loader.h"

namespace {

using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;
using vxsim::WireFault;

// Block commands the boot loader answers per input: enough for a short image, and a bound
// on the time a large image (or a loop of end records) may take.
constexpr int kBlockCommandsPerInput = 12;
// A flashing run that the boot loader stops answering ends after three failed attempts of
// its next exchange; each write holds at most one run.
constexpr Nanoseconds kWriteBound = 120 * kSecond;
constexpr int kLastBlock = vornalux::kFwImageSize - vornalux::kFwBlockSize;

struct World {
    fuzz::Setup setup;
    vxsim::SimMcu *mcu = nullptr;
    int block_commands = 0;
};

World &world() {
    return fuzz::wire_world<World>([](World &w, const std::vector<uint8_t> &command,
                                      std::optional<std::vector<uint8_t>> reply) {
        if (command.size() > 2 && command[1] == 'B' && command[2] != 'O' &&
            ++w.block_commands > kBlockCommandsPerInput)
            return std::optional<std::vector<uint8_t>>();
        return reply;
    });
}

long write_piece(const std::string &piece) {
    long rc = 0;
    fuzz::in_process("fw write", kWriteBound, [&] {
        rc = fuzz::kernel().sysfs_write(fuzz::class_path("mcu/fw_install"), piece).rc;
    });
    return rc;
}

bool installed_since(size_t log_index) {
    const auto &log = fuzz::kernel().log();
    for (size_t i = log_index; i < log.size(); ++i)
        if (log[i].text == "vornalux: firmware installed. Waiting for shutdown...")
            return true;
    return false;
}

// A run that reports success has put the image into the flash: every body block it read back
// and the head block that makes the firmware valid.
void check_installed(const vxsim::BootLoader &boot_loader) {
    FUZZ_CHECK(boot_loader.fw_valid(), "an install succeeded with the firmware invalid");
    for (int i = vornalux::kFwHeadBlock; i < vornalux::kFwBodyStart; ++i)
        FUZZ_CHECK(boot_loader.flash()[static_cast<size_t>(i)] == vornalux::fwBytes[i],
                   "the head block differs from the image at " + std::to_string(i));
}

void check_piece(const std::string &piece, long rc, int writes) {
    const long count = static_cast<long>(piece.size());
    FUZZ_CHECK(rc == count || rc == -VXK_EINVAL || rc == -VXK_EIO,
               "a write returned " + std::to_string(rc));
    FUZZ_CHECK(vornalux::fwLineIdx >= 0 && vornalux::fwLineIdx <= vornalux::kFwLineTextMax,
               "the pending line outgrew its buffer");
    // Each run raises the highest index by one block; a run per write at most.
    FUZZ_CHECK(vornalux::fwMaxAddr <= 15998 + vornalux::kFwBlockSize * writes,
               "the image reaches past its end");
    FUZZ_CHECK(vornalux::fwProgress >= 0 && vornalux::fwProgress <= 100, "progress out of range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = world();
    fuzz::Input input(data, size);
    vxsim::BoardFaults faults;
    faults.wire.kind = static_cast<WireFault>(input.byte() % 7);
    faults.seed = input.byte();
    faults.wire.skip = static_cast<int>(faults.seed % 8);
    faults.wire.replies = 1 + static_cast<int>(faults.seed % 3);
    faults.wire.deaf_for = (50 + 10 * static_cast<int64_t>(faults.seed % 64)) * kMillisecond;
    w.setup.board->set_faults(faults);
    w.block_commands = 0;
    const vxsim::BootLoader &boot_loader = *w.setup.board->boot_loader();
    const size_t accesses_before = boot_loader.accesses().size();

    FUZZ_CHECK(write_piece(":020000040000FA\n") == 16, "the start line alone is refused");
    const std::string file = input.rest();
    int writes = 1;
    for (size_t at = 0; at <= file.size();) {
        size_t cut = file.find('\xff', at);
        if (cut == std::string::npos)
            cut = file.size();
        const std::string piece = file.substr(at, cut - at);
        at = cut + 1;
        if (piece.empty())
            continue;
        const size_t log_before = fuzz::kernel().log().size();
        const long rc = write_piece(piece);
        check_piece(piece, rc, ++writes);
        if (rc > 0 && installed_since(log_before))
            check_installed(boot_loader);
    }
    for (size_t i = accesses_before; i < boot_loader.accesses().size(); ++i) {
        const int address = boot_loader.accesses()[i].address;
        FUZZ_CHECK(address >= vornalux::kFwHeadBlock && address <= kLastBlock,
                   "a block outside the image was sent: " + std::to_string(address));
    }
    // Late bytes and a reset MCU settle before the next input.
    w.setup.board->set_faults({});
    fuzz::kernel().run_for(3 * kSecond);
    fuzz::check_between_inputs(w.setup.probed);
    return 0;
}
