// Firmware images, their Intel HEX text made by srec_cat, and a board of model 7 with the
// boot loader behind its MCU.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board_facts/firmware_image.h"
#include "sim/board/boot_loader.h"
#include "sim/board/sim_mcu.h"
#include "tests/host/support/driver_fixture.h"

namespace fwtest {

using Bytes = std::vector<uint8_t>;

constexpr int kModel = 7;
constexpr int kModelTagIndex = FIRMWARE_MODEL_TAG_ADDRESS;
constexpr int kHeadBlock = FIRMWARE_HEAD_BLOCK_ADDRESS;
constexpr int kBodyStart = FIRMWARE_BODY_ADDRESS;
constexpr int kBlock = FIRMWARE_BLOCK_SIZE;

// Bytes 0 .. max_index, random but for the model tag.
inline Bytes make_image(int max_index, int model_tag = kModel, uint32_t seed = 1) {
    std::mt19937 random(seed);
    Bytes image(static_cast<size_t>(max_index) + 1);
    for (uint8_t &b : image)
        b = static_cast<uint8_t>(random());
    if (max_index >= kModelTagIndex)
        image[kModelTagIndex] = static_cast<uint8_t>(model_tag);
    return image;
}

// The image as Intel HEX, made by srec_cat from a binary file; '\n' line ends.
inline std::string intel_hex(const Bytes &image) {
    char path[] = "/tmp/fwimageXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(fd);
    std::string command = std::string("srec_cat ") + path + " -binary -o - -intel 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string hex;
    char chunk[4096];
    for (size_t n; pipe && (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;)
        hex.append(chunk, n);
    int status = pipe ? pclose(pipe) : -1;
    unlink(path);
    EXPECT_EQ(status, 0) << "srec_cat (Debian package srecord) is needed: " << hex;
    EXPECT_EQ(hex.rfind(":020000040000FA\n", 0), 0u) << hex.substr(0, 40);
    return hex;
}

// One record line for cases srec_cat does not make (no line end).
inline std::string hex_record(int type, int address, const Bytes &data) {
    Bytes bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                   static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<uint8_t>(-sum & 0xFF));
    std::string line = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof(pair), "%02X", b);
        line += pair;
    }
    return line;
}

inline std::string with_line_ends(const std::string &hex, const std::string &end) {
    std::string out;
    std::istringstream lines(hex);
    for (std::string line; std::getline(lines, line);)
        out += line + end;
    return out;
}

// The text cut into pieces of 1 to max_piece characters; the first one holds the start line.
inline std::vector<std::string> random_pieces(const std::string &text, uint32_t seed,
                                              int max_piece) {
    std::mt19937 random(seed);
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t n = 1 + random() % max_piece;
        if (at == 0)
            n = std::max<size_t>(n, 15);
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    return pieces;
}

// Flash after a successful run: the head block and the blocks from 0x600 up to the one at
// the image's last index + 1 hold the image (0xFF past its end); everything else is
// untouched.
inline Bytes flash_after_run(Bytes flash, const Bytes &image) {
    int last = static_cast<int>(image.size()) - 1;
    auto image_byte = [&](int i) -> uint8_t { return i <= last ? image[i] : 0xFF; };
    for (int i = kHeadBlock; i < kBodyStart; ++i)
        flash[i] = image_byte(i);
    for (int block = kBodyStart; block <= last + 1; block += kBlock)
        for (int i = block; i < block + kBlock; ++i)
            flash[i] = image_byte(i);
    return flash;
}

class FirmwareTest : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = kModel;
        ASSERT_EQ(load({"model_num=7"}), 0);
        ASSERT_NE(board->mcu(), nullptr);
        ASSERT_NE(board->boot_loader(), nullptr);
        factory_flash = boot_loader().flash();
    }

    vxsim::SysfsResult write_all(const std::string &text) {
        vxsim::SysfsResult result;
        kernel().run_process(
            "write fw", [&] { result = kernel().sysfs_write_all(path("mcu/fw_install"), text); });
        return result;
    }

    // One write() call per piece, in one process; every result.
    std::vector<long> write_pieces(const std::vector<std::string> &pieces) {
        std::vector<long> results;
        kernel().run_process("write fw pieces", [&] {
            for (const std::string &piece : pieces)
                results.push_back(kernel().sysfs_write(path("mcu/fw_install"), piece).rc);
        });
        return results;
    }

    size_t tx_edges() { return board->line("soft_serial_tx").history.size(); }
    int shutdown_level() { return board->line("shutdown").level; }
    int log_count(std::string_view text) const {
        int n = 0;
        for (const vxsim::LogLine &l : kernel_log())
            n += l.text == text;
        return n;
    }
    static const std::vector<vxsim::LogLine> &kernel_log() {
        return vxsim::Kernel::instance().log();
    }

    vxsim::BootLoader &boot_loader() { return *board->boot_loader(); }
    Bytes factory_flash;
};

} // namespace fwtest
