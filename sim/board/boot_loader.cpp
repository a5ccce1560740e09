#include "sim/board/boot_loader.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace vxsim {
namespace {

constexpr int kOperation = 2;
constexpr int kAddressHigh = 3;
constexpr int kAddressLow = 4;
constexpr int kDataCount = 5;
constexpr int kData = 6;
constexpr int kChecksumHigh = kData + BootLoader::kBlockSize;
static_assert(kChecksumHigh + 2 == BootLoader::kPacketSize);
static_assert(kData == BootLoader::kReadCommandSize);
static_assert(BootLoader::kFlashSize % BootLoader::kBlockSize == 0);

std::vector<uint8_t> text_reply(const char *text) {
    return std::vector<uint8_t>(text, text + std::char_traits<char>::length(text));
}

int packet_address(std::span<const uint8_t> packet) {
    return packet[kAddressHigh] * 256 + packet[kAddressLow];
}

void put_checksum(std::vector<uint8_t> &packet) {
    uint16_t checksum = boot_loader_checksum(std::span(packet).first(kChecksumHigh));
    packet[kChecksumHigh] = checksum >> 8;
    packet[kChecksumHigh + 1] = checksum & 0xFF;
}

bool checksum_matches(std::span<const uint8_t> packet) {
    uint16_t carried = packet[kChecksumHigh] * 256 + packet[kChecksumHigh + 1];
    return carried == boot_loader_checksum(packet.first(kChecksumHigh));
}

// What the boot loader ships with: some earlier firmware, valid (its head block is not
// erased), so a run's effect shows wherever it writes.
std::vector<uint8_t> factory_flash() {
    std::vector<uint8_t> flash(BootLoader::kFlashSize);
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 8));
    return flash;
}

} // namespace

uint16_t boot_loader_checksum(std::span<const uint8_t> packet_before_checksum) {
    unsigned sum =
        std::accumulate(packet_before_checksum.begin(), packet_before_checksum.end(), 0u);
    return static_cast<uint16_t>(0xFFFF - sum);
}

BootLoader::BootLoader(BootLoaderOptions opts, uint32_t seed)
    : options(std::move(opts)), flash_(factory_flash()), random_(seed) {}

bool BootLoader::fw_valid() const {
    auto head = flash_.begin() + kHeadBlock;
    return !std::all_of(head, head + kBlockSize, [](uint8_t b) { return b == 0xFF; });
}

// Every boot-loader command begins "XB" and its third letter tells its length.
int BootLoader::command_length(std::span<const uint8_t> prefix) const {
    if (prefix.size() >= 2 && prefix[1] != 'B')
        return -1;
    if (prefix.size() < 3)
        return 0;
    switch (prefix[2]) {
    case 'O':
        return kBootCommandSize;
    case 'W':
        return kPacketSize;
    case 'R':
        return kReadCommandSize;
    default:
        return -1;
    }
}

std::optional<std::vector<uint8_t>> BootLoader::handle(std::span<const uint8_t> command) {
    if (options.never_answers)
        return std::nullopt;
    if (command.size() == kBootCommandSize && command[2] == 'O')
        return boot(command);
    // The application firmware knows no block commands: only a running boot loader answers.
    if (!running_)
        return std::nullopt;
    if (command.size() == kPacketSize && command[kOperation] == 'W')
        return write_block(command);
    if (command.size() == kReadCommandSize && command[kOperation] == 'R')
        return read_block(command);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> BootLoader::boot(std::span<const uint8_t> command) {
    if (!std::equal(command.begin(), command.end(), "XBOOT"))
        return std::nullopt;
    ++boot_requests_;
    bool was_running = running_;
    running_ = true;
    if (options.boot_reply) {
        if (options.boot_reply->empty())
            return std::nullopt;
        return *options.boot_reply;
    }
    return text_reply(was_running ? "XBOOTIN" : "XBOOTOK");
}

bool BootLoader::block_in_flash(int address) const {
    return address % kBlockSize == 0 && address + kBlockSize <= kFlashSize;
}

std::optional<std::vector<uint8_t>> BootLoader::write_block(std::span<const uint8_t> packet) {
    int address = packet_address(packet);
    if (packet[1] != 'B' || packet[kDataCount] != kBlockSize || !checksum_matches(packet) ||
        !block_in_flash(address)) {
        ++rejected_packets_;
        return text_reply("XBWER");
    }
    std::copy_n(packet.begin() + kData, kBlockSize, flash_.begin() + address);
    accesses_.push_back({BlockCommand::kWrite, address});
    return apply_fault(BlockCommand::kWrite, address, text_reply("XBWOK"));
}

std::vector<uint8_t> BootLoader::block_packet(int address) {
    std::vector<uint8_t> packet(kPacketSize);
    const uint8_t header[] = {'X',
                              'B',
                              'R',
                              static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address & 0xFF),
                              kBlockSize};
    std::copy(std::begin(header), std::end(header), packet.begin());
    std::copy_n(flash_.begin() + address, kBlockSize, packet.begin() + kData);
    if (address == options.corrupt_read_block &&
        (options.corrupt_read_times < 0 || corrupted_reads_++ < options.corrupt_read_times)) {
        int index = kData + static_cast<int>(random_() % kBlockSize);
        packet[index] ^= static_cast<uint8_t>(1 + random_() % 255);
    }
    put_checksum(packet);
    return packet;
}

std::optional<std::vector<uint8_t>> BootLoader::read_block(std::span<const uint8_t> command) {
    int address = packet_address(command);
    if (command[1] != 'B' || command[kDataCount] != kBlockSize || !block_in_flash(address)) {
        ++rejected_packets_;
        return text_reply("XBRER");
    }
    accesses_.push_back({BlockCommand::kRead, address});
    return apply_fault(BlockCommand::kRead, address, block_packet(address));
}

std::optional<std::vector<uint8_t>> BootLoader::apply_fault(BlockCommand command, int address,
                                                            std::vector<uint8_t> reply) {
    if (options.fault == BlockReplyFault::kNone || address != options.fault_block ||
        command != options.fault_command)
        return reply;
    auto fault = std::tuple(options.fault_block, options.fault_command, options.fault,
                            options.fault_skip, options.fault_times);
    if (fault != counted_fault_) {
        counted_fault_ = fault;
        fault_matches_ = 0;
    }
    int match = fault_matches_++;
    if (match < options.fault_skip ||
        (options.fault_times >= 0 && match >= options.fault_skip + options.fault_times))
        return reply;
    switch (options.fault) {
    case BlockReplyFault::kMissing:
        return std::nullopt;
    case BlockReplyFault::kWrongText:
        reply[kOperation] = '?';
        return reply;
    case BlockReplyFault::kOneShort:
        reply.pop_back();
        return reply;
    case BlockReplyFault::kOneLong:
        reply.push_back(reply.back());
        return reply;
    case BlockReplyFault::kNone:
        break;
    }
    return reply;
}

} // namespace vxsim
