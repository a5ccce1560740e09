#include "sim/board/uart_wire.h"

#include <algorithm>
#include <cmath>

namespace vxsim {

namespace {

Nanoseconds at_bit(Nanoseconds origin, double bits, double bit_ns) {
    return origin + static_cast<Nanoseconds>(std::llround(bits * bit_ns));
}

} // namespace

UartReceiver::UartReceiver(int gpio, BitTime bit_ns, ByteHandler on_byte)
    : gpio_(gpio), bit_ns_(std::move(bit_ns)), on_byte_(std::move(on_byte)) {
    Line &line = Kernel::instance().line(gpio_);
    if (line.level == 1)
        high_since_ = Kernel::instance().now();
    std::weak_ptr<bool> alive = alive_;
    watcher_slot_ = line.watchers.size();
    line.watchers.push_back([this, alive](Nanoseconds time, int level) {
        if (!alive.expired())
            on_edge(time, level);
    });
}

UartReceiver::~UartReceiver() {
    Line &line = Kernel::instance().line(gpio_);
    if (watcher_slot_ < line.watchers.size())
        line.watchers[watcher_slot_] = [](Nanoseconds, int) {};
}

bool UartReceiver::idled_long_enough(Nanoseconds time) const {
    return high_since_ && time - *high_since_ >= at_bit(0, kUartFrameBits, bit_ns_());
}

void UartReceiver::on_edge(Nanoseconds time, int level) {
    if (level == 1) {
        high_since_ = time;
        return;
    }
    const bool starts =
        state_ == State::Ready || (state_ == State::WaitIdle && idled_long_enough(time));
    high_since_.reset();
    if (starts)
        start_frame(time);
}

void UartReceiver::start_frame(Nanoseconds time) {
    state_ = State::InFrame;
    frame_start_ = time;
    frame_bit_ns_ = bit_ns_();
    shift_ = 0;
    schedule_sample(0);
}

void UartReceiver::schedule_sample(int index) {
    std::weak_ptr<bool> alive = alive_;
    Kernel::instance().schedule(at_bit(frame_start_, index + 0.5, frame_bit_ns_),
                                [this, alive, index] {
                                    if (!alive.expired())
                                        sample(index);
                                });
}

void UartReceiver::sample(int index) {
    const int level = Kernel::instance().line(gpio_).level;
    if (index == 0 && level == 1) {
        ++false_starts_;
        state_ = State::Ready;
        return;
    }
    if (index >= 1 && index <= 8)
        shift_ |= level << (index - 1);
    if (index < kUartFrameBits - 1) {
        schedule_sample(index + 1);
        return;
    }
    end_frame(level);
}

void UartReceiver::end_frame(int level) {
    if (level == 1) {
        state_ = State::Ready;
        on_byte_(Kernel::instance().now(), static_cast<uint8_t>(shift_));
        return;
    }
    if (shift_ == 0)
        ++breaks_;
    else
        ++framing_errors_;
    state_ = State::WaitIdle;
}

UartTransmitter::UartTransmitter(int gpio, std::function<double()> bit_ns)
    : gpio_(gpio), bit_ns_(std::move(bit_ns)) {}

UartTransmitter::~UartTransmitter() = default;

void UartTransmitter::drive_at(Nanoseconds at, int level) {
    std::weak_ptr<bool> alive = alive_;
    int gpio = gpio_;
    Kernel::instance().schedule(at, [alive, gpio, level] {
        if (!alive.expired())
            Kernel::instance().set_input_level(gpio, level);
    });
}

Nanoseconds UartTransmitter::send(Nanoseconds start, const std::vector<uint8_t> &bytes) {
    Kernel &k = Kernel::instance();
    Nanoseconds origin = std::max({start, busy_until_, k.now()});
    const double bit_ns = bit_ns_();
    for (size_t j = 0; j < bytes.size(); ++j) {
        const double frame = static_cast<double>(j * kUartFrameBits);
        drive_at(at_bit(origin, frame, bit_ns), 0);
        for (int bit = 0; bit < 8; ++bit)
            drive_at(at_bit(origin, frame + 1 + bit, bit_ns), (bytes[j] >> bit) & 1);
        drive_at(at_bit(origin, frame + 9, bit_ns), 1);
    }
    busy_until_ = at_bit(origin, static_cast<double>(bytes.size() * kUartFrameBits), bit_ns);
    return busy_until_;
}

void UartTransmitter::pulse(Nanoseconds at, Nanoseconds width) {
    drive_at(at, 0);
    drive_at(at + width, 1);
}

} // namespace vxsim
