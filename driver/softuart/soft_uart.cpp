// The soft serial port: process-context operations and the three handlers. The framing
// itself lives in frame_bits.cpp; this file only moves levels between it and the lines and
// keeps the bit clocks on their grid.
#include "driver/softuart/soft_uart.h"

#include "driver/softuart/frame_bits.h"
#include "driver/softuart/soft_uart_internal.h"

namespace vornalux {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kHalfNsPerSecond = 500000000;
constexpr int kDebounceUsPerSecond = 500; // the receive-line debounce is 500 us / rate
constexpr int kDefaultRate = 1200;
constexpr const char *kRxIrqName = "soft_uart_irq_handler";

constinit int rx_irq = -1;
constinit bool port_set_up = false;
constinit bool port_open = false;
// Expiry of timer_tx while it runs, tracked so that a send meeting a running transmitter can
// stop it, append and put it back on the same grid, and so that an expiry knows how late it
// runs.
constinit int64_t tx_next_expiry_ns = 0;
// Time of the next receive sample, set by the start edge and moved with the bit clock.
constinit int64_t rx_next_sample_ns = 0;
// The receive shift register; private to the receive handlers (the start sample is taken
// under rx_start_lock, the other samples only by handle_rx).
constinit int rx_character = 0;
// Serialises a start edge with the start sample: the edge interrupt and the receive timer
// may run on different processors.
constinit struct vxk_spinlock rx_start_lock = {};
constinit int late_timer_count = 0;

void countLateTimer() {
    __atomic_add_fetch(&late_timer_count, 1, __ATOMIC_RELAXED);
}

void startTxClock(int64_t delayNs) {
    tx_next_expiry_ns = vxk_ktime_get_ns() + delayNs;
    vxk_hrtimer_start_ns(&timer_tx, delayNs);
}

} // namespace

constinit struct vxk_gpio_desc *gpio_tx = nullptr;
constinit struct vxk_gpio_desc *gpio_rx = nullptr;
constinit int64_t period = kNsPerSecond / kDefaultRate;
constinit int64_t half_period = kHalfNsPerSecond / kDefaultRate;
constinit struct vxk_hrtimer timer_tx = {};
constinit struct vxk_hrtimer timer_rx = {};
constinit Queue queue_tx = {};
constinit int rx_bit_index = kFrameIdle;
constinit SoftUartRxCallback rx_callback = nullptr;
constinit struct vxk_mutex current_tty_mutex = {};

int raspberry_soft_uart_init(struct vxk_gpio_desc *tx, struct vxk_gpio_desc *rx) {
    if (VXK_WARN_ON(port_set_up) || VXK_WARN_ON(vxk_is_err_or_null(tx) || vxk_is_err_or_null(rx)))
        return 0;
    vxk_mutex_init(&current_tty_mutex);
    // The bit clocks must keep time beside the user's real-time tasks: hard timers.
    vxk_hrtimer_init_hard(&timer_tx, handle_tx);
    vxk_hrtimer_init_hard(&timer_rx, handle_rx);
    vxk_spin_lock_init(&rx_start_lock);
    gpio_tx = tx;
    gpio_rx = rx;
    rx_irq = vxk_gpiod_to_irq(rx);
    // No start edge may be taken before the first open: requested disabled, not requested and
    // then disabled, which leaves a moment in which an edge would start a frame.
    if (vxk_request_irq(rx_irq, handle_rx_start, VXK_IRQF_TRIGGER_FALLING | VXK_IRQF_NO_AUTOEN,
                        kRxIrqName, nullptr) != 0)
        return 0;
    port_set_up = true;
    return 1;
}

// A rate of 0 or below has no bit time: it is refused and the previous timing stays.
int raspberry_soft_uart_set_baudrate(int rate) {
    if (rate <= 0)
        return 0;
    period = vxk_div_s64(kNsPerSecond, rate);
    half_period = vxk_div_s64(kHalfNsPerSecond, rate);
    (void)vxk_gpiod_set_debounce(gpio_rx, static_cast<unsigned int>(kDebounceUsPerSecond / rate));
    return 1;
}

