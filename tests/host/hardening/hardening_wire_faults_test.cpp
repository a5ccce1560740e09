// Faults on the serial wire, drawn from seeds: the driver answers with the errors it
// promises, never hangs, never reports a success the wire did not carry, and a clean
// exchange works right after.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/kernel_services.h"
#include "sim/board/boot_loader.h"
#include "sim/board/mcu_settings.h"
#include "sim/board/sim_mcu.h"
#include "sim/board/wire_faults.h"
#include "tests/host/mcu/firmware_fixture.h"
#include "tests/host/hardening/oracles.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using hardening::padded;
using hardening::page_for;
using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;
using vxsim::WireFault;
using vxsim::WireFaults;

constexpr int kSeeds = 40;
// Three attempts of 300 ms, their polls and pauses, and the lock's tries, with room to spare.
constexpr Nanoseconds kSettingsBound = 2 * kSecond;

struct SettingFile {
    const char *file;
    const char *code;
    int width; // of the value field
};

const SettingFile kFiles[] = {
    {"watchdog/timeout", "WH", 5}, {"power/off_time", "PO", 5}, {"rs485/params", "SP", 4},
    {"sd/sdx_enabled", "SD0", 1},  {"rs485/mode", "SM", 1},     {"watchdog/sd_switch", "WSD", 1},
};

int field_start(const SettingFile &f) {
    return std::string(f.code).size() == 3 ? 4 : 3;
}
int reply_length(const SettingFile &f) {
    return field_start(f) + f.width;
}

// A value of 1 to width digits.
std::string random_value(std::mt19937 &random, int width) {
    int n = 1 + static_cast<int>(random() % static_cast<unsigned>(width));
    std::string value;
    for (int i = 0; i < n; ++i)
        value += static_cast<char>('0' + random() % 10);
    return value;
}

class WireFaultTest : public vxtest::DriverTest {
  protected:
    // Model 7, forced; its MCU's transmitter keeps its plan, so that a spike laid over a
    // frame gives the line back the frame's level.
    void SetUp() override {
        config.board_model = 7;
        ASSERT_EQ(load({"model_num=7"}), 0);
        mcu = board->mcu();
        mcu->config().transmitter = vxsim::McuTransmitter::kPlanned;
    }

    // The wire's faults from now on, drawn from the board's one seed.
    void set_wire_faults(const WireFaults &wire, uint64_t seed = 1) {
        vxsim::BoardFaults faults;
        faults.seed = seed;
        faults.wire = wire;
        board->set_faults(faults);
    }

    // One access in its own process, which must end within `bound` of virtual time.
    vxsim::SysfsResult access(const std::string &file, std::optional<std::string> text,
                              Nanoseconds bound = kSettingsBound) {
        vxsim::SysfsResult result{1, "not finished"};
        auto p = kernel().spawn("access " + file, [&] {
            result =
                text ? kernel().sysfs_write(path(file), *text) : kernel().sysfs_read(path(file));
        });
        EXPECT_TRUE(kernel().run_until_done(p, kernel().now() + bound))
            << file << " hung on the wire";
        return result;
    }

    // The replies the wire carried since `from`, cut to the length the driver waits for.
    std::vector<std::string> whole_replies(size_t from, int length) const {
        std::vector<std::string> out;
        for (size_t i = from; i < mcu->replies().size(); ++i) {
            const std::vector<uint8_t> &bytes = mcu->replies()[i].bytes;
            if (static_cast<int>(bytes.size()) >= length)
                out.emplace_back(bytes.begin(), bytes.begin() + length);
        }
        return out;
    }

    // With the wire clean again, a write and a read of a fresh value both work.
    void expect_clean_exchange(const SettingFile &f, std::mt19937 &random) {
        set_wire_faults({});
        kernel().run_for(2 * kSecond); // a reset MCU is back, late bytes are gone
        std::string value = random_value(random, f.width);
        EXPECT_EQ(access(f.file, value).rc, static_cast<long>(value.size())) << f.file;
        EXPECT_EQ(store().field(f.code), padded(value, f.width));
        EXPECT_EQ(access(f.file, std::nullopt).data, page_for(padded(value, f.width)));
    }

    vxsim::McuSettings &store() { return mcu->settings(); }
    vxsim::BootLoader &boot_loader() { return *board->boot_loader(); }
    vxsim::SimMcu *mcu = nullptr;
};

