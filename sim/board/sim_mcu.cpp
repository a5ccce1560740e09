#include "sim/board/sim_mcu.h"

#include "sim/board/uart_wire.h"

namespace vxsim {

SimMcu::SimMcu(int tx_gpio, int rx_gpio) : tx_gpio_(tx_gpio), rx_gpio_(rx_gpio) {
    handlers_ = {&identity_, &settings_};
    receiver_ = std::make_unique<UartReceiver>(
        tx_gpio_, [this] { return bit_ns(); },
        [this](Nanoseconds time, uint8_t byte) { on_byte(time, byte); });
    transmitter_ = std::make_unique<UartTransmitter>(rx_gpio_, [this] { return bit_ns(); });
}

SimMcu::~SimMcu() = default;

void SimMcu::add_handler(McuCommandHandler *handler) {
    handlers_.push_back(handler);
}

void SimMcu::seed_streams(uint32_t mcu_seed, uint32_t wire_seed) {
    random_.seed(mcu_seed);
    wire_random_.seed(wire_seed);
}

double SimMcu::bit_ns() const {
    return 1e9 / (config_.bit_rate * (1.0 + faults_.clock_error));
}

int SimMcu::count_commands(std::string_view text) const {
    int count = 0;
    for (const McuCommand &c : commands_)
        count += c.text() == text ? 1 : 0;
    return count;
}

int SimMcu::breaks() const {
    return receiver_->breaks();
}

int SimMcu::framing_errors() const {
    return receiver_->framing_errors();
}

UartTransmitter &SimMcu::transmitter() {
    transmitter_->keep_plan(config_.transmitter == McuTransmitter::kPlanned);
    return *transmitter_;
}

void SimMcu::spike_receive_line(Nanoseconds at, Nanoseconds width) {
    transmitter().spike(at, width);
    spikes_.push_back(at);
}

void SimMcu::on_byte(Nanoseconds time, uint8_t byte) {
    if (faults_.silent || deaf())
        return;
    received_.push_back({time, byte});
    if (!pending_.empty() && time - last_byte_time_ > config_.command_gap_timeout)
        pending_.clear(); // the rest of that command never came
    last_byte_time_ = time;
    if (pending_.empty() && byte != 'X')
        return; // noise between commands
    pending_.push_back(byte);
    if (pending_.size() == 1)
        draw_command_faults();
    if (reset_in_command(time))
        return;
    frame_command(time);
}

// A firmware reading its UART byte by byte acts on a command the moment one of its parsers
// knows the command is complete: it cannot wait on a parser that is still undecided, since
// the bytes that would decide it may never come. So a definite length claims the prefix;
// while no handler knows the length but one may, the MCU waits for more; when every handler
// disowns it, the prefix is dropped. (A first-undecided-claims rule would let a handler that
// has not made up its mind hold back a complete command of a handler asked after it.)
McuCommandHandler *SimMcu::claimant(int *length) const {
    bool undecided = false;
    for (McuCommandHandler *handler : handlers_) {
        const int n = handler->command_length(pending_);
        if (n > 0) {
            *length = n;
            return handler;
        }
        undecided |= n == 0;
    }
    *length = undecided ? 0 : -1;
    return nullptr;
}

void SimMcu::frame_command(Nanoseconds time) {
    if (faults_.early_answer_after_bytes > 0 &&
        static_cast<int>(pending_.size()) == faults_.early_answer_after_bytes) {
        answered_early_ = true;
        const Bytes early = faults_.early_reply.empty() ? last_reply_ : faults_.early_reply;
        answer(time, pending_, early);
    }
    int length = 0;
    McuCommandHandler *handler = claimant(&length);
    if (handler == nullptr && length < 0) {
        // Not a command anyone knows: a new one may begin at this byte.
        const bool restart = pending_.size() > 1 && pending_.back() == 'X';
        pending_.clear();
        if (restart)
            pending_.push_back('X');
        return;
    }
    if (handler == nullptr || static_cast<int>(pending_.size()) < length) {
        maybe_answer_early_on_wire(time);
        return;
    }
    complete(time, handler);
}

void SimMcu::complete(Nanoseconds time, McuCommandHandler *handler) {
    const Bytes command = pending_;
    pending_.clear();
    commands_.push_back({time, command});
    std::optional<Bytes> reply = handler->handle(command);
    if (answer_with)
        reply = answer_with(command, std::move(reply));
    const bool early = answered_early_;
    answered_early_ = false;
    if (!reply || early)
        return;
    last_command_ = command;
    last_reply_ = *reply;
    answer(time, command, *reply);
}

bool SimMcu::reply_fault_active() const {
    return faults_.faulty_replies != 0;
}

SimMcu::Bytes SimMcu::apply_reply_faults(Bytes reply) {
    if (faults_.reply_length_delta < 0 && !reply.empty())
        reply.resize(reply.size() - 1);
    if (faults_.reply_length_delta > 0)
        reply.push_back(faults_.extra_byte);
    if (faults_.garbage)
        for (uint8_t &b : reply)
            b = static_cast<uint8_t>(random_() & 0xff);
    if (faults_.corrupt_reply_index >= 0 &&
        faults_.corrupt_reply_index < static_cast<int>(reply.size()))
        reply[faults_.corrupt_reply_index] ^= 0x01;
    return reply;
}

// The MCU's own reply faults first, then the wire's.
void SimMcu::answer(Nanoseconds time, const Bytes &command, Bytes reply) {
    if (faults_.no_reply || reply.empty())
        return;
    Nanoseconds start = time + config_.turnaround;
    if (reply_fault_active()) {
        if (faults_.faulty_replies > 0)
            --faults_.faulty_replies;
        reply = apply_reply_faults(std::move(reply));
        start += faults_.late_by;
        if (faults_.glitch) {
            transmitter().spike(std::max(start, transmitter_->busy_until()), faults_.glitch_width);
            start += faults_.glitch_lead;
        }
    }
    const WireFault fault = take_wire_fault();
    const std::vector<Nanoseconds> stalls = lay_wire_fault(fault, time, &start, command, reply);
    send(start, command, reply, fault, stalls);
}

void SimMcu::send(Nanoseconds start, const Bytes &command, const Bytes &reply, WireFault fault,
                  const std::vector<Nanoseconds> &stalls) {
    const Nanoseconds first =
        std::max({start, transmitter_->busy_until(), Kernel::instance().now()});
    const Nanoseconds end = transmitter().send(first, reply, stalls);
    replies_.push_back({first, end, reply, command, fault});
}

} // namespace vxsim
