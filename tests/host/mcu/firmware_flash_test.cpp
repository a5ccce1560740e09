// Flashing runs through the boot loader: outcomes, progress, the lock, and a full image.
#include "tests/host/mcu/firmware_fixture.h"

#include <atomic>
#include <functional>

namespace {

using fwtest::Bytes;
using fwtest::FirmwareTest;
using fwtest::flash_after_run;
using fwtest::intel_hex;
using fwtest::make_image;
using vxsim::BlockAccess;
using vxsim::BlockCommand;
using vxsim::BlockReplyFault;
using vxsim::kMillisecond;
using vxsim::kSecond;

constexpr long kEinval = -22;
constexpr long kEio = -5;
constexpr long kEbusy = -16;
const std::string kEnd = ":00000001FF\n";

Bytes text_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

class FirmwareFlash : public FirmwareTest {
  protected:
    // Writes the whole text in one process while another reads mcu/fw_install_progress
    // every 100 ms; returns the write's result and the distinct values read, in order.
    long write_watching_progress(const std::string &text, std::vector<int> *seen,
                                 std::function<void()> during = {}) {
        std::atomic<bool> done = false;
        long rc = 0;
        auto writer = kernel().spawn("writer", [&] {
            rc = kernel().sysfs_write_all(path("mcu/fw_install"), text).rc;
            done = true;
        });
        auto reader = kernel().spawn("progress reader", [&] {
            while (!done) {
                vxsim::SysfsResult r = kernel().sysfs_read(path("mcu/fw_install_progress"));
                EXPECT_GT(r.rc, 0);
                int value = std::stoi(r.data);
                EXPECT_EQ(r.data, std::to_string(value) + "\n");
                if (seen->empty() || seen->back() != value)
                    seen->push_back(value);
                vxk_msleep(100);
            }
        });
        std::shared_ptr<vxsim::Process> other;
        if (during)
            other = kernel().spawn("meanwhile", during);
        EXPECT_TRUE(kernel().run_until_done(writer));
        EXPECT_TRUE(kernel().run_until_done(reader));
        if (other) {
            EXPECT_TRUE(kernel().run_until_done(other));
        }
        seen->push_back(std::stoi(read_text("mcu/fw_install_progress")));
        return rc;
    }

    std::vector<std::string> messages_from(size_t from) const {
        std::vector<std::string> texts;
        for (size_t i = from; i < kernel_log().size(); ++i)
            texts.push_back(kernel_log()[i].text);
        return texts;
    }
};

struct ProgressCase {
    int max_index;
    std::vector<int> seen;
};

TEST_F(FirmwareFlash, ProgressFollowsTheBlocksOfTheImage) {
    const ProgressCase cases[] = {
        {1470, {0, 100}},         {1534, {0, 100}},         {1535, {0, 50, 99, 100}},
        {1536, {0, 49, 98, 100}}, {1598, {0, 25, 74, 100}}, {1599, {0, 24, 50, 74, 99, 100}},
    };
    uint32_t seed = 20;
    for (const ProgressCase &c : cases) {
        SCOPED_TRACE(c.max_index);
        Bytes image = make_image(c.max_index, fwtest::kModel, seed++);
        std::string hex = intel_hex(image);
        Bytes before = boot_loader().flash();
        std::vector<int> seen;
        EXPECT_EQ(write_watching_progress(hex, &seen), static_cast<long>(hex.size()));
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(boot_loader().flash(), flash_after_run(before, image));
    }
}

TEST_F(FirmwareFlash, ASuccessfulRunLogsItsPhasesInOrder) {
    Bytes image = make_image(1599, fwtest::kModel, 2);
    size_t from = kernel_log().size();
    ASSERT_GT(write_all(intel_hex(image)).rc, 0);
    std::vector<std::string> expected = {
        "vornalux: loading firmware file...",
        "vornalux: enabling boot loader...",
        "vornalux: boot loader enabled",
        "vornalux: invalidating FW...",
        "vornalux: writing FW...",
        "vornalux: progress 24%",
        "vornalux: progress 50%",
        "vornalux: checking FW...",
        "vornalux: progress 74%",
        "vornalux: progress 99%",
        "vornalux: validating FW...",
        "vornalux: progress 100%",
        "vornalux: firmware installed. Waiting for shutdown...",
    };
    std::vector<std::string> got = messages_from(from);
    auto enabled = std::find(got.begin(), got.end(), "vornalux: boot loader enabled");
    ASSERT_GE(enabled - got.begin(), 2);
    EXPECT_EQ(enabled[-2], "vornalux: soft uart >>> XBOOT");
    EXPECT_EQ(enabled[-1], "vornalux: soft uart <<< XBOOTOK");
    // The exchange's own lines (one pair per attempt) are its business.
    std::erase_if(got, [](const std::string &t) {
        return t == "vornalux: waiting for data..." || t.starts_with("vornalux: soft uart ");
    });
    EXPECT_EQ(got, expected);
    EXPECT_EQ(shutdown_level(), 1);
    EXPECT_TRUE(boot_loader().fw_valid());
    // The head block was erased first and written last.
    const std::vector<vxsim::BlockAccess> &a = boot_loader().accesses();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a.front().address, 0x5C0);
    EXPECT_EQ(a.back().address, 0x5C0);
    EXPECT_EQ(a.back().command, BlockCommand::kWrite);
}

