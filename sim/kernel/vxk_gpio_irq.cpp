// GPIO lines and their edge interrupts: the boundary's descriptors and interrupt requests,
// and the simulated kernel's lines behind them (levels, edges, the interrupt controller).
#include "sim/kernel/boundary.h"

using vxsim::impl;
using vxsim::boundary::err_ptr;
using vxsim::boundary::kernel;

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
    handling_irq = irq;
    it->second.handler(irq, it->second.cookie);
    handling_irq = -1;
}

SimDesc *Kernel::Impl::live_desc(vxk_gpio_desc *desc, const char *operation) {
    auto *d = reinterpret_cast<SimDesc *>(desc);
    if (vxk_is_err_or_null(desc) || !d->live) {
        k.violation(std::string(operation) + " on a released or invalid line descriptor");
        return nullptr;
    }
    if (firing_timer != nullptr)
        firing_timer->serve_line(d->gpio);
    return d;
}

// A line is released only once nothing can still reach it: its interrupt freed and every
// timer that serves it stopped.
void Kernel::Impl::check_line_release(int gpio) {
    const auto misuse = [&](const char *what) {
        k.violation("gpiod_put of line " + std::to_string(gpio) + " while " + what);
    };
    if (irqs.count(irq_of_gpio(gpio)))
        misuse("its interrupt is still requested");
    for (auto &[handle, timer] : timers) {
        if (!timer.serves(gpio))
            continue;
        if (timer.armed)
            misuse("a timer that serves it is armed");
        timer.stop_serving(gpio); // a later claim of the line starts afresh
    }
}

} // namespace vxsim

extern "C" {

// ---- GPIO ----

struct vxk_gpio_desc *vxk_gpiod_get(struct vxk_device *dev, const char *con_id, int flags) {
    auto &im = impl();
    if (dev != reinterpret_cast<vxk_device *>(&im.board_device.dev)) {
        kernel().violation("gpiod_get on a device other than the board's");
        return err_ptr<vxk_gpio_desc>(-VXK_ENODEV);
    }
    auto it = im.dt_lines.find(con_id ? con_id : "");
    if (it == im.dt_lines.end())
        return err_ptr<vxk_gpio_desc>(-VXK_ENOENT);
    if (kernel().faults.gpio_claim.count(con_id))
        return err_ptr<vxk_gpio_desc>(-VXK_EIO);
    if (kernel().faults.gpio_not_ready.count(con_id))
        return err_ptr<vxk_gpio_desc>(-VXK_EPROBE_DEFER);
    vxsim::Line &line = kernel().line(it->second);
    if (line.requested)
        return err_ptr<vxk_gpio_desc>(-VXK_EBUSY);
    line.requested = true;
    ++line.claims;
    line.consumer = con_id;
    line.output = (flags & 2) != 0;
    if (line.output)
        im.set_level(line, (flags & 4) ? 1 : 0);
    auto desc = std::make_unique<vxsim::SimDesc>();
    desc->gpio = it->second;
    im.descs.push_back(std::move(desc));
    return reinterpret_cast<vxk_gpio_desc *>(im.descs.back().get());
}

void vxk_gpiod_put(struct vxk_gpio_desc *desc) {
    vxsim::SimDesc *d = impl().live_desc(desc, "gpiod_put");
    if (d == nullptr)
        return;
    d->live = false;
    impl().check_line_release(d->gpio);
    vxsim::Line &line = kernel().line(d->gpio);
    line.requested = false;
    line.output = false;
    line.consumer.clear();
}

int vxk_gpiod_get_value(struct vxk_gpio_desc *desc) {
    vxsim::SimDesc *d = impl().live_desc(desc, "gpiod_get_value");
    return d ? kernel().line(d->gpio).level : -VXK_EINVAL;
}

void vxk_gpiod_set_value(struct vxk_gpio_desc *desc, int value) {
    vxsim::SimDesc *d = impl().live_desc(desc, "gpiod_set_value");
    if (d == nullptr)
        return;
    vxsim::Line &line = kernel().line(d->gpio);
    if (line.output) // an input line does not drive the pin
        impl().set_level(line, value ? 1 : 0);
}

bool vxk_gpiod_cansleep(struct vxk_gpio_desc *desc) {
    vxsim::SimDesc *d = impl().live_desc(desc, "gpiod_cansleep");
    return d != nullptr &&
           kernel().faults.gpio_can_sleep.count(kernel().line(d->gpio).consumer) != 0;
}

int vxk_gpiod_to_irq(struct vxk_gpio_desc *desc) {
    vxsim::SimDesc *d = impl().live_desc(desc, "gpiod_to_irq");
    return d ? vxsim::Kernel::Impl::irq_of_gpio(d->gpio) : -VXK_EINVAL;
}

int vxk_gpiod_set_debounce(struct vxk_gpio_desc *desc, unsigned int) {
    impl().live_desc(desc, "gpiod_set_debounce");
    return -VXK_ENOTSUPP; // the Pi's controller has no hardware debounce
}

// ---- interrupts ----

int vxk_request_irq(int irq, vxk_irq_handler handler, unsigned long flags, const char *name,
                    void *cookie) {
    auto &im = impl();
    auto &faults = kernel().faults;
    if (irq < 200 || irq >= 200 + 64 || handler == nullptr)
        return -VXK_EINVAL;
    if (faults.irq_request.count(name ? name : "") || faults.irq_request_number.count(irq))
        return -VXK_EBUSY;
    if (im.irqs.count(irq))
        return -VXK_EBUSY;
    const int depth = (flags & VXK_IRQF_NO_AUTOEN) != 0 ? 1 : 0;
    im.irqs[irq] = vxsim::SimIrq{handler, cookie, flags, name ? name : "", depth, false};
    return 0;
}

void vxk_free_irq(int irq, void *cookie) {
    auto it = impl().irqs.find(irq);
    if (it == impl().irqs.end() || it->second.cookie != cookie) {
        kernel().violation("free_irq of an interrupt that is not requested with that cookie");
        return;
    }
    impl().irqs.erase(it);
}

void vxk_enable_irq(int irq) {
    auto it = impl().irqs.find(irq);
    if (it == impl().irqs.end() || it->second.depth == 0) {
        kernel().violation("unbalanced enable_irq of " + std::to_string(irq));
        return;
    }
    if (--it->second.depth == 0 && it->second.pending) {
        it->second.pending = false;
        impl().raise_irq(irq);
    }
}

void vxk_disable_irq(int irq) {
    auto it = impl().irqs.find(irq);
    if (it == impl().irqs.end()) {
        kernel().violation("disable_irq of an interrupt that is not requested");
        return;
    }
    ++it->second.depth;
}

} // extern "C"
