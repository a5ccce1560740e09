// An MCU peer on the board's serial lines whose wire goes wrong on purpose: replies that lose
// or repeat a byte, start before the command is in, end after the driver stopped listening,
// an MCU that resets in the middle of an exchange, and spikes on the receive line. Every
// fault is drawn from a seed, so a scenario is reproduced from its seed.
//
// It decodes the driver's frames with the board's standard UART receiver, hands complete
// commands to the same command models the board's MCU uses (settings store, identity, boot
// loader), and drives the receive line itself, frame by frame, so that it knows the level
// the wire should have under a spike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/board/mcu_command_handler.h"
#include "sim/board/uart_wire.h"
#include "sim/kernel/sim_kernel.h"

namespace hardening {

using vxsim::Kernel;
using vxsim::kMicrosecond;
using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;
using Bytes = std::vector<uint8_t>;

constexpr double kBitNs = 1e9 / 1200;
constexpr Nanoseconds kTurnaround = 1 * kMillisecond;
// A command whose bytes stop coming for this long is forgotten, as the board's MCU does.
constexpr Nanoseconds kCommandGap = 20 * kMillisecond;

inline Nanoseconds bits(double n) {
    return static_cast<Nanoseconds>(n * kBitNs + 0.5);
}

// Drives one line frame by frame and keeps the plan of every level it will drive, so that a
// spike laid over the line can give back the level the wire should have after it.
class LineDriver {
  public:
    explicit LineDriver(int gpio) : gpio_(gpio) {}
    LineDriver(const LineDriver &) = delete;
    LineDriver &operator=(const LineDriver &) = delete;

    // Frames from `start` or when the wire is free; a stall idles the line before a byte.
    // Returns the start time of each frame.
    std::vector<Nanoseconds> send(Nanoseconds start, const Bytes &bytes,
                                  const std::vector<Nanoseconds> &stall_before = {}) {
        Nanoseconds at = std::max({start, busy_until_, Kernel::instance().now()});
        std::vector<Nanoseconds> starts;
        for (size_t j = 0; j < bytes.size(); ++j) {
            if (j < stall_before.size())
                at += stall_before[j];
            starts.push_back(at);
            drive(at, 0);
            for (int bit = 0; bit < 8; ++bit)
                drive(at + bits(1 + bit), (bytes[j] >> bit) & 1);
            drive(at + bits(9), 1);
            at += bits(10);
        }
        busy_until_ = at;
        return starts;
    }

    // A short low pulse; afterwards the line has the level its plan gives it.
    void spike(Nanoseconds at, Nanoseconds width) {
        schedule(at, [this] { Kernel::instance().set_input_level(gpio_, 0); });
        schedule(at + width, [this, end = at + width] {
            Kernel::instance().set_input_level(gpio_, planned_level(end));
        });
    }

    // The pin lets go at `at` (the MCU resets): the line idles high from then on and every
    // level planned after it is dropped.
    void release(Nanoseconds at) {
        plan_.erase(plan_.upper_bound(at), plan_.end());
        drive(at, 1);
        busy_until_ = at;
    }

    int planned_level(Nanoseconds t) const {
        auto it = plan_.upper_bound(t);
        return it == plan_.begin() ? 1 : std::prev(it)->second;
    }
    Nanoseconds busy_until() const { return busy_until_; }

  private:
    void drive(Nanoseconds at, int level) {
        plan_[at] = level;
        schedule(at, [this, at, level] {
            auto it = plan_.find(at);
            if (it != plan_.end() && it->second == level)
                Kernel::instance().set_input_level(gpio_, level);
        });
    }
    void schedule(Nanoseconds at, std::function<void()> fn) {
        std::weak_ptr<bool> alive = alive_;
        Kernel::instance().schedule(at, [alive, fn = std::move(fn)] {
            if (!alive.expired())
                fn();
        });
    }