struct KindCase {
    const char *name;
    WireFault kind;
};

void PrintTo(const KindCase &c, std::ostream *out) {
    *out << c.name;
}

class SettingsOnAFaultyWire : public WireFaultTest, public ::testing::WithParamInterface<KindCase> {
  protected:
    // Whether the driver must succeed, must fail, or may do either, from what the fault does
    // to the replies it hits.
    enum class Outcome { kSuccess, kFailure, kEither };
    Outcome expected(const WireFaults &faults) const {
        switch (faults.kind) {
        case WireFault::kDrop:
        case WireFault::kLateEnd:
            // Every reply the fault hits fails its attempt; three attempts exist.
            return faults.replies >= 3 ? Outcome::kFailure : Outcome::kSuccess;
        case WireFault::kReset:
            // Attempt two starts 370 ms after attempt one; the last command ends by 800 ms.
            if (faults.deaf_for <= 150 * kMillisecond)
                return Outcome::kSuccess;
            return faults.deaf_for >= 1500 * kMillisecond ? Outcome::kFailure : Outcome::kEither;
        default:
            return Outcome::kEither;
        }
    }

    // One access drawn from the seed, with the fault on the wire, checked, then a clean one.
    void scenario(uint32_t seed) {
        std::mt19937 random(seed * 7919u + static_cast<uint32_t>(GetParam().kind));
        const SettingFile &f = kFiles[random() % std::size(kFiles)];
        const bool is_write = random() % 2 == 0;
        WireFaults faults;
        faults.kind = GetParam().kind;
        faults.replies = 1 + static_cast<int>(random() % 4);
        faults.deaf_for = (50 + random() % 2000) * kMillisecond;
        std::string value = random_value(random, f.width);
        if (faults.kind == WireFault::kEarly) {
            // The early reply is the last one given: the same access, answered just before.
            faults.replies = 1;
            if (is_write) {
                ASSERT_EQ(access(f.file, value).rc, static_cast<long>(value.size()));
                value = value == "1" ? "2" : "1";
            } else {
                ASSERT_GT(access(f.file, std::nullopt).rc, 0);
            }
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + f.file +
                     (is_write ? " <- " + value : " read") +
                     " replies=" + std::to_string(faults.replies) +
                     " deaf_ms=" + std::to_string(faults.deaf_for / kMillisecond));
        const std::string stored = *store().field(f.code);
        const size_t sent_before = mcu->replies().size();
        set_wire_faults(faults, seed);
        vxsim::SysfsResult r = access(f.file, is_write ? std::optional(value) : std::nullopt);
        const std::vector<std::string> carried = whole_replies(sent_before, reply_length(f));
        const Outcome outcome = expected(faults);
        ++(r.rc > 0 ? successes : failures);
        if (is_write)
            check_write(f, value, r.rc, carried, outcome);
        else
            check_read(f, stored, r, carried, outcome);
        expect_clean_exchange(f, random);
    }
    int successes = 0;
    int failures = 0;

    // A write succeeds only on a reply that carries its echo in the fill and value positions.
    void check_write(const SettingFile &f, const std::string &value, long rc,
                     const std::vector<std::string> &carried, Outcome outcome) {
        ASSERT_TRUE(rc == static_cast<long>(value.size()) || rc == -VXK_EIO) << rc;
        if (GetParam().kind == WireFault::kEarly) {
            EXPECT_EQ(rc, -VXK_EIO) << "the early echo is of the value written before";
            EXPECT_EQ(store().field(f.code), padded(value, f.width)) << "the MCU took the command";
            return;
        }
        if (outcome != Outcome::kEither) {
            EXPECT_EQ(rc > 0, outcome == Outcome::kSuccess) << rc;
        }
        if (rc < 0 || GetParam().kind == WireFault::kGlitch)
            return;
        const std::string echo = padded(value, f.width);
        bool echoed = false;
        for (const std::string &reply : carried)
            echoed |= reply.substr(static_cast<size_t>(field_start(f))) == echo;
        EXPECT_TRUE(echoed) << "a success the wire did not carry";
        EXPECT_EQ(store().field(f.code), echo);
    }

