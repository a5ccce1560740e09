// SPDX-License-Identifier: GPL-2.0
/*
 * Timers, mutexes, sleeping and the kernel log for the driver.
 */
#include <linux/bug.h>
#include <linux/delay.h>
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/lockdep.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/spinlock.h>

#include "vxk_linux.h"

/* ---- Warnings and log ---------------------------------------------------------- */

void vxk_warn(const char *expression, const char *file, int line)
{
	WARN(1, "vornalux: '%s' at %s:%d\n", expression, file, line);
}

void vxk_printk(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level == VXK_LOG_ERR)
		pr_err("%pV", &vaf);
	else
		pr_info("%pV", &vaf);
	va_end(args);
}

/* ---- High-resolution timers --------------------------------------------------------- */

static struct hrtimer *kernel_timer(struct vxk_hrtimer *timer)
{
	return VXK_OVERLAY(struct hrtimer, timer);
}

static enum hrtimer_restart vxk_hrtimer_trampoline(struct hrtimer *ktimer)
{
	struct vxk_hrtimer *timer = VXK_OWNER_OF(ktimer, struct vxk_hrtimer);

	return timer->function(timer) == VXK_HRTIMER_RESTART ?
		       HRTIMER_RESTART :
		       HRTIMER_NORESTART;
}

/*
 * The mode a timer is set up and started with: on PREEMPT_RT only a _HARD timer expires
 * in interrupt context; elsewhere every timer does and the two modes are the same.
 */
static enum hrtimer_mode mode_of(const struct vxk_hrtimer *timer)
{
	return timer->hard_expiry ? HRTIMER_MODE_REL_HARD : HRTIMER_MODE_REL;
}

static void setup_timer_mode(struct vxk_hrtimer *timer, vxk_hrtimer_fn function,
			     bool hard)
{
	struct hrtimer *ktimer = kernel_timer(timer);

	timer->function = function;
	timer->hard_expiry = hard;
#if VXK_HAS_HRTIMER_SETUP
	hrtimer_setup(ktimer, vxk_hrtimer_trampoline, CLOCK_MONOTONIC,
		      mode_of(timer));
#else
	hrtimer_init(ktimer, CLOCK_MONOTONIC, mode_of(timer));
	ktimer->function = vxk_hrtimer_trampoline;
#endif
}

void vxk_hrtimer_init(struct vxk_hrtimer *timer, vxk_hrtimer_fn function)
{
	setup_timer_mode(timer, function, false);
}

void vxk_hrtimer_init_hard(struct vxk_hrtimer *timer, vxk_hrtimer_fn function)
{
	setup_timer_mode(timer, function, true);
}

void vxk_hrtimer_start_ns(struct vxk_hrtimer *timer, int64_t delay_ns)
{
	hrtimer_start_range_ns(kernel_timer(timer), ns_to_ktime(delay_ns), 0,
			       mode_of(timer));
}

uint64_t vxk_hrtimer_forward(struct vxk_hrtimer *timer, int64_t now_ns,
			     int64_t interval_ns)
{
	return hrtimer_forward(kernel_timer(timer), ns_to_ktime(now_ns),
			       ns_to_ktime(interval_ns));
}

int vxk_hrtimer_cancel(struct vxk_hrtimer *timer)
{
	return hrtimer_cancel(kernel_timer(timer));
}

bool vxk_hrtimer_active(const struct vxk_hrtimer *timer)
{
	return hrtimer_active(kernel_timer((struct vxk_hrtimer *)timer));
}

int64_t vxk_ktime_get_ns(void)
{
	return ktime_get_ns();
}

/* ---- Mutexes -------------------------------------------------------------------------- */

/*
 * Lock validation tells locks apart by a class key that must live in static storage.
 * The driver's mutexes are few and static, so each gets a key of its own from this table
 * (the mcu lock is held while the port lock is taken: one shared class would read as
 * recursive locking). Past the table they share the last key.
 */
#define VXK_MUTEX_CLASSES 8
static struct lock_class_key vxk_mutex_keys[VXK_MUTEX_CLASSES];
static const void *vxk_mutex_key_owner[VXK_MUTEX_CLASSES];
static DEFINE_SPINLOCK(vxk_mutex_keys_lock);

static struct lock_class_key *mutex_key_for(const struct vxk_mutex *mutex)
{
	struct lock_class_key *key = &vxk_mutex_keys[VXK_MUTEX_CLASSES - 1];
	int i;

	spin_lock(&vxk_mutex_keys_lock);
	for (i = 0; i < VXK_MUTEX_CLASSES; i++) {
		if (!vxk_mutex_key_owner[i])
			vxk_mutex_key_owner[i] = mutex;
		if (vxk_mutex_key_owner[i] == mutex) {
			key = &vxk_mutex_keys[i];
			break;
		}
	}
	spin_unlock(&vxk_mutex_keys_lock);
	return key;
}

static struct mutex *kernel_mutex(struct vxk_mutex *mutex)
{
	return VXK_OVERLAY(struct mutex, mutex);
}

void vxk_mutex_init(struct vxk_mutex *mutex)
{
	__mutex_init(kernel_mutex(mutex), "vornalux_mutex",
		     mutex_key_for(mutex));
}

void vxk_mutex_lock(struct vxk_mutex *mutex)
{
	mutex_lock(kernel_mutex(mutex));
}

int vxk_mutex_trylock(struct vxk_mutex *mutex)
{
	return mutex_trylock(kernel_mutex(mutex));
}

void vxk_mutex_unlock(struct vxk_mutex *mutex)
{
	mutex_unlock(kernel_mutex(mutex));
}

void vxk_msleep(unsigned int ms)
{
	msleep(ms);
}

/* ---- Spinlocks ------------------------------------------------------------------------ */

/*
 * Raw: the serial port's bit timers are hard timers, which run in hard-interrupt context on
 * PREEMPT_RT too, where an ordinary spinlock_t is a sleeping lock.
 */
static raw_spinlock_t *kernel_spinlock(struct vxk_spinlock *lock)
{
	return VXK_OVERLAY(raw_spinlock_t, lock);
}

void vxk_spin_lock_init(struct vxk_spinlock *lock)
{
	raw_spin_lock_init(kernel_spinlock(lock));
}

/* The wrappers take and give back the lock for their caller: sparse counts it there. */
unsigned long vxk_spin_lock_irqsave(struct vxk_spinlock *lock) __acquires(lock)
{
	unsigned long flags;

	raw_spin_lock_irqsave(kernel_spinlock(lock), flags);
	return flags;
}

void vxk_spin_unlock_irqrestore(struct vxk_spinlock *lock, unsigned long flags)
	__releases(lock)
{
	raw_spin_unlock_irqrestore(kernel_spinlock(lock), flags);
}