struct FailureCase {
    const char *name;
    std::function<void(vxsim::BootLoaderOptions &)> fault;
    std::string message;
    long result;
    bool valid_after; // the MCU's firmware, one case after the other
};

TEST_F(FirmwareFlash, BootLoaderFailuresEndTheRunWithTheirMessage) {
    auto block_fault = [](int block, BlockCommand command, BlockReplyFault fault) {
        return [=](vxsim::BootLoaderOptions &o) {
            o.fault_block = block;
            o.fault_command = command;
            o.fault = fault;
        };
    };
    const FailureCase cases[] = {
        {"no boot loader", [](auto &o) { o.never_answers = true; },
         "vornalux: boot loader enable error 1", kEio, true},
        {"boot reply of 8 bytes", [](auto &o) { o.boot_reply = text_bytes("XBOOTOKK"); },
         "vornalux: boot loader enable error 1", kEio, true},
        {"other 7-byte boot reply", [](auto &o) { o.boot_reply = text_bytes("XBOOTNO"); },
         "vornalux: boot loader enable error 2", kEio, true},
        {"invalidation unanswered",
         block_fault(0x5C0, BlockCommand::kWrite, BlockReplyFault::kMissing),
         "vornalux: FW cmd error 1", kEio, false},
        {"block write unanswered",
         block_fault(0x640, BlockCommand::kWrite, BlockReplyFault::kMissing),
         "vornalux: FW cmd error 1", kEio, false},
        {"read-back one byte short",
         block_fault(0x600, BlockCommand::kRead, BlockReplyFault::kOneShort),
         "vornalux: FW cmd error 1", kEio, false},
        {"read-back one byte long",
         block_fault(0x600, BlockCommand::kRead, BlockReplyFault::kOneLong),
         "vornalux: FW cmd error 1", kEio, false},
        {"write reply not XBWOK",
         block_fault(0x600, BlockCommand::kWrite, BlockReplyFault::kWrongText),
         "vornalux: FW cmd error 2", kEio, false},
        {"read reply not XBR", block_fault(0x640, BlockCommand::kRead, BlockReplyFault::kWrongText),
         "vornalux: FW cmd error 2", kEio, false},
        {"validation unanswered",
         [](auto &o) {
             o.fault_block = 0x5C0;
             o.fault = BlockReplyFault::kMissing;
             o.fault_skip = 1; // the invalidation goes through
         },
         "vornalux: FW cmd error 1", kEio, true},
        {"read-back differs", [](auto &o) { o.corrupt_read_block = 0x640; },
         "vornalux: FW check error", kEio, false},
    };
    Bytes image = make_image(1700, fwtest::kModel, 3);
    std::string hex = intel_hex(image);
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        boot_loader().options = {};
        c.fault(boot_loader().options);
        size_t from = kernel_log().size();
        EXPECT_EQ(write_all(hex).rc, c.result);
        EXPECT_EQ(boot_loader().fw_valid(), c.valid_after);
        std::vector<std::string> got = messages_from(from);
        EXPECT_EQ(std::count(got.begin(), got.end(), c.message), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(),
                             "vornalux: firmware installed. Waiting "
                             "for shutdown..."),
                  0);
    }
    // A boot loader that is already running answers "XBOOTIN", which is just as good.
    boot_loader().options = {};
    Bytes before = boot_loader().flash();
    EXPECT_EQ(write_all(hex).rc, static_cast<long>(hex.size()));
    EXPECT_TRUE(logged("vornalux: soft uart <<< XBOOTIN"));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(before, image));
}

TEST_F(FirmwareFlash, ABlockReplyLostTwiceIsMadeUpByTheExchangesLastAttempt) {
    Bytes image = make_image(1700, fwtest::kModel, 8);
    std::string hex = intel_hex(image);
    boot_loader().options.fault_block = 0x640;
    boot_loader().options.fault_command = BlockCommand::kRead;
    boot_loader().options.fault = BlockReplyFault::kMissing;
    boot_loader().options.fault_times = 2;
    EXPECT_EQ(write_all(hex).rc, static_cast<long>(hex.size()));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
    EXPECT_FALSE(logged("vornalux: FW cmd error 1"));
    EXPECT_EQ(std::count_if(boot_loader().accesses().begin(), boot_loader().accesses().end(),
                            [](const vxsim::BlockAccess &a) {
                                return a.command == BlockCommand::kRead && a.address == 0x640;
                            }),
              3);
}

