// The wire's faults, laid on by the MCU's side of the link: where each strikes is drawn from
// the wire's random stream.
#include "sim/board/sim_mcu.h"
#include "sim/board/uart_wire.h"

namespace vxsim {

namespace {

// How long the driver listens for the reply to a command: block commands wait longer.
Nanoseconds listen_time(const std::vector<uint8_t> &command) {
    const bool block_command = command.size() >= 3 && command[1] == 'B' && command[2] != 'O';
    return (block_command ? 1000 : 300) * kMillisecond;
}

} // namespace

bool SimMcu::wire_faulting(WireFault kind) const {
    return wire_faults_.kind == kind && wire_faults_.skip == 0 && wire_faults_.replies > 0;
}

size_t SimMcu::pick(size_t n) {
    return n == 0 ? 0 : wire_random_() % n;
}

// Where in this command an early answer or a reset comes; every command has at least four
// bytes. Drawn only while such a fault is set, so other faults' draws do not move.
void SimMcu::draw_command_faults() {
    answered_early_ = false;
    if (wire_faults_.kind != WireFault::kEarly && wire_faults_.kind != WireFault::kReset)
        return;
    early_at_byte_ = 1 + pick(3);
    reset_in_reply_ = wire_random_() % 2 == 0; // half the resets hit the reply
    reset_at_byte_ = 1 + pick(4);
}

bool SimMcu::reset_in_command(Nanoseconds time) {
    if (!wire_faulting(WireFault::kReset) || reset_in_reply_ || pending_.size() != reset_at_byte_)
        return false;
    --wire_faults_.replies;
    pending_.clear();
    deaf_until_ = time + wire_faults_.deaf_for;
    return true;
}

// The last reply given goes out again once `early_at_byte_` bytes of the same command are in.
void SimMcu::maybe_answer_early_on_wire(Nanoseconds time) {
    if (!wire_faulting(WireFault::kEarly) || answered_early_ || pending_.size() != early_at_byte_ ||
        last_command_.size() < pending_.size() ||
        !std::equal(pending_.begin(), pending_.end(), last_command_.begin()))
        return;
    --wire_faults_.replies;
    answered_early_ = true;
    send(time + config_.turnaround, last_command_, last_reply_, WireFault::kEarly);
}

// The fault this reply carries, counted off the record.
WireFault SimMcu::take_wire_fault() {
    WireFaults &f = wire_faults_;
    if (f.kind == WireFault::kNone)
        return WireFault::kNone;
    if (f.skip > 0) {
        --f.skip;
        return WireFault::kNone;
    }
    if (f.replies == 0 || f.kind == WireFault::kEarly ||
        (f.kind == WireFault::kReset && !reset_in_reply_))
        return WireFault::kNone;
    --f.replies;
    return f.kind;
}

std::vector<Nanoseconds> SimMcu::lay_wire_fault(WireFault fault, Nanoseconds time,
                                                Nanoseconds *start, const Bytes &command,
                                                Bytes &reply) {
    switch (fault) {
    case WireFault::kDrop:
        if (!reply.empty())
            reply.erase(reply.begin() + static_cast<long>(pick(reply.size())));
        return {};
    case WireFault::kDuplicate:
        if (!reply.empty()) {
            const size_t at = pick(reply.size());
            reply.insert(reply.begin() + static_cast<long>(at), reply[at]);
        }
        return {};
    case WireFault::kLateEnd:
        return late_end_stalls(time, *start, command, reply.size());
    case WireFault::kReset:
        reset_in_reply(*start, reply);
        return {};
    case WireFault::kGlitch:
        lay_spikes(time, reply.size());
        return {};
    case WireFault::kLate:
        *start +=
            static_cast<Nanoseconds>(wire_random_() % static_cast<uint64_t>(wire_faults_.late_max));
        return {};
    default:
        return {};
    }
}

// The driver handed the command to its port one bit time before the first start bit and
// listens from then on; the last byte starts 30 ms after it stopped, while the port is closed
// for the pause between attempts.
std::vector<Nanoseconds> SimMcu::late_end_stalls(Nanoseconds time, Nanoseconds start,
                                                 const Bytes &command, size_t reply_size) const {
    if (reply_size == 0)
        return {};
    const double driver_bit_ns = 1e9 / config_.bit_rate;
    const double command_bits = 10.0 * (static_cast<double>(command.size()) - 1) + 10.5;
    const Nanoseconds handed_over = time - static_cast<Nanoseconds>(command_bits * driver_bit_ns);
    const Nanoseconds last_start = handed_over + listen_time(command) + 30 * kMillisecond;
    const Nanoseconds first =
        std::max({start, transmitter_->busy_until(), Kernel::instance().now()});
    const Nanoseconds normal_last_start =
        first + static_cast<Nanoseconds>(10.0 * static_cast<double>(reply_size - 1) * bit_ns());
    std::vector<Nanoseconds> stalls(reply_size, 0);
    stalls.back() = std::max<Nanoseconds>(0, last_start - normal_last_start);
    return stalls;
}

// Whole bytes go out before the reset; the rest never does.
void SimMcu::reset_in_reply(Nanoseconds start, Bytes &reply) {
    const size_t keep = pick(reply.size());
    reply.resize(keep);
    const Nanoseconds first =
        std::max({start, transmitter_->busy_until(), Kernel::instance().now()});
    const Nanoseconds reset_at =
        first + static_cast<Nanoseconds>(10.0 * static_cast<double>(keep) * bit_ns());
    deaf_until_ = reset_at + wire_faults_.deaf_for;
}

// Spikes from the last command byte to a little past the end of the reply.
void SimMcu::lay_spikes(Nanoseconds time, size_t reply_size) {
    const auto span = static_cast<uint64_t>(10.0 * static_cast<double>(reply_size + 2) * bit_ns());
    for (int i = 0; i < wire_faults_.spikes; ++i) {
        const Nanoseconds at = time + static_cast<Nanoseconds>(wire_random_() % span);
        const Nanoseconds width =
            1 + static_cast<Nanoseconds>(wire_random_() %
                                         static_cast<uint64_t>(wire_faults_.spike_width_max));
        spike_receive_line(at, width);
    }
}

} // namespace vxsim