    int gpio_;
    std::map<Nanoseconds, int> plan_;
    Nanoseconds busy_until_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum class WireFault {
    kNone,
    kDrop,      // one byte of the reply is not sent
    kDuplicate, // one byte of the reply is sent twice
    kEarly,     // the reply starts before the command is complete (a stale copy of the last
                // reply to the same command) and the command gets no other answer
    kLateEnd,   // the last byte comes after the driver has stopped listening
    kReset,     // the MCU resets during the command or the reply and is deaf for a while
    kGlitch,    // spikes on the receive line around the reply
    kLate,      // the reply starts late by up to late_max, so that its tail can fall into the
                // driver's next attempt, ahead of the reply to that attempt's command
};

// The faults of the wire, in one record. After `skip` answered commands, the next `replies`
// replies carry the fault.
struct WireFaults {
    WireFault kind = WireFault::kNone;
    int skip = 0;
    int replies = 0;
    uint32_t seed = 1;
    Nanoseconds deaf_for = 200 * kMillisecond;        // how long a reset takes
    int spikes = 6;                                   // per faulted reply
    Nanoseconds spike_width_max = 400 * kMicrosecond; // half a bit time
    Nanoseconds late_max = 400 * kMillisecond;        // beyond an attempt's 300 ms wait
};

// One reply as it went onto the wire.
struct SentReply {
    Bytes command;
    Bytes bytes;
    WireFault fault = WireFault::kNone;
};

class WireMcu {
  public:
    WireMcu(int tx_gpio, int rx_gpio)
        : driver_(rx_gpio), receiver_(std::make_unique<vxsim::UartReceiver>(
                                tx_gpio, [] { return kBitNs; },
                                [this](Nanoseconds t, uint8_t b) { on_byte(t, b); })) {}
    WireMcu(const WireMcu &) = delete;
    WireMcu &operator=(const WireMcu &) = delete;

    // Asked in the order added; not owned.
    void add_handler(vxsim::McuCommandHandler *handler) { handlers_.push_back(handler); }
    void set_faults(const WireFaults &faults) {
        faults_ = faults;
        random_.seed(faults.seed);
    }
    const WireFaults &faults() const { return faults_; }
    LineDriver &line() { return driver_; }
    bool deaf() const { return Kernel::instance().now() < deaf_until_; }

    // When set, it decides the answer to every command from the handler's reply (nullopt:
    // no answer); the handler has seen the command all the same.
    std::function<std::optional<Bytes>(const Bytes &command, std::optional<Bytes> reply)>
        answer_with;

    // From the middle of a command's last stop bit to the start bit of its reply.
    Nanoseconds turnaround = kTurnaround;

    std::vector<SentReply> sent;
    std::vector<Bytes> commands;
    std::vector<Nanoseconds> spikes;

  private:
    void on_byte(Nanoseconds time, uint8_t byte) {
        if (deaf())
            return;
        if (!pending_.empty() && time - last_byte_ > kCommandGap)
            pending_.clear();
        last_byte_ = time;
        if (pending_.empty() && byte != 'X')
            return;
        pending_.push_back(byte);
        if (pending_.size() == 1)
            draw_command_faults();
        if (maybe_reset_in_command(time))
            return;
        int length = 0;
        vxsim::McuCommandHandler *handler = claimant(&length);
        if (handler == nullptr && length < 0) {
            pending_.clear();
            return;
        }
        if (handler == nullptr || static_cast<int>(pending_.size()) < length) {
            maybe_answer_early(time);
            return;
        }
        if (static_cast<int>(pending_.size()) == length)
            complete(time, handler);
    }

    // Where in this command an early answer or a reset comes; every command has at least
    // four bytes.
    void draw_command_faults() {
        answered_early_ = false;
        early_at_ = 1 + pick(3);
        reset_in_reply_ = random_() % 2 == 0; // half the resets hit the reply
        reset_at_byte_ = 1 + pick(4);
    }

    vxsim::McuCommandHandler *claimant(int *length) const {
        bool undecided = false;
        for (vxsim::McuCommandHandler *h : handlers_) {
            int n = h->command_length(pending_);
            if (n > 0) {
                *length = n;
                return h;
            }
            undecided |= n == 0;
        }
        *length = undecided ? 0 : -1;
        return nullptr;
    }

    void complete(Nanoseconds time, vxsim::McuCommandHandler *handler) {
        Bytes command = pending_;
        pending_.clear();
        commands.push_back(command);
        std::optional<Bytes> reply = handler->handle(command);
        if (answer_with)
            reply = answer_with(command, std::move(reply));
        const bool early = answered_early_;
        answered_early_ = false;
        if (!reply || early)
            return;
        last_command_ = command;
        last_reply_ = *reply;
        send_reply(time, command, *reply);
    }

    bool faulting(WireFault kind) const {
        return faults_.kind == kind && faults_.skip == 0 && faults_.replies > 0;
    }
    size_t pick(size_t n) { return n == 0 ? 0 : random_() % n; }

    // The last reply given goes out again once `early_at_` bytes of the same command are in.
    void maybe_answer_early(Nanoseconds time) {
        if (!faulting(WireFault::kEarly) || answered_early_ || pending_.size() != early_at_ ||
            last_command_.size() < pending_.size() ||
            !std::equal(pending_.begin(), pending_.end(), last_command_.begin()))
            return;
        --faults_.replies;
        answered_early_ = true;
        driver_.send(time + turnaround, last_reply_);
        sent.push_back({last_command_, last_reply_, WireFault::kEarly});
    }