int raspberry_soft_uart_set_rx_callback(SoftUartRxCallback callback) {
    rx_callback = callback;
    return 1;
}

int raspberry_soft_uart_open() {
    if (VXK_WARN_ON(!port_set_up))
        return 0;
    vxk_mutex_lock(&current_tty_mutex);
    if (VXK_WARN_ON(port_open)) {
        vxk_mutex_unlock(&current_tty_mutex);
        return 0;
    }
    rx_bit_index = kFrameIdle; // a frame cut off by the last close is forgotten
    initialize_queue(&queue_tx);
    vxk_enable_irq(rx_irq);
    port_open = true;
    vxk_mutex_unlock(&current_tty_mutex);
    return 1;
}

// The queue has one owner at a time: when the transmitter is running it is stopped (cancel
// waits for an expiry in progress), the bytes are appended, and the clock is put back on its
// grid. An expiry that has just found the queue empty has stopped the clock, so the new bytes
// get a fresh start instead of being stranded.
int raspberry_soft_uart_send_string(const uint8_t *s, int n) {
    if (VXK_WARN_ON(!port_set_up || !port_open))
        return 0;
    const bool wasRunning = vxk_hrtimer_cancel(&timer_tx) != 0;
    const int queued = enqueue_string(&queue_tx, s, n);
    if (!wasRunning) {
        startTxClock(period);
        return queued;
    }
    const int64_t untilNext = tx_next_expiry_ns - vxk_ktime_get_ns();
    startTxClock(untilNext > 0 ? untilNext : 0);
    return queued;
}

int raspberry_soft_uart_close() {
    if (VXK_WARN_ON(!port_set_up))
        return 0;
    vxk_mutex_lock(&current_tty_mutex);
    if (VXK_WARN_ON(!port_open)) {
        vxk_mutex_unlock(&current_tty_mutex);
        return 0;
    }
    vxk_disable_irq(rx_irq);
    vxk_hrtimer_cancel(&timer_tx);
    vxk_hrtimer_cancel(&timer_rx);
    port_open = false;
    vxk_mutex_unlock(&current_tty_mutex);
    return 1;
}

int raspberry_soft_uart_finalize() {
    if (VXK_WARN_ON(!port_set_up || port_open))
        return 0;
    vxk_free_irq(rx_irq, nullptr);
    vxk_gpiod_set_value(gpio_tx, 0);
    vxk_gpiod_put(gpio_tx);
    vxk_gpiod_put(gpio_rx);
    gpio_tx = nullptr;
    gpio_rx = nullptr;
    rx_irq = -1;
    port_set_up = false;
    return 1;
}

int raspberry_soft_uart_get_tx_queue_room() {
    return get_queue_room(&queue_tx);
}

int raspberry_soft_uart_get_tx_queue_size() {
    return get_queue_size(&queue_tx);
}

int raspberry_soft_uart_get_late_timers() {
    return __atomic_load_n(&late_timer_count, __ATOMIC_RELAXED);
}

namespace {

// Moves a bit clock on past now in whole intervals; returns the time it moved.
inline int64_t forwardedBy(struct vxk_hrtimer *timer, int64_t now, int64_t interval) {
    return static_cast<int64_t>(vxk_hrtimer_forward(timer, now, interval)) * interval;
}

// A late expiry gives the command up (txAbandon); a frame cut off in its middle holds the line
// at 0 for a frame time, and the expiry that ends the hold may itself be late without harm.
__attribute__((noinline)) enum vxk_hrtimer_restart txGiveUp(struct vxk_hrtimer *timer, int64_t now,
                                                            int *bitIndex, uint8_t *character) {
    countLateTimer();
    const TxStep step = txAbandon(bitIndex, character, &queue_tx);
    vxk_gpiod_set_value(gpio_tx, step.level);
    if (!step.restart)
        return VXK_HRTIMER_NORESTART;
    const int64_t hold = kFrameBitTimes * period;
    tx_next_expiry_ns += forwardedBy(timer, now, hold);
    return VXK_HRTIMER_RESTART;
}

} // namespace

