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

void SimMcu::on_byte(Nanoseconds time, uint8_t byte) {
    if (faults_.silent)
        return;
    received_.push_back({time, byte});
    if (!pending_.empty() && time - last_byte_time_ > config_.command_gap_timeout)
        pending_.clear(); // the rest of that command never came
    last_byte_time_ = time;
    if (pending_.empty() && byte != 'X')
        return; // noise between commands
    pending_.push_back(byte);
    frame_command(time);
}

// The first handler that does not disown the prefix decides its length.
McuCommandHandler *SimMcu::claimant(int *length) const {
    for (McuCommandHandler *handler : handlers_) {
        const int n = handler->command_length(pending_);
        if (n >= 0) {
            *length = n;
            return handler;
        }
    }
    return nullptr;
}

void SimMcu::frame_command(Nanoseconds time) {
    if (pending_.size() == 1)
        answered_early_ = false;
    if (faults_.early_answer_after_bytes > 0 &&
        static_cast<int>(pending_.size()) == faults_.early_answer_after_bytes) {
        answered_early_ = true;
        answer(time, faults_.early_reply.empty() ? last_reply_ : faults_.early_reply);
    }
    int length = 0;
    McuCommandHandler *handler = claimant(&length);
    if (handler == nullptr) {
        // Not a command anyone knows: a new one may begin at this byte.
        const bool restart = pending_.size() > 1 && pending_.back() == 'X';
        pending_.clear();
        if (restart)
            pending_.push_back('X');
        return;
    }
    if (length == 0 || static_cast<int>(pending_.size()) < length)
        return;
    commands_.push_back({time, pending_});
    std::optional<std::vector<uint8_t>> reply = handler->handle(pending_);
    pending_.clear();
    if (reply && !answered_early_)
        answer(time, *reply);
}

bool SimMcu::reply_fault_active() const {
    return faults_.faulty_replies != 0;
}

std::vector<uint8_t> SimMcu::apply_reply_faults(std::vector<uint8_t> reply) {
    if (seeded_with_ != faults_.seed + 1) {
        random_.seed(faults_.seed);
        seeded_with_ = faults_.seed + 1;
    }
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

void SimMcu::answer(Nanoseconds time, std::vector<uint8_t> reply) {
    if (faults_.no_reply || reply.empty())
        return;
    last_reply_ = reply;
    Nanoseconds start = time + config_.turnaround;
    if (reply_fault_active()) {
        if (faults_.faulty_replies > 0)
            --faults_.faulty_replies;
        reply = apply_reply_faults(std::move(reply));
        start += faults_.late_by;
        if (faults_.glitch) {
            transmitter_->pulse(std::max(start, transmitter_->busy_until()), faults_.glitch_width);
            start += faults_.glitch_lead;
        }
    }
    const Nanoseconds first =
        std::max({start, transmitter_->busy_until(), Kernel::instance().now()});
    const Nanoseconds end = transmitter_->send(first, reply);
    replies_.push_back({first, end, reply});
}

} // namespace vxsim
