/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The test board: a software model, inside a real kernel, of the controller board the
 * vornalux driver runs on. It offers the driver
 *  - a GPIO controller whose inputs raise edge interrupts when the test (or a peer of
 *    the board) changes their level,
 *  - the MCU on the serial lines of its board model, which decodes the driver's transmit
 *    line bit by bit and answers on the driver's receive line at 1200 bit/s, both from
 *    high-resolution timers, and which measures the timing of the driver's bits,
 *  - an I2C adapter with an ATECC secure element on it,
 * and a debugfs folder through which the test script drives and inspects all of it.
 * The board sees only line levels and I2C transfers, never the driver's state.
 */
#ifndef VXTB_TESTBOARD_H
#define VXTB_TESTBOARD_H

#include <linux/debugfs.h>
#include <linux/device.h>
#include <linux/fwnode.h>
#include <linux/hrtimer.h>
#include <linux/of.h>
#include <linux/types.h>
#include <linux/version.h>

/* The Pi's GPIO numbers 0 to 39: line N of the controller is the Pi's GPIO N. */
#define VXTB_NGPIO 40
#define VXTB_LABEL "vxtestboard"

/* 1200 bit/s, with the integer truncation the driver's bit clock uses. */
#define VXTB_BIT_NS 833333ULL

#define VXTB_PLATFORM_REMOVE_IS_VOID \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 11, 0))
#define VXTB_HAS_HRTIMER_SETUP (LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0))
/* gpio_chip's set callback returns an error code from 6.17 on. */
#define VXTB_GPIO_SET_RETURNS_INT \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 17, 0))

/* ---- GPIO controller (tb_gpio.c) ---- */
int vxtb_gpio_register(struct device *parent);
void vxtb_gpio_unregister(void);
/* The level on the pin: the driven value of an output, the applied level of an input. */
int vxtb_line_level(unsigned int line);
/* Applies a level to an input pin, as the board's peers do; raises its edge interrupt. */
void vxtb_line_apply(unsigned int line, int level);
/* Appends one text row per line (direction, level, edges, last high time). */
int vxtb_lines_show(char *buf, size_t size);
/* On a SoC: the lines are the SoC's, and the board's table follows them (tb_soc.c). */
int vxtb_gpio_follow_soc(struct device *parent);
/* A change of one of the consumer's outputs, seen from outside the board's controller. */
void vxtb_line_changed(unsigned int line, int level);

/* ---- The lines on a SoC's own pins (tb_soc.c) ---- */
int vxtb_soc_register(struct device *dev);
void vxtb_soc_unregister(void);
/* Drives the line's peer to apply a level; false when the line has none. */
bool vxtb_soc_apply(unsigned int line, int level);

/* ---- MCU (tb_uart.c, tb_mcu.c) ---- */
struct vxtb_mcu_config {
	int model;
	int fw_major;
	int fw_minor;
	bool silent;
};

void vxtb_mcu_init(const struct vxtb_mcu_config *config);
void vxtb_mcu_exit(void);
/* Called by the controller for every change of an output pin. */
void vxtb_mcu_output_changed(unsigned int line, int level, u64 now_ns);
void vxtb_mcu_debugfs(struct dentry *dir);

/* Serial layer used by the MCU's firmware model. */
void vxtb_uart_init(void);
void vxtb_uart_attach(int tx_line, int rx_line);
void vxtb_uart_detach(void);
void vxtb_uart_tx_edge(int level, u64 now_ns);
/* Queues a reply, its start bit delay_ns from now; false when a reply is still going out. */
bool vxtb_uart_send(const u8 *bytes, int count, u64 delay_ns);
void vxtb_uart_debugfs(struct dentry *dir);
/* Adds one expiry's lateness to the board's timer-latency histogram (uart_stats). */
void vxtb_uart_timer_latency(u64 late_ns);
/* The board's timers expire in hard interrupt context on every kernel (tb_uart.c). */
void vxtb_hrtimer_setup(struct hrtimer *timer,
			enum hrtimer_restart (*fn)(struct hrtimer *));

/* ---- Timer-latency witness on every processor (tb_latency.c) ---- */
void vxtb_witness_init(void);
/* On: every processor's witness timer runs; off: all are stopped. Process context. */
void vxtb_witness_set(bool on);
void vxtb_witness_debugfs(struct dentry *dir);
/* Called by the serial layer for each byte decoded from the driver's transmit line. */
void vxtb_mcu_byte(u8 byte, u64 now_ns);

/* ---- The end of a power-off (tb_poweroff.c) ---- */
void vxtb_poweroff_output_changed(unsigned int line, int level);
void vxtb_poweroff_debugfs(struct dentry *dir);

/* ---- Secure element on I2C (tb_atecc.c) ---- */
int vxtb_i2c_register(struct device *parent, struct device_node *bus_node);
void vxtb_i2c_unregister(void);
void vxtb_atecc_debugfs(struct dentry *dir);

#endif