// A receiver times every bit from the start edge and samples it in its middle. A bit written
// half a bit time or more behind the grid may already have been sampled with the previous
// bit's level, and the bits after it would be taken one place off: such an expiry gives up
// the command (txAbandon) and the exchange sends it again, whole. Below half a bit every bit
// still covers the receiver's sample point. A command cut off that way never ends in a wrong
// but well-formed byte: it ends at a frame boundary, or in a frame whose stop bit is a 0.
enum vxk_hrtimer_restart handle_tx(struct vxk_hrtimer *timer) {
    // Only this handler may see or change the frame in progress: a close in mid-frame keeps
    // it, and the next send finishes it before taking a new byte.
    static int bit_index = kFrameIdle;
    static uint8_t character = 0;
    const int64_t now = vxk_ktime_get_ns();
    if (now - tx_next_expiry_ns >= half_period &&
        (bit_index >= 0 || (bit_index == kFrameIdle && get_queue_size(&queue_tx) > 0)))
        return txGiveUp(timer, now, &bit_index, &character);
    const TxStep step = txBitStep(&bit_index, &character, &queue_tx);
    if (step.level != kNoLineWrite)
        vxk_gpiod_set_value(gpio_tx, step.level);
    if (!step.restart)
        return VXK_HRTIMER_NORESTART;
    const uint64_t periods = vxk_hrtimer_forward(timer, now, period);
    tx_next_expiry_ns += periods == 1 ? period : static_cast<int64_t>(periods) * period;
    return VXK_HRTIMER_RESTART;
}

int handle_rx_start(int irq, void *cookie) {
    (void)irq;
    (void)cookie;
    // A second edge before the first sample re-arms it; edges inside a frame are ignored.
    // An edge latched while the port was closed is replayed when open enables the
    // interrupt; by then the line is back at idle, and sampling it would invent a 0xFF byte
    // at the head of the next reply. A real start bit still holds the line low here.
    if (rx_bit_index != kFrameIdle || vxk_gpiod_get_value(gpio_rx) != 0)
        return VXK_IRQ_HANDLED;
    // The start sample may be running on another processor right now: under the lock either
    // it has taken the frame (the position is no longer idle) or it sees that the timer was
    // armed again for this later edge and leaves it alone.
    const unsigned long flags = vxk_spin_lock_irqsave(&rx_start_lock);
    if (rx_bit_index == kFrameIdle) {
        rx_next_sample_ns = vxk_ktime_get_ns() + half_period;
        vxk_hrtimer_start_ns(&timer_rx, half_period);
    }
    vxk_spin_unlock_irqrestore(&rx_start_lock, flags);
    return VXK_IRQ_HANDLED;
}

