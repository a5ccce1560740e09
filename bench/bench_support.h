// What the benchmarks and the measurement programs share: a board with the module loaded on
// it, Intel HEX images, the wire times of the 1200 bit/s link, and key-value output.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/board_facts/firmware_image.h"
#include "sim/board/board.h"

namespace vxbench {

using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;

// ---- the link's timing --------------------------------------------------------------------

constexpr int kBitRate = 1200;
constexpr double kBitNs = 1e9 / kBitRate;
constexpr int kFrameBits = 10;    // start, 8 data bits, stop
constexpr int kPollMs = 20;       // the exchange looks at the reply count this often
constexpr int kSettleMs = 50;     // a link start waits this long before its first command
constexpr int kRetryPauseMs = 50; // after every failed attempt
constexpr int kAttempts = 3;

// The shortest time one exchange can take: the first start bit goes out one bit time after
// the send, the command takes 10 bit times a byte, the reply follows at once and its last
// byte is delivered in the middle of its stop bit; the exchange sees it at the next poll.
inline Nanoseconds exchangeMinimumNs(int commandBytes, int replyBytes) {
    double bits = 1 + kFrameBits * commandBytes + kFrameBits * replyBytes - 0.5;
    double polls = std::ceil(bits * kBitNs / (kPollMs * kMillisecond));
    return static_cast<Nanoseconds>(polls) * kPollMs * kMillisecond;
}

// Bytes on the wire only: 10 bit times each.
inline Nanoseconds wireNs(int bytes) {
    return static_cast<Nanoseconds>(bytes * kFrameBits * kBitNs);
}

// ---- firmware images ----------------------------------------------------------------------

constexpr int kModelTagIndex = FIRMWARE_MODEL_TAG_ADDRESS;

inline std::string hexRecord(int type, int address, const uint8_t *data, int length) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(length), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data, data + length);
    unsigned sum = 0;
    std::string line = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        sum += b;
        snprintf(pair, sizeof(pair), "%02X", b);
        line += pair;
    }
    snprintf(pair, sizeof(pair), "%02X", -sum & 0xFF);
    return line + pair + "\n";
}

// A random image of `bytes` bytes (indexes 0 .. bytes - 1) tagged for `model`; as a HEX file,
// 32-byte data records between a start line and the end record.
inline std::vector<uint8_t> firmwareImage(int model, int bytes) {
    std::mt19937 random(1);
    std::vector<uint8_t> image(bytes);
    for (uint8_t &b : image)
        b = static_cast<uint8_t>(random());
    image[kModelTagIndex] = static_cast<uint8_t>(model);
    return image;
}

// firmwareImage as a HEX file.
inline std::string firmwareHex(int model, int bytes) {
    constexpr int kRecordBytes = 32;
    const std::vector<uint8_t> image = firmwareImage(model, bytes);
    const uint8_t zero[2] = {0, 0};
    std::string hex = hexRecord(4, 0, zero, 2);
    for (int at = 0; at < bytes; at += kRecordBytes)
        hex += hexRecord(0, at, image.data() + at, std::min(kRecordBytes, bytes - at));
    return hex + hexRecord(1, 0, nullptr, 0);
}

// The largest image a file can fill: indexes 0 .. 15998, 226 blocks from 0x600 on.
constexpr int kFullImageBytes = 15999;
constexpr int kFullImageBlocks = 226;

// ---- a loaded board -----------------------------------------------------------------------

// The board and the module on it; one per process, since the driver's state is module-level.
struct LoadedBoard {
    std::unique_ptr<vxsim::Board> board;
    int probe = -1;
};

inline LoadedBoard loadBoard(const vxsim::BoardConfig &config,
                             const std::vector<std::string> &params) {
    LoadedBoard loaded;
    loaded.board = std::make_unique<vxsim::Board>(config);
    vxsim::Kernel::instance().insmod(vornalux_module, params);
    loaded.probe = vxsim::Kernel::instance().last_probe_result();
    return loaded;
}

// Virtual time of the first log line containing `text`; -1 when none does.
inline Nanoseconds logTime(const std::string &text) {
    for (const vxsim::LogLine &line : vxsim::Kernel::instance().log())
        if (line.text.find(text) != std::string::npos)
            return line.time;
    return -1;
}

inline int64_t wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- output: one "key value" line per figure, for scripts ---------------------------------

inline void put(const char *key, long long value) {
    printf("%s %lld\n", key, value);
}
inline void put(const char *key, double value) {
    printf("%s %.6f\n", key, value);
}
inline void put(const char *key, const std::string &value) {
    printf("%s %s\n", key, value.c_str());
}

inline int fail(const std::string &why) {
    fprintf(stderr, "measurement failed: %s\n", why.c_str());
    return 1;
}

} // namespace vxbench
