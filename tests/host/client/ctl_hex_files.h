// Firmware files for the vornaluxctl tests, made by srec_cat (srecord): a HEX writer that
// owes nothing to the checker under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board_facts/firmware_image.h"
#include "tests/host/client/ctl_fake_board.h"
#include "tests/host/client/ctl_process.h"

namespace ctltest {

constexpr int kModelTagAddress = FIRMWARE_MODEL_TAG_ADDRESS;

// srec_cat with these arguments; its output file is the test's business.
inline void srec_cat(const std::vector<std::string> &args) {
    static const std::string program = find_program("srec_cat");
    ASSERT_FALSE(program.empty()) << "srec_cat not found: install the Debian package srecord";
    Outcome r = run(program, args);
    ASSERT_EQ(r.status, 0) << "srec_cat failed: " << r.err;
}

// Random bytes over [0, end) with the model tag at 1470, as srec_cat writes Intel HEX.
inline std::string random_firmware(const std::string &dir, const std::string &name, int model,
                                   int end) {
    std::string path = dir + "/" + name;
    srec_cat({"-generate", std::to_string(kModelTagAddress), std::to_string(kModelTagAddress + 1),
              "-constant", std::to_string(model), "-random-fill", "0", std::to_string(end), "-o",
              path, "-intel"});
    return path;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string joined(const std::vector<std::string> &lines, const std::string &end = "\n") {
    std::string text;
    for (const std::string &line : lines)
        text += line + end;
    return text;
}

// The image a HEX file describes, as srec_cat reads it: the byte of address A at offset A.
inline std::string image_of(const std::string &hex_path) {
    std::string bin = hex_path + ".bin";
    srec_cat({hex_path, "-intel", "-o", bin, "-binary"});
    return read_file(bin);
}

// The same image written another way: addresses from `split` on (a multiple of 16) come after
// an extended segment address record of split / 16, with load addresses relative to it.
inline std::string with_segment_split(const std::string &hex_path, int split) {
    std::string low = hex_path + ".low", high = hex_path + ".high";
    srec_cat({hex_path, "-intel", "-crop", "0", std::to_string(split), "-o", low, "-intel"});
    srec_cat({hex_path, "-intel", "-crop", std::to_string(split), "0x10000", "-offset",
              std::to_string(-split), "-o", high, "-intel"});
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(read_file(low)))
        if (line.substr(7, 2) != "01")
            lines.push_back(line);
    char segment[32];
    unsigned base = static_cast<unsigned>(split / 16);
    unsigned sum = 2 + 2 + (base >> 8) + (base & 0xFF);
    std::snprintf(segment, sizeof segment, ":02000002%04X%02X", base,
                  (0x100 - sum % 0x100) % 0x100);
    lines.push_back(segment);
    for (const std::string &line : lines_of(read_file(high)))
        if (line.substr(7, 2) != "04")
            lines.push_back(line);
    std::string path = hex_path + ".split.hex";
    write_file(path, joined(lines));
    return path;
}

} // namespace ctltest