namespace {

bool sampleIsLate(int64_t now);
enum vxk_hrtimer_restart rxNextSample(struct vxk_hrtimer *timer, int64_t now);

// A frame that ended half a bit time or more late (its stop sample, or a sample that skipped
// past it) may have let the next frame's start edge go by while it was still in progress; the
// first falling edge heard after that could lie inside a byte and start a shifted frame that
// a reply's last byte would not betray. So the receiver waits for the line to rest idle.
__attribute__((noinline)) enum vxk_hrtimer_restart rxStartResync(struct vxk_hrtimer *timer,
                                                                 int64_t now) {
    rx_bit_index = kFrameResync;
    rx_character = 0;
    rx_next_sample_ns += forwardedBy(timer, now, period);
    return VXK_HRTIMER_RESTART;
}

// One sample while resynchronising: counts the samples in a row that found the line idle
// (and taken on time); enough of them end the wait.
__attribute__((noinline)) enum vxk_hrtimer_restart rxResync(struct vxk_hrtimer *timer, int64_t now,
                                                            int level) {
    rx_character = level != 0 && !sampleIsLate(now) ? rx_character + 1 : 0;
    if (rx_character >= kResyncIdleSamples) {
        rx_bit_index = kFrameIdle;
        return VXK_HRTIMER_NORESTART;
    }
    rx_next_sample_ns += forwardedBy(timer, now, period);
    return VXK_HRTIMER_RESTART;
}

// The bit clock moves on to the next sample. When whole bit times were missed, their samples
// are gone: the frame is spoilt already (the late sample marked it) and keeps its place on the
// wire, so that its stop bit is not taken for the next start edge; past the stop bit it ends.
__attribute__((noinline)) enum vxk_hrtimer_restart rxSkipped(uint64_t periods) {
    rx_next_sample_ns += static_cast<int64_t>(periods) * period;
    const int64_t skipped = static_cast<int64_t>(periods) - 1;
    if (rx_bit_index + skipped > kFrameStopBit) {
        rx_bit_index = kFrameResync;
        rx_character = 0;
        return VXK_HRTIMER_RESTART;
    }
    rx_bit_index += static_cast<int>(skipped);
    return VXK_HRTIMER_RESTART;
}

inline enum vxk_hrtimer_restart rxNextSample(struct vxk_hrtimer *timer, int64_t now) {
    const uint64_t periods = vxk_hrtimer_forward(timer, now, period);
    if (periods != 1)
        return rxSkipped(periods);
    rx_next_sample_ns += period;
    return VXK_HRTIMER_RESTART;
}

inline bool sampleIsLate(int64_t now) {
    return now - rx_next_sample_ns >= half_period;
}

__attribute__((noinline)) enum vxk_hrtimer_restart rxStartSample(struct vxk_hrtimer *timer,
                                                                 int64_t now, int level) {
    const unsigned long flags = vxk_spin_lock_irqsave(&rx_start_lock);
    enum vxk_hrtimer_restart restart = VXK_HRTIMER_NORESTART;
    // An expiry before the sample time is one the edge handler has already replaced by a
    // later one (it armed the timer again while this callback was starting).
    if (now >= rx_next_sample_ns) {
        const RxStep step = rxBitStep(&rx_bit_index, &rx_character, level);
        if (step.restart) {
            if (sampleIsLate(now)) {
                countLateTimer();
                rx_character |= kRxFrameSpoilt;
            }
            restart = rxNextSample(timer, now);
        }
    }
    vxk_spin_unlock_irqrestore(&rx_start_lock, flags);
    return restart;
}

} // namespace

namespace {

__attribute__((noinline)) void rxSpoil() {
    countLateTimer();
    rx_character |= kRxFrameSpoilt;
}

// The stop sample: the byte is handed on when the frame is good. One that ended late (its
// frame is spoilt, so it has no byte) sends the receiver to wait for an idle line; the position
// goes there directly, never through idle, where a start edge on another processor could arm
// the timer while this expiry moves it.
__attribute__((noinline)) enum vxk_hrtimer_restart rxStopSample(struct vxk_hrtimer *timer,
                                                                int64_t now, int level) {
    if (sampleIsLate(now))
        return rxStartResync(timer, now);
    const RxStep step = rxBitStep(&rx_bit_index, &rx_character, level);
    if (step.delivered && rx_callback != nullptr)
        rx_callback(step.byte);
    return VXK_HRTIMER_NORESTART;
}

} // namespace

// Each sample is taken in the middle of its bit, timed from the start edge. A sample taken half
// a bit time or more late may have read the next bit, so it spoils the frame, which is then
// dropped at its stop bit rather than delivered as a wrong byte.
enum vxk_hrtimer_restart handle_rx(struct vxk_hrtimer *timer) {
    const int64_t now = vxk_ktime_get_ns();
    const int level = vxk_gpiod_get_value(gpio_rx) != 0 ? 1 : 0;
    const int index = rx_bit_index;
    if (index < 0)
        return index == kFrameIdle ? rxStartSample(timer, now, level) : rxResync(timer, now, level);
    if (sampleIsLate(now))
        rxSpoil();
    if (index >= kFrameStopBit)
        return rxStopSample(timer, now, level);
    rxDataBit(&rx_bit_index, &rx_character, level);
    return rxNextSample(timer, now);
}

} // namespace vornalux
