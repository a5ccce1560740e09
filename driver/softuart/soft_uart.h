// Serial port made in software: a transmit bit timer, a start-edge interrupt and a receive timer.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

typedef void (*SoftUartRxCallback)(uint8_t byte);

int raspberry_soft_uart_init(struct vxk_gpio_desc *tx, struct vxk_gpio_desc *rx);
int raspberry_soft_uart_set_baudrate(int rate);
int raspberry_soft_uart_set_rx_callback(SoftUartRxCallback callback);
int raspberry_soft_uart_open();
int raspberry_soft_uart_send_string(const uint8_t *s, int n);
int raspberry_soft_uart_close();
int raspberry_soft_uart_finalize();
int raspberry_soft_uart_get_tx_queue_room();
int raspberry_soft_uart_get_tx_queue_size();
// Bit-timer expiries so far that ran half a bit time or more late in a frame: each cost a
// command given up (transmit) or a frame dropped (receive).
int raspberry_soft_uart_get_late_timers();

} // namespace vornalux
