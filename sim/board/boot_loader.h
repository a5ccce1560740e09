// The MCU's boot loader: "XBOOT" switches into it, then 64-byte blocks of its flash are
// written and read back in one 72-byte packet layout with a 16-bit checksum.
//
// A state model: it keeps the flash and whether it is running, and answers the commands
// the simulated MCU's framer hands it. The firmware counts as valid while its first block
// (0x5C0) is not all 0xFF.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "sim/board_facts/firmware_image.h"
#include "sim/board/mcu_command_handler.h"

namespace vxsim {

// How a reply to one block command goes wrong.
enum class BlockReplyFault {
    kNone,
    kMissing,   // no reply at all
    kWrongText, // a reply of the right length that says something else
    kOneShort,  // the reply without its last byte
    kOneLong,   // the reply and one byte more
};

enum class BlockCommand { kWrite, kRead };

// Every fault of the boot loader, in one place.
struct BootLoaderOptions {
    bool never_answers = false; // a boot loader that is not there: no reply to anything
    // The reply to "XBOOT" in place of the boot loader's own; an empty vector: no reply.
    std::optional<std::vector<uint8_t>> boot_reply;
    // A fault in the replies to the block commands of one kind at one block address: the
    // first fault_skip such commands are answered right, the fault_times after them are not
    // (-1: none after them is).
    int fault_block = -1;
    BlockCommand fault_command = BlockCommand::kWrite;
    BlockReplyFault fault = BlockReplyFault::kNone;
    int fault_skip = 0;
    int fault_times = -1;
    // The read-back of this block address carries one altered data byte (its checksum
    // matches the altered data); the flash itself holds the right bytes.
    int corrupt_read_block = -1;
    int corrupt_read_times = -1; // how many read-backs of it are altered (-1: every one)
};

// One block command the boot loader accepted, for tests.
struct BlockAccess {
    BlockCommand command;
    int address;
};

class BootLoader : public McuCommandHandler {
  public:
    static constexpr int kFlashSize = MCU_FLASH_SIZE;
    static constexpr int kBlockSize = FIRMWARE_BLOCK_SIZE;
    static constexpr int kPacketSize = 72;
    static constexpr int kReadCommandSize = 6;
    static constexpr int kBootCommandSize = 5;
    static constexpr int kHeadBlock = FIRMWARE_HEAD_BLOCK_ADDRESS; // makes the firmware valid

    // `seed` starts the random stream that picks the altered byte of a corrupted read-back
    // and how it is altered.
    explicit BootLoader(BootLoaderOptions options = {}, uint32_t seed = 1);
    void seed_stream(uint32_t seed) { random_.seed(seed); }

    int command_length(std::span<const uint8_t> prefix) const override;
    std::optional<std::vector<uint8_t>> handle(std::span<const uint8_t> command) override;

    BootLoaderOptions options;

    // State, for tests (and the board's file view).
    const std::vector<uint8_t> &flash() const { return flash_; }
    std::vector<uint8_t> &flash() { return flash_; }
    bool fw_valid() const;
    bool running() const { return running_; }
    const std::vector<BlockAccess> &accesses() const { return accesses_; }
    int boot_requests() const { return boot_requests_; }
    int rejected_packets() const { return rejected_packets_; }

  private:
    std::optional<std::vector<uint8_t>> boot(std::span<const uint8_t> command);
    std::optional<std::vector<uint8_t>> write_block(std::span<const uint8_t> packet);
    std::optional<std::vector<uint8_t>> read_block(std::span<const uint8_t> command);
    std::vector<uint8_t> block_packet(int address);
    bool block_in_flash(int address) const;
    std::optional<std::vector<uint8_t>> apply_fault(BlockCommand command, int address,
                                                    std::vector<uint8_t> reply);

    std::vector<uint8_t> flash_;
    bool running_ = false;
    std::vector<BlockAccess> accesses_;
    int boot_requests_ = 0;
    int rejected_packets_ = 0;
    // Block commands the fault has matched so far; counted afresh when the fault changes.
    int fault_matches_ = 0;
    int corrupted_reads_ = 0;
    std::tuple<int, BlockCommand, BlockReplyFault, int, int> counted_fault_{};
    std::mt19937 random_;
};

// 65535 minus the sum of the packet's bytes before its checksum.
uint16_t boot_loader_checksum(std::span<const uint8_t> packet_before_checksum);

} // namespace vxsim
