// SPDX-License-Identifier: GPL-2.0
/*
 * The MCU's serial port: 1200 bit/s, 8 data bits least significant first, no parity, one
 * stop bit, on the driver's two lines.
 *
 * Receiving: a falling edge of the driver's transmit line while idle is a start bit; a
 * timer then samples the line in the middle of every bit on a grid laid from that edge
 * (start bit checked, stop bit checked: a frame without its stop bit is dropped as a
 * framing error). Sending: a timer writes one bit per period on the driver's receive
 * line, on a grid from the first start bit, idle high between frames.
 *
 * Timing of the driver's bits: within a command the driver writes every bit on the grid
 * of its first one, so each edge of a burst (a run of edges starting with a falling edge
 * after the line rested high) is compared with the nearest multiple of the bit period
 * after the burst's first edge. The errors go into a histogram of microseconds.
 */
#include <linux/debugfs.h>
#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>

#include "testboard.h"

#define VXTB_FRAME_BITS 10
#define VXTB_REPLY_MAX 80
/* A pause longer than this ends a burst: within a command no level lasts 10 bits. */
#define VXTB_BURST_GAP_NS (12 * VXTB_BIT_NS)
#define VXTB_HIST_US 2048

struct vxtb_histogram {
    u32 bins[VXTB_HIST_US]; /* whole microseconds */
    u64 count;
    u64 max_ns;
};

struct vxtb_edge_stats {
    struct vxtb_histogram edge_error;    /* driver's bit edges against the ideal grid */
    struct vxtb_histogram timer_latency; /* this board's own sampling timer, for reference */
    u64 bursts;
    u64 frames;
    u64 framing_errors;
    u64 false_starts;
    u64 replies;
};

static struct {
    raw_spinlock_t lock;
    int tx_line; /* the driver's transmit line, which the MCU reads; -1 when detached */
    int rx_line; /* the driver's receive line, which the MCU drives */
    /* receiver */
    struct hrtimer rx_timer;
    bool rx_busy;
    u64 rx_start_ns;
    int rx_bit;
    u8 rx_byte;
    /* edge timing */
    bool have_last_edge;
    int last_level;
    u64 last_edge_ns;
    bool in_burst;
    u64 burst_start_ns;
    /* transmitter */
    struct hrtimer tx_timer;
    u8 tx_bytes[VXTB_REPLY_MAX];
    int tx_count;
    int tx_bit; /* bit number within the reply, 0 = first start bit */
    u64 tx_start_ns;
    bool tx_busy;
    struct vxtb_edge_stats stats;
} vxtb_uart = {
    .lock = __RAW_SPIN_LOCK_UNLOCKED(vxtb_uart.lock),
    .tx_line = -1,
    .rx_line = -1,
};

static void histogram_add(struct vxtb_histogram *h, u64 value_ns) {
    u64 us = div64_u64(value_ns, 1000);

    h->bins[min_t(u64, us, VXTB_HIST_US - 1)]++;
    h->count++;
    h->max_ns = max(h->max_ns, value_ns);
}

static void record_edge_error(u64 now_ns) {
    u64 since = now_ns - vxtb_uart.burst_start_ns;
    u64 k = div64_u64(since + VXTB_BIT_NS / 2, VXTB_BIT_NS);
    s64 error_ns = (s64)(since - k * VXTB_BIT_NS);

    histogram_add(&vxtb_uart.stats.edge_error, error_ns < 0 ? -error_ns : error_ns);
}

/* Called with the lock held. */
static void track_edge(int level, u64 now_ns) {
    u64 gap_ns = now_ns - vxtb_uart.last_edge_ns;

    if (vxtb_uart.in_burst && gap_ns > VXTB_BURST_GAP_NS)
        vxtb_uart.in_burst = false;
    if (vxtb_uart.in_burst) {
        record_edge_error(now_ns);
    } else if (level == 0 && vxtb_uart.have_last_edge && vxtb_uart.last_level == 1 &&
               gap_ns > VXTB_BURST_GAP_NS) {
        vxtb_uart.in_burst = true;
        vxtb_uart.burst_start_ns = now_ns;
        vxtb_uart.stats.bursts++;
    }
    vxtb_uart.have_last_edge = true;
    vxtb_uart.last_level = level;
    vxtb_uart.last_edge_ns = now_ns;
}

