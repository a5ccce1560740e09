// The port's own state and handlers, declared for the port's tests and benchmarks only; the
// rest of the driver uses soft_uart.h.
#pragma once

#include "driver/kernel_services.h"
#include "driver/softuart/queue.h"
#include "driver/softuart/soft_uart.h"

namespace vornalux {

extern struct vxk_gpio_desc *gpio_tx;
extern struct vxk_gpio_desc *gpio_rx;
extern int64_t period;      // ns per bit
extern int64_t half_period; // ns from a start edge to the middle of the start bit
extern struct vxk_hrtimer timer_tx;
extern struct vxk_hrtimer timer_rx;
extern Queue queue_tx;
extern int rx_bit_index;
extern SoftUartRxCallback rx_callback;
extern struct vxk_mutex current_tty_mutex;

enum vxk_hrtimer_restart handle_tx(struct vxk_hrtimer *timer);
int handle_rx_start(int irq, void *cookie);
enum vxk_hrtimer_restart handle_rx(struct vxk_hrtimer *timer);

} // namespace vornalux