    // A read shows the value of a reply the wire carried, or fails with -EIO.
    void check_read(const SettingFile &f, const std::string &stored, const vxsim::SysfsResult &r,
                    const std::vector<std::string> &carried, Outcome outcome) {
        ASSERT_TRUE(r.rc > 0 || r.rc == -VXK_EIO) << r.rc;
        if (outcome != Outcome::kEither) {
            EXPECT_EQ(r.rc > 0, outcome == Outcome::kSuccess) << r.rc;
        }
        if (GetParam().kind == WireFault::kEarly) {
            EXPECT_EQ(r.data, page_for(stored)) << "an early copy of the right reply counts";
        }
        if (r.rc < 0 || GetParam().kind == WireFault::kGlitch)
            return;
        if (outcome == Outcome::kSuccess) {
            EXPECT_EQ(r.data, page_for(stored));
        }
        bool carried_it = false;
        for (const std::string &reply : carried)
            carried_it |= page_for(reply.substr(static_cast<size_t>(field_start(f)))) == r.data;
        EXPECT_TRUE(carried_it) << "a page the wire did not carry: " << r.data;
    }
};

TEST_P(SettingsOnAFaultyWire, GiveTheirValueOrEioNeverHangAndRecover) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        scenario(seed);
        if (HasFatalFailure())
            return;
    }
    // The seeds reach both ends: accesses the fault defeats and accesses that get through.
    EXPECT_GT(successes, 0);
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsOnAFaultyWire,
                         ::testing::Values(KindCase{"Drop", WireFault::kDrop},
                                           KindCase{"Duplicate", WireFault::kDuplicate},
                                           KindCase{"Early", WireFault::kEarly},
                                           KindCase{"LateEnd", WireFault::kLateEnd},
                                           KindCase{"Reset", WireFault::kReset},
                                           KindCase{"Glitch", WireFault::kGlitch},
                                           KindCase{"Late", WireFault::kLate}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reply that starts late can end in the driver's next attempt, ahead of the reply to that
// attempt's command: the count comes out right from the tail of one reply and the head of
// the next. Such a text does not begin with "X" and the code, and must never be shown.
TEST_F(WireFaultTest, AReadShowsOnlyAReplyThatEchoesItsCommandWhenRepliesComeLate) {
    int shown = 0;
    int refused = 0;
    for (uint32_t seed = 1; seed <= 5 * kSeeds; ++seed) {
        std::mt19937 random(seed);
        const SettingFile &f = kFiles[random() % std::size(kFiles)];
        const std::string stored = padded(random_value(random, f.width), f.width);
        ASSERT_TRUE(store().set(f.code, stored));
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + f.file + " holds " + stored);
        set_wire_faults({.kind = WireFault::kLate, .replies = 1 + static_cast<int>(random() % 4)},
                        seed);
        const vxsim::SysfsResult r = access(f.file, std::nullopt);
        ASSERT_TRUE(r.rc > 0 || r.rc == -VXK_EIO) << r.rc;
        ++(r.rc > 0 ? shown : refused);
        if (r.rc > 0) {
            EXPECT_EQ(r.data, page_for(stored));
        }
        set_wire_faults({});
        kernel().run_for(2 * kSecond); // the last late reply is over
    }
    EXPECT_GT(shown, 0);
    EXPECT_GT(refused, 0);
}

// The port listens only during an exchange: spikes while it is closed, before an access and
// in the pause between two attempts, must not become bytes of the next attempt.
TEST_F(WireFaultTest, SpikesWhileThePortIsClosedAreNotHeard) {
    const SettingFile &f = kFiles[0];
    ASSERT_TRUE(store().set(f.code, "12345"));
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const Nanoseconds idle = kernel().now();
        for (int i = 0; i < 3; ++i)
            mcu->spike_receive_line(idle + (5 + random() % 40) * kMillisecond,
                                    1 + random() % (40 * vxsim::kMicrosecond));
        kernel().run_for(60 * kMillisecond);
        EXPECT_EQ(access(f.file, std::nullopt).data, "12345\n") << "spikes before the access";

        // Attempt one loses a byte; its port closes 300 ms after the command was handed over
        // and opens again 50 ms later.
        set_wire_faults({.kind = WireFault::kDrop, .replies = 1}, seed);
        vxsim::SysfsResult r;
        auto p = kernel().spawn("read", [&] { r = kernel().sysfs_read(path(f.file)); });
        const Nanoseconds start = kernel().now();
        for (int i = 0; i < 3; ++i)
            mcu->spike_receive_line(start + (325 + random() % 20) * kMillisecond,
                                    1 + random() % (40 * vxsim::kMicrosecond));
        ASSERT_TRUE(kernel().run_until_done(p, start + kSettingsBound));
        EXPECT_EQ(r.data, "12345\n") << "spikes in the pause between attempts";
    }
}

