// SPDX-License-Identifier: GPL-2.0
/*
 * A witness of the machine's own timer latency for the whole of an operation. The serial
 * port's timers measure it only while a frame is on the wire, so a moment in which the
 * driver's bit clock ran late while the board sent and received nothing goes unseen. While
 * the witness is on, a hard timer on every processor expires every millisecond and adds how
 * late it ran to the port's timer-latency histogram.
 */
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/smp.h>

#include "testboard.h"

#define VXTB_WITNESS_PERIOD_NS NSEC_PER_MSEC

static DEFINE_PER_CPU(struct hrtimer, vxtb_witness_timer);
static DEFINE_MUTEX(vxtb_witness_lock);
static bool vxtb_witness_on;

static enum hrtimer_restart vxtb_witness_expiry(struct hrtimer *timer) {
    ktime_t now = ktime_get();

    vxtb_uart_timer_latency(ktime_to_ns(ktime_sub(now, hrtimer_get_expires(timer))));
    if (!READ_ONCE(vxtb_witness_on))
        return HRTIMER_NORESTART;
    hrtimer_forward(timer, now, ns_to_ktime(VXTB_WITNESS_PERIOD_NS));
    return HRTIMER_RESTART;
}

static void vxtb_witness_start_here(void *unused) {
    hrtimer_start(this_cpu_ptr(&vxtb_witness_timer),
                  ktime_add_ns(ktime_get(), VXTB_WITNESS_PERIOD_NS), HRTIMER_MODE_ABS_PINNED_HARD);
}

void vxtb_witness_init(void) {
    int cpu;

    for_each_possible_cpu(cpu)
        vxtb_hrtimer_setup(per_cpu_ptr(&vxtb_witness_timer, cpu), vxtb_witness_expiry);
}

void vxtb_witness_set(bool on) {
    int cpu;

    mutex_lock(&vxtb_witness_lock);
    if (on != vxtb_witness_on) {
        WRITE_ONCE(vxtb_witness_on, on);
        if (on)
            on_each_cpu(vxtb_witness_start_here, NULL, 1);
        else
            for_each_possible_cpu(cpu) hrtimer_cancel(per_cpu_ptr(&vxtb_witness_timer, cpu));
    }
    mutex_unlock(&vxtb_witness_lock);
}

static int vxtb_witness_get_attr(void *data, u64 *value) {
    *value = READ_ONCE(vxtb_witness_on);
    return 0;
}

static int vxtb_witness_set_attr(void *data, u64 value) {
    vxtb_witness_set(value != 0);
    return 0;
}
DEFINE_DEBUGFS_ATTRIBUTE(vxtb_witness_fops, vxtb_witness_get_attr, vxtb_witness_set_attr, "%llu\n");

void vxtb_witness_debugfs(struct dentry *dir) {
    debugfs_create_file_unsafe("latency_witness", 0644, dir, NULL, &vxtb_witness_fops);
}