    bool maybe_reset_in_command(Nanoseconds time) {
        if (!faulting(WireFault::kReset) || reset_in_reply_ || pending_.size() != reset_at_byte_)
            return false;
        --faults_.replies;
        pending_.clear();
        deaf_until_ = time + faults_.deaf_for;
        return true;
    }

    static int timeout_ms(const Bytes &command) {
        return command.size() >= 3 && command[1] == 'B' && command[2] != 'O' ? 1000 : 300;
    }

    void send_reply(Nanoseconds time, const Bytes &command, Bytes reply) {
        Nanoseconds start = time + turnaround;
        std::vector<Nanoseconds> stalls;
        WireFault applied = WireFault::kNone;
        if (faults_.skip > 0) {
            --faults_.skip;
        } else if (faults_.replies > 0 && faults_.kind != WireFault::kEarly &&
                   (faults_.kind != WireFault::kReset || reset_in_reply_)) {
            applied = faults_.kind;
            --faults_.replies;
        }
        switch (applied) {
        case WireFault::kDrop:
            if (!reply.empty())
                reply.erase(reply.begin() + static_cast<long>(pick(reply.size())));
            break;
        case WireFault::kDuplicate:
            if (!reply.empty()) {
                size_t at = pick(reply.size());
                reply.insert(reply.begin() + static_cast<long>(at), reply[at]);
            }
            break;
        case WireFault::kLateEnd:
            stalls = late_end_stalls(time, command, reply.size());
            break;
        case WireFault::kReset:
            reset_in_reply(time, reply);
            break;
        case WireFault::kGlitch:
            lay_spikes(time, reply.size());
            break;
        case WireFault::kLate:
            start += static_cast<Nanoseconds>(random_() % static_cast<uint64_t>(faults_.late_max));
            break;
        default:
            break;
        }
        driver_.send(start, reply, stalls);
        sent.push_back({command, reply, applied});
    }

    // The driver handed the command to its port one bit time before the first start bit and
    // listens for timeout_ms from then; the last byte starts 30 ms after that, while the port
    // is closed for the pause between attempts.
    std::vector<Nanoseconds> late_end_stalls(Nanoseconds time, const Bytes &command,
                                             size_t reply_size) {
        if (reply_size == 0)
            return {};
        const double command_bits = 10.0 * (static_cast<double>(command.size()) - 1) + 10.5;
        const Nanoseconds handed_over = time - bits(command_bits);
        const Nanoseconds last_start = handed_over + (timeout_ms(command) + 30) * kMillisecond;
        const Nanoseconds normal_last_start = std::max(time + turnaround, driver_.busy_until()) +
                                              bits(10.0 * static_cast<double>(reply_size - 1));
        std::vector<Nanoseconds> stalls(reply_size, 0);
        stalls.back() = std::max<Nanoseconds>(0, last_start - normal_last_start);
        return stalls;
    }

    // Whole bytes go out before the reset; the rest never does.
    void reset_in_reply(Nanoseconds time, Bytes &reply) {
        size_t keep = pick(reply.size());
        reply.resize(keep);
        const Nanoseconds reset_at = std::max(time + turnaround, driver_.busy_until()) +
                                     bits(10.0 * static_cast<double>(keep));
        deaf_until_ = reset_at + faults_.deaf_for;
    }

    // Spikes from the last command byte to a little past the end of the reply.
    void lay_spikes(Nanoseconds time, size_t reply_size) {
        const Nanoseconds span = bits(10.0 * static_cast<double>(reply_size + 2));
        for (int i = 0; i < faults_.spikes; ++i) {
            Nanoseconds at = time + static_cast<Nanoseconds>(random_() % span);
            Nanoseconds width = 1 + static_cast<Nanoseconds>(
                                        random_() % static_cast<uint32_t>(faults_.spike_width_max));
            driver_.spike(at, width);
            spikes.push_back(at);
        }
    }

    LineDriver driver_;
    std::unique_ptr<vxsim::UartReceiver> receiver_;
    std::vector<vxsim::McuCommandHandler *> handlers_;
    WireFaults faults_;
    std::mt19937 random_{1};

    Bytes pending_;
    Nanoseconds last_byte_ = 0;
    Nanoseconds deaf_until_ = 0;
    bool answered_early_ = false;
    size_t early_at_ = 0;
    bool reset_in_reply_ = false;
    size_t reset_at_byte_ = 0;
    Bytes last_command_;
    Bytes last_reply_;
};

} // namespace hardening
