// GPIO lines, edge interrupts and high-resolution timers of the simulated kernel.
#include <random>

#include "sim/kernel/kernel_impl.h"

namespace vxsim {

Line &Kernel::line(int number) {
    auto [it, inserted] = impl_->lines.try_emplace(number);
    if (inserted) {
        it->second.number = number;
        it->second.history.push_back({now_, 0});
    }
    return it->second;
}

void Kernel::dt_declare_line(const std::string &con_id, int gpio_number) {
    impl_->dt_lines[con_id] = gpio_number;
    line(gpio_number);
}

void Kernel::dt_clear_lines() {
    impl_->dt_lines.clear();
}

void Kernel::set_input_level(int number, int level) {
    Line &l = line(number);
    if (l.requested && l.output) {
        violation("the board drove line " + std::to_string(number) + ", an output of the driver");
        return;
    }
    impl_->set_level(l, level ? 1 : 0);
}

void Kernel::Impl::set_level(Line &line, int level) {
    if (line.level == level)
        return;
    line.level = level;
    line.history.push_back({k.now_, level});
    for (auto &watch : line.watchers)
        watch(k.now_, level);
    int irq = irq_of_gpio(line.number);
    auto it = irqs.find(irq);
    if (it == irqs.end())
        return;
    unsigned long wanted = level ? VXK_IRQF_TRIGGER_RISING : VXK_IRQF_TRIGGER_FALLING;
    if (it->second.flags & wanted)
        raise_irq(irq);
}

// An edge latched by the interrupt controller: delivered at once as its own interrupt-context
// event, or kept pending while the interrupt is disabled and replayed when it is enabled again
// (edge interrupts are resent on enable, as the kernel's lazy disable does).
void Kernel::Impl::raise_irq(int irq) {
    SimIrq &entry = irqs[irq];
    if (entry.depth > 0) {
        entry.pending = true;
        return;
    }
    k.schedule(k.now_, [this, irq] { dispatch_irq(irq); });
}

void Kernel::Impl::dispatch_irq(int irq) {
    auto it = irqs.find(irq);
    if (it == irqs.end())
        return;
    if (it->second.depth > 0) {
        it->second.pending = true;
        return;
    }
    it->second.handler(irq, it->second.cookie);
}

SimDesc *Kernel::Impl::live_desc(vxk_gpio_desc *desc, const char *operation) {
    auto *d = reinterpret_cast<SimDesc *>(desc);
    if (vxk_is_err_or_null(desc) || !d->live) {
        k.violation(std::string(operation) + " on a released or invalid line descriptor");
        return nullptr;
    }
    return d;
}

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
    vxk_hrtimer_restart restart = timer.fn(t);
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