void vxtb_uart_tx_edge(int level, u64 now_ns) {
    unsigned long flags;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    track_edge(level, now_ns);
    if (!vxtb_uart.rx_busy && level == 0) {
        vxtb_uart.rx_busy = true;
        vxtb_uart.rx_start_ns = now_ns;
        vxtb_uart.rx_bit = 0;
        vxtb_uart.rx_byte = 0;
        hrtimer_start(&vxtb_uart.rx_timer, ns_to_ktime(now_ns + VXTB_BIT_NS / 2), HRTIMER_MODE_ABS_HARD);
    }
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
}

/* One sample; returns true when the frame goes on. Called with the lock held. */
static bool sample_bit(int level, int *byte_out) {
    int bit = vxtb_uart.rx_bit;

    if (bit == 0 && level) {
        vxtb_uart.stats.false_starts++;
        return false;
    }
    if (bit >= 1 && bit <= 8)
        vxtb_uart.rx_byte |= (u8)(level << (bit - 1));
    if (bit == VXTB_FRAME_BITS - 1) {
        if (level) {
            vxtb_uart.stats.frames++;
            *byte_out = vxtb_uart.rx_byte;
        } else {
            vxtb_uart.stats.framing_errors++;
        }
        return false;
    }
    vxtb_uart.rx_bit++;
    return true;
}

void vxtb_uart_timer_latency(u64 late_ns) {
    unsigned long flags;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    histogram_add(&vxtb_uart.stats.timer_latency, late_ns);
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
}

