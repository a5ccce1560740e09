// The soft serial port: process-context operations and the three handlers. The framing
// itself lives in frame_bits.cpp; this file only moves levels between it and the lines and
// keeps the bit clocks on their grid.
#include "softuart/soft_uart.h"

#include "softuart/frame_bits.h"
#include "softuart/soft_uart_internal.h"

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
// stop it, append and put it back on the same grid.
constinit int64_t tx_next_expiry_ns = 0;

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
    VXK_ASSERT(!port_set_up);
    VXK_ASSERT(!vxk_is_err_or_null(tx) && !vxk_is_err_or_null(rx));
    vxk_mutex_init(&current_tty_mutex);
    // The bit clocks must keep time beside the user's real-time tasks: hard timers.
    vxk_hrtimer_init_hard(&timer_tx, handle_tx);
    vxk_hrtimer_init_hard(&timer_rx, handle_rx);
    gpio_tx = tx;
    gpio_rx = rx;
    rx_irq = vxk_gpiod_to_irq(rx);
    if (vxk_request_irq(rx_irq, handle_rx_start, VXK_IRQF_TRIGGER_FALLING, kRxIrqName, nullptr) !=
        0)
        return 0;
    // No start edge may be taken before the first open.
    vxk_disable_irq(rx_irq);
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
    VXK_ASSERT(port_set_up);
    vxk_mutex_lock(&current_tty_mutex);
    VXK_ASSERT(!port_open);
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
    VXK_ASSERT(port_set_up && port_open);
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
    VXK_ASSERT(port_set_up);
    vxk_mutex_lock(&current_tty_mutex);
    VXK_ASSERT(port_open);
    vxk_disable_irq(rx_irq);
    vxk_hrtimer_cancel(&timer_tx);
    vxk_hrtimer_cancel(&timer_rx);
    port_open = false;
    vxk_mutex_unlock(&current_tty_mutex);
    return 1;
}

int raspberry_soft_uart_finalize() {
    VXK_ASSERT(port_set_up && !port_open);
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

enum vxk_hrtimer_restart handle_tx(struct vxk_hrtimer *timer) {
    // Only this handler may see or change the frame in progress: a close in mid-frame keeps
    // it, and the next send finishes it before taking a new byte.
    static int bit_index = kFrameIdle;
    static uint8_t character = 0;
    const int64_t now = vxk_ktime_get_ns();
    const TxStep step = txBitStep(&bit_index, &character, &queue_tx);
    if (step.level != kNoLineWrite)
        vxk_gpiod_set_value(gpio_tx, step.level);
    if (!step.restart)
        return VXK_HRTIMER_NORESTART;
    const uint64_t periods = vxk_hrtimer_forward(timer, now, period);
    tx_next_expiry_ns += static_cast<int64_t>(periods) * period;
    return VXK_HRTIMER_RESTART;
}

int handle_rx_start(int irq, void *cookie) {
    (void)irq;
    (void)cookie;
    // A second edge before the first sample re-arms it; edges inside a frame are ignored.
    // An edge latched while the port was closed is replayed when open enables the
    // interrupt; by then the line is back at idle, and sampling it would invent a 0xFF byte
    // at the head of the next reply. A real start bit still holds the line low here.
    if (rx_bit_index == kFrameIdle && vxk_gpiod_get_value(gpio_rx) == 0)
        vxk_hrtimer_start_ns(&timer_rx, half_period);
    return VXK_IRQ_HANDLED;
}

enum vxk_hrtimer_restart handle_rx(struct vxk_hrtimer *timer) {
    static int character = 0;
    const int64_t now = vxk_ktime_get_ns();
    const int level = vxk_gpiod_get_value(gpio_rx) != 0 ? 1 : 0;
    const RxStep step = rxBitStep(&rx_bit_index, &character, level);
    if (step.delivered && rx_callback != nullptr)
        rx_callback(step.byte);
    if (!step.restart)
        return VXK_HRTIMER_NORESTART;
    vxk_hrtimer_forward(timer, now, period);
    return VXK_HRTIMER_RESTART;
}

} // namespace vornalux