TEST_F(FirmwareFlash, ImagesWithoutThisBoardsModelSendNothing) {
    struct Case {
        Bytes image;
        std::string message;
    };
    const Case cases[] = {
        {make_image(1469, fwtest::kModel), "vornalux: invalid hex file - no model"},
        {make_image(1700, 0xFF), "vornalux: invalid hex file - missmatching model 7 != 255"},
        {make_image(1700, 5), "vornalux: invalid hex file - missmatching model 7 != 5"},
    };
    size_t edges = tx_edges();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(write_all(intel_hex(c.image)).rc, kEinval);
        EXPECT_TRUE(logged(c.message));
    }
    EXPECT_EQ(tx_edges(), edges) << "no byte may reach the MCU";
    EXPECT_EQ(shutdown_level(), 0);
    EXPECT_EQ(boot_loader().flash(), factory_flash);
}

std::vector<BlockAccess> accessesOf(const vxsim::BootLoader &loader, BlockCommand command) {
    std::vector<BlockAccess> picked;
    for (const BlockAccess &a : loader.accesses())
        if (a.command == command)
            picked.push_back(a);
    return picked;
}

std::vector<int> addressesOf(const std::vector<BlockAccess> &accesses) {
    std::vector<int> addresses;
    for (const BlockAccess &a : accesses)
        addresses.push_back(a.address);
    return addresses;
}

// A read-back that differs is written and read again, three reads in all; one that keeps
// differing ends the run.
TEST_F(FirmwareFlash, AReadBackThatKeepsDifferingEndsTheRunAndANewFileInstalls) {
    Bytes image = make_image(1536 + 4 * 64, fwtest::kModel, 4);
    std::string hex = intel_hex(image);
    boot_loader().options.corrupt_read_block = 0x680;
    EXPECT_EQ(write_all(hex).rc, kEio);
    EXPECT_TRUE(logged("vornalux: FW check error"));
    EXPECT_FALSE(boot_loader().fw_valid());
    EXPECT_EQ(shutdown_level(), 1);
    // Every block was written; the read-back stopped at the bad one, written twice more.
    EXPECT_EQ(addressesOf(accessesOf(boot_loader(), BlockCommand::kRead)),
              (std::vector<int>{0x600, 0x640, 0x680, 0x680, 0x680}));
    EXPECT_EQ(addressesOf(accessesOf(boot_loader(), BlockCommand::kWrite)),
              (std::vector<int>{0x5C0, 0x600, 0x640, 0x680, 0x6C0, 0x700, 0x680, 0x680}));
    EXPECT_EQ(read_text("mcu/fw_install_progress"), "69\n"); // 49 x 127 / 320 + 50

    // The lock was released: the next file is taken at once and installs.
    boot_loader().options = {};
    EXPECT_EQ(write_all(hex).rc, static_cast<long>(hex.size()));
    EXPECT_TRUE(boot_loader().fw_valid());
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
    EXPECT_EQ(read_text("mcu/fw_install_progress"), "100\n");
}

TEST_F(FirmwareFlash, AReadBackThatDiffersOnceIsWrittenAgainAndTheRunSucceeds) {
    Bytes image = make_image(1536 + 4 * 64, fwtest::kModel, 4);
    std::string hex = intel_hex(image);
    boot_loader().options.corrupt_read_block = 0x640;
    boot_loader().options.corrupt_read_times = 1;
    EXPECT_EQ(write_all(hex).rc, static_cast<long>(hex.size()));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
    EXPECT_TRUE(logged("vornalux: FW block 0x640: read-back sent again (late bit timers: 0)"));
    EXPECT_FALSE(logged("vornalux: FW check error"));
    EXPECT_EQ(addressesOf(accessesOf(boot_loader(), BlockCommand::kRead)),
              (std::vector<int>{0x600, 0x640, 0x640, 0x680, 0x6C0, 0x700}));
}

