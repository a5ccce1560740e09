// Timers, mutexes, sleeping, spinlocks and the kernel log: the boundary's entry points, and
// the simulated kernel's high-resolution timers behind them (arming, expiry, late timers).
#include <cstdarg>
#include <cstdio>
#include <random>

#include "sim/kernel/boundary.h"

using vxsim::impl;
using vxsim::boundary::kernel;

namespace vxsim {

void Kernel::Impl::arm_timer(vxk_hrtimer *t, SimTimer &timer) {
    timer.armed = true;
    uint64_t generation = ++timer.generation;
    Nanoseconds late = k.faults.timer_lateness ? k.faults.timer_lateness(t) : 0;
    k.schedule(timer.expires + late, [this, t, generation] { fire_timer(t, generation); });
}

void Kernel::Impl::fire_timer(vxk_hrtimer *t, uint64_t generation) {
    SimTimer &timer = timers[t];
    if (!timer.armed || timer.generation != generation)
        return;
    timer.armed = false;
    timer.running = true;
    if (k.faults.timer_callback_entry)
        k.faults.timer_callback_entry(t);
    firing_timer = &timer;
    in_hard_timer = timer.hard;
    vxk_hrtimer_restart restart = timer.fn(t);
    in_hard_timer = false;
    firing_timer = nullptr;
    timer.running = false;
    if (restart != VXK_HRTIMER_RESTART || timer.armed)
        return;
    if (timer.expires <= k.now_) {
        k.violation("a timer asked to restart without moving its expiry forward");
        return;
    }
    arm_timer(t, timer);
}

std::function<Nanoseconds(const vxk_hrtimer *)> late_timers(LateTimers rule) {
    auto random = std::make_shared<std::mt19937>(rule.seed);
    return [rule, random](const vxk_hrtimer *) -> Nanoseconds {
        if (std::uniform_real_distribution<double>(0, 1)(*random) >= rule.rate)
            return 0;
        return std::uniform_int_distribution<Nanoseconds>(rule.min_delay, rule.max_delay)(*random);
    };
}

} // namespace vxsim