// ---- the flashing run ----

constexpr int kImageEnd = 1700; // blocks 1536, 1600, 1664 after the head block
constexpr Nanoseconds kFlashBound = 120 * kSecond;

class FlashOverTheWire : public WireFaultTest {
  protected:
    long install(const std::string &hex) {
        vxsim::SysfsResult r{1, {}};
        auto p = kernel().spawn("install",
                                [&] { r = kernel().sysfs_write_all(path("mcu/fw_install"), hex); });
        EXPECT_TRUE(kernel().run_until_done(p, kernel().now() + kFlashBound))
            << "the flashing run hung";
        return r.rc;
    }
};

class FlashOnAFaultyWire : public FlashOverTheWire,
                           public ::testing::WithParamInterface<KindCase> {};

TEST_P(FlashOnAFaultyWire, EndsInSuccessWithTheImageOrEioAndThenInstallsCleanly) {
    const fwtest::Bytes image = fwtest::make_image(kImageEnd);
    const std::string hex = fwtest::intel_hex(image);
    for (uint32_t seed = 1; seed <= kSeeds / 4; ++seed) {
        std::mt19937 random(seed);
        WireFaults faults;
        faults.kind = GetParam().kind;
        faults.skip = static_cast<int>(random() % 9); // XBOOT, 2 head writes, 3 writes, 3 reads
        faults.replies = 1 + static_cast<int>(random() % 4);
        faults.deaf_for = (50 + random() % 2000) * kMillisecond;
        SCOPED_TRACE("seed " + std::to_string(seed) + " skip=" + std::to_string(faults.skip) +
                     " replies=" + std::to_string(faults.replies));
        const fwtest::Bytes before = boot_loader().flash();
        set_wire_faults(faults, seed);
        const long rc = install(hex);
        ASSERT_TRUE(rc == static_cast<long>(hex.size()) || rc == -VXK_EIO) << rc;
        if (rc > 0) {
            EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
            EXPECT_TRUE(boot_loader().fw_valid());
        }
        set_wire_faults({});
        kernel().run_for(3 * kSecond);
        ASSERT_EQ(install(hex), static_cast<long>(hex.size())) << "a clean run after it";
        EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
    }
}