// The rewrite of a block whose read-back differed is tried as any block write is; refused
// on every try, it ends the run there, without reading the block again.
TEST_F(FirmwareFlash, AReadBackMismatchWhoseRewriteIsRefusedEveryTimeEndsTheRun) {
    Bytes image = make_image(1536 + 4 * 64, fwtest::kModel, 4);
    std::string hex = intel_hex(image);
    boot_loader().options.corrupt_read_block = 0x640;
    boot_loader().options.corrupt_read_times = 1;
    boot_loader().options.fault_block = 0x640;
    boot_loader().options.fault_command = BlockCommand::kWrite;
    boot_loader().options.fault = BlockReplyFault::kWrongText;
    boot_loader().options.fault_skip = 1; // the body's write of it goes through
    const size_t from = kernel_log().size();
    EXPECT_EQ(write_all(hex).rc, kEio);
    const std::vector<std::string> got = messages_from(from);
    EXPECT_EQ(std::count(got.begin(), got.end(), "vornalux: FW cmd error 2"), 1)
        << "the rewrite's last try";
    EXPECT_EQ(std::count(got.begin(), got.end(), "vornalux: FW check error"), 0);
    EXPECT_FALSE(boot_loader().fw_valid());
    EXPECT_EQ(addressesOf(accessesOf(boot_loader(), BlockCommand::kRead)),
              (std::vector<int>{0x600, 0x640}));
    EXPECT_EQ(addressesOf(accessesOf(boot_loader(), BlockCommand::kWrite)),
              (std::vector<int>{0x5C0, 0x600, 0x640, 0x680, 0x6C0, 0x700, 0x640, 0x640, 0x640}));
}

TEST_F(FirmwareFlash, DuringARunOtherMcuAccessesAreBusyAndProgressOnlyRises) {
    Bytes image = make_image(1536 + 6 * 64, fwtest::kModel, 5);
    std::string hex = intel_hex(image);
    long settings_rc = 0, second_writer_rc = 0;
    std::string progress_after_refusal;
    std::vector<int> seen;
    long rc = write_watching_progress(hex, &seen, [&] {
        vxk_msleep(3000); // well inside the writing phase
        settings_rc = kernel().sysfs_read(path("watchdog/timeout")).rc;
        second_writer_rc = kernel().sysfs_write(path("mcu/fw_install"), kEnd).rc;
        progress_after_refusal = kernel().sysfs_read(path("mcu/fw_install_progress")).data;
    });
    EXPECT_EQ(rc, static_cast<long>(hex.size()));
    EXPECT_EQ(settings_rc, kEbusy);
    EXPECT_EQ(second_writer_rc, kEbusy);
    EXPECT_NE(progress_after_refusal, "0\n") << "a refused write must not reset the progress";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.size(), 10u);
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
}

TEST_F(FirmwareFlash, AnotherEndRecordRunsAgainWithOneBlockMore) {
    Bytes image = make_image(1600, fwtest::kModel, 6);
    ASSERT_GT(write_all(intel_hex(image)).rc, 0);
    size_t accesses = boot_loader().accesses().size();
    ASSERT_EQ(write_all(kEnd).rc, static_cast<long>(kEnd.size()));
    EXPECT_TRUE(logged("vornalux: soft uart <<< XBOOTIN"));
    // Blocks 0x600 and 0x640 the first time, up to 0x680 now: written and read back.
    EXPECT_EQ(boot_loader().accesses().size() - accesses, accesses + 2);
    image.resize(1600 + 64 + 1, 0xFF);
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
}

TEST_F(FirmwareFlash, FullImageInstallsInVirtualTimeAndAnotherEndRecordIsRefused) {
    Bytes image = make_image(15998, fwtest::kModel, 7);
    std::string hex = intel_hex(image);
    size_t from = kernel_log().size();
    vxsim::Nanoseconds start = kernel().now();
    ASSERT_EQ(write_all(hex).rc, static_cast<long>(hex.size()));
    vxsim::Nanoseconds took = kernel().now() - start;
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
    std::vector<int> progress;
    for (const std::string &t : messages_from(from))
        if (t.starts_with("vornalux: progress "))
            progress.push_back(std::stoi(t.substr(19)));
    ASSERT_EQ(progress.size(), 2 * 226u + 1);
    EXPECT_EQ(progress[0], 0);
    EXPECT_EQ(progress[225], 49);
    EXPECT_EQ(progress[226], 50);
    EXPECT_EQ(progress[451], 98);
    EXPECT_EQ(progress[452], 100);
    EXPECT_GT(took, 4 * 60 * kSecond);
    EXPECT_LT(took, 7 * 60 * kSecond);

    // Its blocks would now reach past the image: refused before anything is sent.
    size_t edges = tx_edges();
    EXPECT_EQ(write_all(kEnd).rc, kEinval);
    EXPECT_TRUE(logged("vornalux: invalid hex file - image beyond 16000 bytes"));
    EXPECT_EQ(tx_edges(), edges);
    for (const vxsim::BlockAccess &a : boot_loader().accesses())
        EXPECT_LT(a.address + 64, 16000 + 1);
}

} // namespace