static enum hrtimer_restart vxtb_rx_expiry(struct hrtimer *timer) {
    unsigned long flags;
    int byte = -1;
    bool more;
    int level;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    histogram_add(&vxtb_uart.stats.timer_latency,
                  ktime_to_ns(ktime_sub(ktime_get(), hrtimer_get_expires(timer))));
    level = vxtb_uart.tx_line >= 0 ? vxtb_line_level(vxtb_uart.tx_line) : 1;
    more = sample_bit(level, &byte);
    if (more)
        hrtimer_set_expires(timer, ns_to_ktime(vxtb_uart.rx_start_ns + VXTB_BIT_NS / 2 +
                                               vxtb_uart.rx_bit * VXTB_BIT_NS));
    else
        vxtb_uart.rx_busy = false;
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    if (byte >= 0)
        vxtb_mcu_byte(byte, ktime_get_ns());
    return more ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

/* The level of reply bit n: start bit, data bits least significant first, stop bit. */
static int reply_bit_level(int n) {
    int frame_bit = n % VXTB_FRAME_BITS;
    u8 byte = vxtb_uart.tx_bytes[n / VXTB_FRAME_BITS];

    if (frame_bit == 0)
        return 0;
    if (frame_bit == VXTB_FRAME_BITS - 1)
        return 1;
    return (byte >> (frame_bit - 1)) & 1;
}

static enum hrtimer_restart vxtb_tx_expiry(struct hrtimer *timer) {
    unsigned long flags;
    int level, line;
    bool more;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    line = vxtb_uart.rx_line;
    level = reply_bit_level(vxtb_uart.tx_bit);
    vxtb_uart.tx_bit++;
    more = vxtb_uart.tx_bit < vxtb_uart.tx_count * VXTB_FRAME_BITS;
    if (more)
        hrtimer_set_expires(timer,
                            ns_to_ktime(vxtb_uart.tx_start_ns + vxtb_uart.tx_bit * VXTB_BIT_NS));
    else
        vxtb_uart.tx_busy = false;
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    /* Outside the lock: a falling edge runs the driver's interrupt handler right here. */
    if (line >= 0)
        vxtb_line_apply(line, level);
    return more ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

bool vxtb_uart_send(const u8 *bytes, int count, u64 delay_ns) {
    unsigned long flags;
    bool ok = false;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    if (!vxtb_uart.tx_busy && count > 0 && count <= VXTB_REPLY_MAX && vxtb_uart.rx_line >= 0) {
        memcpy(vxtb_uart.tx_bytes, bytes, count);
        vxtb_uart.tx_count = count;
        vxtb_uart.tx_bit = 0;
        vxtb_uart.tx_start_ns = ktime_get_ns() + delay_ns;
        vxtb_uart.tx_busy = true;
        vxtb_uart.stats.replies++;
        hrtimer_start(&vxtb_uart.tx_timer, ns_to_ktime(vxtb_uart.tx_start_ns), HRTIMER_MODE_ABS_HARD);
        ok = true;
    }
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    return ok;
}

static void stop_timers(void) {
    hrtimer_cancel(&vxtb_uart.rx_timer);
    hrtimer_cancel(&vxtb_uart.tx_timer);
}

/* Listens on tx_line and drives rx_line, resting at the idle level. */
void vxtb_uart_attach(int tx_line, int rx_line) {
    unsigned long flags;

    vxtb_uart_detach();
    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    vxtb_uart.tx_line = tx_line;
    vxtb_uart.rx_line = rx_line;
    vxtb_uart.have_last_edge = false;
    vxtb_uart.in_burst = false;
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    vxtb_line_apply(rx_line, 1);
}

void vxtb_uart_detach(void) {
    unsigned long flags;
    int old_rx;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    old_rx = vxtb_uart.rx_line;
    vxtb_uart.tx_line = -1;
    vxtb_uart.rx_line = -1;
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    stop_timers();
    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    vxtb_uart.rx_busy = false;
    vxtb_uart.tx_busy = false;
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    if (old_rx >= 0)
        vxtb_line_apply(old_rx, 0); /* an unconnected input floats low here */
}

/* ---- statistics ---- */

/* The smallest whole number of microseconds that permille of the values do not exceed. */
static u64 histogram_percentile(const struct vxtb_histogram *h, u64 permille) {
    u64 want = div64_u64(h->count * permille + 999, 1000);
    u64 seen = 0;
    int us;

    for (us = 0; us < VXTB_HIST_US && h->count; us++) {
        seen += h->bins[us];
        if (seen >= want)
            return us + 1;
    }
    return 0;
}

static void histogram_show(struct seq_file *s, const char *name, const struct vxtb_histogram *h) {
    u32 max_ns_part;
    u64 max_us = div_u64_rem(h->max_ns, 1000, &max_ns_part);

    seq_printf(s, "%s_count %llu\n%s_median_us %llu\n%s_p99_us %llu\n", name, h->count, name,
               histogram_percentile(h, 500), name, histogram_percentile(h, 990));
    seq_printf(s, "%s_max_us %llu.%03u\n", name, max_us, max_ns_part);
}

static int vxtb_uart_stats_show(struct seq_file *s, void *unused) {
    static struct vxtb_edge_stats copy; /* too large for the stack; readers are serialised */
    static DEFINE_MUTEX(copy_lock);
    unsigned long flags;

    mutex_lock(&copy_lock);
    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    copy = vxtb_uart.stats;
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    seq_printf(s, "frames %llu\nframing_errors %llu\nfalse_starts %llu\nreplies %llu\n",
               copy.frames, copy.framing_errors, copy.false_starts, copy.replies);
    seq_printf(s, "bursts %llu\n", copy.bursts);
    histogram_show(s, "edge_error", &copy.edge_error);
    histogram_show(s, "timer_latency", &copy.timer_latency);
    mutex_unlock(&copy_lock);
    return 0;
}
DEFINE_SHOW_ATTRIBUTE(vxtb_uart_stats);

static ssize_t vxtb_uart_stats_reset(struct file *file, const char __user *buf, size_t count,
                                     loff_t *ppos) {
    unsigned long flags;

    raw_spin_lock_irqsave(&vxtb_uart.lock, flags);
    memset(&vxtb_uart.stats, 0, sizeof(vxtb_uart.stats));
    raw_spin_unlock_irqrestore(&vxtb_uart.lock, flags);
    return count;
}

static const struct file_operations vxtb_uart_stats_reset_fops = {
    .owner = THIS_MODULE,
    .write = vxtb_uart_stats_reset,
};

/*
 * The board's serial timers expire in hard interrupt context on every kernel, PREEMPT_RT
 * included: the MCU is a chip of its own whose timing must not depend on the Pi's
 * scheduling.
 */
void vxtb_hrtimer_setup(struct hrtimer *timer, enum hrtimer_restart (*fn)(struct hrtimer *)) {
#if VXTB_HAS_HRTIMER_SETUP
    hrtimer_setup(timer, fn, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
#else
    hrtimer_init(timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
    timer->function = fn;
#endif
}

void vxtb_uart_init(void) {
    vxtb_hrtimer_setup(&vxtb_uart.rx_timer, vxtb_rx_expiry);
    vxtb_hrtimer_setup(&vxtb_uart.tx_timer, vxtb_tx_expiry);
    vxtb_witness_init();
}

void vxtb_uart_debugfs(struct dentry *dir) {
    debugfs_create_file("uart_stats", 0444, dir, NULL, &vxtb_uart_stats_fops);
    debugfs_create_file("uart_stats_reset", 0200, dir, NULL, &vxtb_uart_stats_reset_fops);
    vxtb_witness_debugfs(dir);
}
