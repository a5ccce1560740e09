/*
 * The receiver turns level changes on a line into bytes: a falling edge opens a frame, a chain of
 * scheduled mid-bit samples builds the byte, and the stop bit decides whether it is delivered. The
 * transmitter does the reverse, scheduling every level of a reply ahead of time. Callbacks left
 * with the kernel can outlive their object, so they hold a weak pointer to alive_ and do nothing
 * once it has expired.
 */
#include "sim/board/uart_wire.h"

#include <algorithm>
#include <cmath>

namespace vxsim {

namespace {

// Edges are rounded from a common origin rather than step by step, so rounding errors do not add
// up: at 1200 bit/s, 9.5 bits come to 7916667 ns.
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
    // The slot is blanked, not erased, because erasing would shift the indices other receivers
    // remember.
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
    // Falling edges inside a frame are data and start nothing; the samples read them from the
    // line.
    const bool starts =
        state_ == State::Ready || (state_ == State::WaitIdle && idled_long_enough(time));
    high_since_.reset();
    if (starts)
        start_frame(time);
}

void UartReceiver::start_frame(Nanoseconds time) {
    state_ = State::InFrame;
    frame_start_ = time;
    // Held for the whole frame, so a clock change cannot move the remaining samples.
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
    // Lowest bit first: 'X' (0x58) reads high at indices 4, 5 and 7, setting bits 3, 4 and 6.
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
    // The line is low here, so idle time counts only from a later rising edge.
    state_ = State::WaitIdle;
}

UartTransmitter::UartTransmitter(int gpio, std::function<double()> bit_ns)
    : gpio_(gpio), bit_ns_(std::move(bit_ns)) {}

UartTransmitter::~UartTransmitter() = default;

void UartTransmitter::drive_at(Nanoseconds at, int level) {
    if (keeps_plan_)
        plan_[at] = level;
    std::weak_ptr<bool> alive = alive_;
    int gpio = gpio_;
    Kernel::instance().schedule(at, [alive, gpio, level] {
        if (!alive.expired())
            Kernel::instance().set_input_level(gpio, level);
    });
}

int UartTransmitter::planned_level(Nanoseconds t) const {
    // A level planned exactly at t already counts: with 0 at 1000 and 1 at 2000, t = 1999 gives 0
    // and t = 2000 gives 1.
    auto it = plan_.upper_bound(t);
    return it == plan_.begin() ? 1 : std::prev(it)->second;
}

// Keeps the last level driven before now: it is the level under a spike laid from now on.
void UartTransmitter::forget_passed_plan() {
    auto passed = plan_.upper_bound(Kernel::instance().now());
    if (passed != plan_.begin())
        plan_.erase(plan_.begin(), std::prev(passed));
}

Nanoseconds UartTransmitter::send(Nanoseconds start, const std::vector<uint8_t> &bytes,
                                  const std::vector<Nanoseconds> &stall_before) {
    Kernel &k = Kernel::instance();
    forget_passed_plan();
    Nanoseconds origin = std::max({start, busy_until_, k.now()});
    const double bit_ns = bit_ns_();
    for (size_t j = 0; j < bytes.size(); ++j) {
        // Moving the origin delays this byte and all later ones, while the line stays at the
        // previous stop level.
        if (j < stall_before.size())
            origin += stall_before[j];
        const double frame = static_cast<double>(j * kUartFrameBits);
        drive_at(at_bit(origin, frame, bit_ns), 0);
        for (int bit = 0; bit < 8; ++bit)
            drive_at(at_bit(origin, frame + 1 + bit, bit_ns), (bytes[j] >> bit) & 1);
        drive_at(at_bit(origin, frame + 9, bit_ns), 1);
    }
    // The origin includes the stalls. Three bytes at 1200 bit/s end 25 ms after it; with no bytes,
    // this is the origin itself.
    busy_until_ = at_bit(origin, static_cast<double>(bytes.size() * kUartFrameBits), bit_ns);
    return busy_until_;
}

// The spike's end is decided when it comes, so a frame planned after the spike was laid
// still shows through.
void UartTransmitter::spike(Nanoseconds at, Nanoseconds width) {
    std::weak_ptr<bool> alive = alive_;
    Kernel::instance().schedule(at, [this, alive] {
        if (!alive.expired())
            Kernel::instance().set_input_level(gpio_, 0);
    });
    const Nanoseconds end = at + width;
    Kernel::instance().schedule(end, [this, alive, end] {
        if (!alive.expired())
            Kernel::instance().set_input_level(gpio_, keeps_plan_ ? planned_level(end) : 1);
    });
}

} // namespace vxsim