extern "C" {

void vxk_warn(const char *expression, const char *file, int line) {
    kernel().violation(std::string("warning: ") + expression + " at " + file + ":" +
                       std::to_string(line));
}

void vxk_printk(int level, const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    kernel().append_log({kernel().now(), level, line});
}

// ---- timers ----

void vxk_hrtimer_init(struct vxk_hrtimer *timer, vxk_hrtimer_fn function) {
    vxsim::SimTimer &t = impl().timers[timer];
    if (t.armed || t.running)
        kernel().violation("hrtimer_init on an active timer");
    t = vxsim::SimTimer{};
    t.fn = function;
    t.initialised = true;
    timer->function = function;
    timer->hard_expiry = false;
}

void vxk_hrtimer_init_hard(struct vxk_hrtimer *timer, vxk_hrtimer_fn function) {
    vxk_hrtimer_init(timer, function);
    impl().timers[timer].hard = true;
    timer->hard_expiry = true;
}

void vxk_hrtimer_start_ns(struct vxk_hrtimer *timer, int64_t delay_ns) {
    vxsim::SimTimer &t = impl().timers[timer];
    if (!t.initialised) {
        kernel().violation("hrtimer_start on a timer that was never initialised");
        return;
    }
    t.expires = kernel().now() + (delay_ns < 0 ? 0 : delay_ns);
    if (impl().handling_irq >= 0)
        t.serve_line(vxsim::Kernel::Impl::gpio_of_irq(impl().handling_irq));
    impl().arm_timer(timer, t);
}

uint64_t vxk_hrtimer_forward(struct vxk_hrtimer *timer, int64_t now_ns, int64_t interval_ns) {
    vxsim::SimTimer &t = impl().timers[timer];
    if (t.armed) {
        kernel().violation("hrtimer_forward on an enqueued timer");
        return 0;
    }
    int64_t delta = now_ns - t.expires;
    if (delta < 0)
        return 0;
    if (interval_ns < 1)
        interval_ns = 1;
    uint64_t overruns = 1;
    if (delta >= interval_ns) {
        overruns = static_cast<uint64_t>(delta / interval_ns);
        t.expires += interval_ns * static_cast<int64_t>(overruns);
        if (t.expires > now_ns)
            return overruns;
        ++overruns;
    }
    t.expires += interval_ns;
    return overruns;
}

int vxk_hrtimer_cancel(struct vxk_hrtimer *timer) {
    auto it = impl().timers.find(timer);
    if (it == impl().timers.end() || !it->second.initialised)
        return 0; // the kernel tolerates cancelling a zeroed, never-started timer
    vxsim::SimTimer &t = it->second;
    if (t.running) {
        kernel().violation("hrtimer_cancel from the timer's own callback would deadlock");
        return 0;
    }
    bool was_armed = t.armed;
    t.armed = false;
    ++t.generation;
    return was_armed ? 1 : 0;
}

bool vxk_hrtimer_active(const struct vxk_hrtimer *timer) {
    auto it = impl().timers.find(timer);
    return it != impl().timers.end() && (it->second.armed || it->second.running);
}

int64_t vxk_ktime_get_ns(void) {
    return kernel().now();
}

// ---- mutexes and sleep ----

void vxk_mutex_init(struct vxk_mutex *mutex) {
    vxsim::SimMutex &m = impl().mutexes[mutex];
    if (m.owner != nullptr)
        kernel().violation("mutex_init on a held mutex");
    m = vxsim::SimMutex{};
    m.initialised = true;
}

static vxsim::SimMutex *checked_mutex(struct vxk_mutex *mutex, const char *operation) {
    vxsim::SimMutex &m = impl().mutexes[mutex];
    if (!m.initialised) {
        kernel().violation(std::string(operation) + " on a mutex that was never initialised");
        return nullptr;
    }
    return &m;
}

void vxk_mutex_lock(struct vxk_mutex *mutex) {
    if (!kernel().require_process("mutex_lock"))
        return;
    vxsim::SimMutex *m = checked_mutex(mutex, "mutex_lock");
    if (m == nullptr)
        return;
    vxsim::Process *self = impl().current();
    if (m->owner == self) {
        kernel().violation("mutex_lock by its owner: deadlock");
        return;
    }
    if (m->owner == nullptr) {
        m->owner = self;
        return;
    }
    m->waiters.push_back(self);
    impl().block_current(); // unlock hands the mutex over before waking us
}

int vxk_mutex_trylock(struct vxk_mutex *mutex) {
    if (!kernel().require_process("mutex_trylock"))
        return 0;
    vxsim::SimMutex *m = checked_mutex(mutex, "mutex_trylock");
    if (m == nullptr || m->owner != nullptr)
        return 0;
    m->owner = impl().current();
    return 1;
}

void vxk_mutex_unlock(struct vxk_mutex *mutex) {
    vxsim::SimMutex *m = checked_mutex(mutex, "mutex_unlock");
    if (m == nullptr)
        return;
    if (m->owner != impl().current()) {
        kernel().violation("mutex_unlock by a context that does not hold it");
        return;
    }
    if (m->waiters.empty()) {
        m->owner = nullptr;
        return;
    }
    m->owner = m->waiters.front();
    m->waiters.pop_front();
    impl().wake(m->owner);
}

void vxk_msleep(unsigned int ms) {
    if (!kernel().require_process("msleep"))
        return;
    if (impl().spinlocks_held > 0)
        kernel().violation("msleep with a spinlock held");
    vxsim::Process *self = impl().current();
    kernel().schedule_in(static_cast<vxsim::Nanoseconds>(ms) * vxsim::kMillisecond,
                         [self] { impl().wake(self); });
    impl().block_current();
}

// ---- spinlocks ----
// One actor runs at a time, so a lock is never contended: taking a held one is a deadlock
// (its holder cannot run to release it), and an actor must not end or sleep holding one.

void vxk_spin_lock_init(struct vxk_spinlock *lock) {
    vxsim::SimSpinlock &l = impl().spinlocks[lock];
    if (l.held)
        kernel().violation("spin_lock_init on a held spinlock");
    l = vxsim::SimSpinlock{};
    l.initialised = true;
}

unsigned long vxk_spin_lock_irqsave(struct vxk_spinlock *lock) {
    vxsim::SimSpinlock &l = impl().spinlocks[lock];
    if (!l.initialised)
        kernel().violation("spin_lock on a spinlock that was never initialised");
    if (l.held) {
        kernel().violation("spin_lock on a spinlock this processor holds: deadlock");
        return 0;
    }
    l.held = true;
    ++impl().spinlocks_held;
    return kernel().in_interrupt() ? 0 : 1;
}

void vxk_spin_unlock_irqrestore(struct vxk_spinlock *lock, unsigned long flags) {
    (void)flags;
    vxsim::SimSpinlock &l = impl().spinlocks[lock];
    if (!l.held) {
        kernel().violation("spin_unlock of a spinlock that is not held");
        return;
    }
    l.held = false;
    --impl().spinlocks_held;
}

} // extern "C"