// The boot loader took "XBOOT" but its reply did not arrive as sent (a byte lost, a byte
// twice, the last byte after the wait): the exchange sends "XBOOT" again, the running boot
// loader answers "XBOOTIN", and the run goes on.
TEST_F(FlashOverTheWire, ABootReplyLostOnTheWireIsAnsweredByTheRunningBootLoader) {
    const fwtest::Bytes image = fwtest::make_image(kImageEnd);
    const std::string hex = fwtest::intel_hex(image);
    for (WireFault kind : {WireFault::kDrop, WireFault::kDuplicate, WireFault::kLateEnd}) {
        SCOPED_TRACE(static_cast<int>(kind));
        WireFaults faults;
        faults.kind = kind;
        faults.replies = 1; // the reply to the first "XBOOT"
        set_wire_faults(faults);
        const fwtest::Bytes before = boot_loader().flash();
        const size_t from = log_texts().size();
        ASSERT_EQ(install(hex), static_cast<long>(hex.size()));
        EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
        const std::vector<std::string> texts = log_texts();
        const auto run = texts.begin() + static_cast<long>(from);
        const auto sent = std::count(run, texts.end(), "vornalux: soft uart >>> XBOOT");
        const bool again = std::count(run, texts.end(), "vornalux: soft uart <<< XBOOTIN") > 0;
        EXPECT_GE(sent, 2);
        EXPECT_TRUE(again) << "the second XBOOT met the boot loader running";
        set_wire_faults({});
        // The MCU leaves its boot loader when the shutdown line falls.
        ASSERT_EQ(write("power/down_enabled", "0").rc, 1);
        kernel().run_for(kSecond);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlashOnAFaultyWire,
                         ::testing::Values(KindCase{"Drop", WireFault::kDrop},
                                           KindCase{"Duplicate", WireFault::kDuplicate},
                                           KindCase{"LateEnd", WireFault::kLateEnd},
                                           KindCase{"Reset", WireFault::kReset},
                                           KindCase{"Glitch", WireFault::kGlitch}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a boot loader that fails at block k, for every block k of a short image ----

struct BlockFault {
    int block;
    vxsim::BlockCommand command;
    int skip; // the head block is written twice: 0 hits the invalidation, 1 the validation
};

std::vector<BlockFault> every_block() {
    std::vector<BlockFault> cases = {{fwtest::kHeadBlock, vxsim::BlockCommand::kWrite, 0},
                                     {fwtest::kHeadBlock, vxsim::BlockCommand::kWrite, 1}};
    for (int block = fwtest::kBodyStart; block <= kImageEnd; block += fwtest::kBlock)
        for (auto command : {vxsim::BlockCommand::kWrite, vxsim::BlockCommand::kRead})
            cases.push_back({block, command, 0});
    return cases;
}

class BootLoaderFailsAtBlock : public fwtest::FirmwareTest {};

TEST_F(BootLoaderFailsAtBlock, EveryBlockAndReplyFaultGivesEioOrRetriesAndACleanRunFollows) {
    using vxsim::BlockReplyFault;
    const fwtest::Bytes image = fwtest::make_image(kImageEnd);
    const std::string hex = fwtest::intel_hex(image);
    int scenarios = 0;
    for (const BlockFault &at : every_block()) {
        for (BlockReplyFault fault : {BlockReplyFault::kMissing, BlockReplyFault::kWrongText,
                                      BlockReplyFault::kOneShort, BlockReplyFault::kOneLong}) {
            for (int times : {-1, 1, 2, 3}) {
                SCOPED_TRACE("block " + std::to_string(at.block) +
                             " read=" + std::to_string(at.command == vxsim::BlockCommand::kRead) +
                             " skip=" + std::to_string(at.skip) +
                             " fault=" + std::to_string(static_cast<int>(fault)) +
                             " times=" + std::to_string(times));
                ++scenarios;
                vxsim::BootLoaderOptions &o = boot_loader().options;
                o = {};
                o.fault_block = at.block;
                o.fault_command = at.command;
                o.fault = fault;
                o.fault_skip = at.skip;
                o.fault_times = times;
                const fwtest::Bytes before = boot_loader().flash();
                const size_t log_before = kernel_log().size();
                vxsim::SysfsResult r;
                ASSERT_TRUE(kernel().run_process(
                    "install", [&] { r = kernel().sysfs_write_all(path("mcu/fw_install"), hex); },
                    kFlashBound));
                // A block command is sent up to three times, each an exchange of up to three
                // attempts: a reply of the right length that says something else costs one
                // send, so three of them end the run; a reply of a wrong length costs one
                // attempt, so a fault that ever stops is outlasted; a reply one byte long may
                // be taken before its last byte arrives.
                if (fault == BlockReplyFault::kWrongText) {
                    const bool retried = times == 1 || times == 2;
                    EXPECT_EQ(r.rc, retried ? static_cast<long>(hex.size()) : -VXK_EIO);
                } else if (fault != BlockReplyFault::kOneLong) {
                    EXPECT_EQ(r.rc, times >= 1 ? static_cast<long>(hex.size()) : -VXK_EIO);
                }
                if (r.rc < 0) {
                    EXPECT_EQ(r.rc, -VXK_EIO);
                    bool said_why = false;
                    for (size_t i = log_before; i < kernel_log().size(); ++i)
                        said_why |= kernel_log()[i].text == "vornalux: FW cmd error 1" ||
                                    kernel_log()[i].text == "vornalux: FW cmd error 2" ||
                                    kernel_log()[i].text == "vornalux: FW check error";
                    EXPECT_TRUE(said_why);
                    if (at.skip == 0) { // the validation writes its block even when the reply fails
                        EXPECT_FALSE(boot_loader().fw_valid()) << "the head block stays invalid";
                    }
                    EXPECT_EQ(shutdown_level(), 1);
                } else {
                    EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
                }
                o = {};
                if (r.rc < 0) {
                    ASSERT_EQ(write_all(hex).rc, static_cast<long>(hex.size())) << "clean run";
                    EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
                }
                EXPECT_TRUE(boot_loader().fw_valid());
            }
        }
    }
    EXPECT_EQ(scenarios, 128);
}

} // namespace
