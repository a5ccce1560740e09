// The kernel services boundary over the simulated kernel.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/kernel/kernel_impl.h"

using vxsim::impl;
using vxsim::Kernel;

namespace {

template <typename T> T *err_ptr(int error) {
    return reinterpret_cast<T *>(static_cast<intptr_t>(error));
}

Kernel &kernel() {
    return Kernel::instance();
}

bool require_process(const char *what) {
    if (kernel().in_process())
        return true;
    kernel().violation(std::string(what) + " outside process context (it may sleep)");
    return false;
}

vxsim::SimDevice *as_device(vxk_device *dev) {
    return reinterpret_cast<vxsim::SimDevice *>(dev);
}

} // namespace

extern "C" {

void vxk_assert_failed(const char *expression, const char *file, int line) {
    kernel().violation(std::string("assertion failed: ") + expression + " at " + file + ":" +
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
    if (!require_process("mutex_lock"))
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
    if (!require_process("mutex_trylock"))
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
    if (!require_process("msleep"))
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

// ---- device model ----

struct vxk_class *vxk_class_create(const char *name) {
    auto &im = impl();
    if (kernel().faults.class_create)
        return err_ptr<vxk_class>(-VXK_ENOMEM);
    for (auto &c : im.classes)
        if (c->live && c->name == name)
            return err_ptr<vxk_class>(-VXK_EEXIST);
    im.classes.push_back(std::make_unique<vxsim::SimClass>());
    im.classes.back()->name = name;
    return reinterpret_cast<vxk_class *>(im.classes.back().get());
}

void vxk_class_destroy(struct vxk_class *cls) {
    if (vxk_is_err_or_null(cls))
        return;
    auto *c = reinterpret_cast<vxsim::SimClass *>(cls);
    if (!c->live) {
        kernel().violation("class_destroy of a destroyed class");
        return;
    }
    for (vxsim::SimDevice *d : c->devices)
        if (d->live)
            kernel().violation("class_destroy with device " + d->name + " still present");
    c->live = false;
}

struct vxk_device *vxk_device_create(struct vxk_class *cls, const char *name) {
    auto &im = impl();
    if (vxk_is_err_or_null(cls)) {
        kernel().violation("device_create in an invalid class");
        return err_ptr<vxk_device>(-VXK_EINVAL);
    }
    if (kernel().faults.device_create.count(name))
        return err_ptr<vxk_device>(-VXK_ENOMEM);
    auto *c = reinterpret_cast<vxsim::SimClass *>(cls);
    for (vxsim::SimDevice *d : c->devices)
        if (d->live && d->name == name)
            return err_ptr<vxk_device>(-VXK_EEXIST);
    im.devices.push_back(std::make_unique<vxsim::SimDevice>());
    vxsim::SimDevice *d = im.devices.back().get();
    d->name = name;
    d->cls = c;
    c->devices.push_back(d);
    return reinterpret_cast<vxk_device *>(d);
}

void vxk_device_destroy(struct vxk_device *dev) {
    vxsim::SimDevice *d = as_device(dev);
    if (vxk_is_err_or_null(dev) || !d->live) {
        kernel().violation("device_destroy of an invalid or destroyed device");
        return;
    }
    std::vector<std::shared_ptr<vxsim::SimNode>> files;
    files.swap(d->files);
    for (auto &node : files)
        node->removed = true;
    d->live = false;
    // Removing the device's directory waits for handlers still inside its files.
    for (auto &node : files)
        while (node->active > 0 && kernel().in_process())
            vxk_msleep(1);
}

int vxk_device_create_file(struct vxk_device *dev, struct vxk_attribute *attr) {
    if (dev == nullptr)
        return 0; // as the kernel: nothing to add a file to
    vxsim::SimDevice *d = as_device(dev);
    if (vxk_is_err(dev) || !d->live) {
        kernel().violation("device_create_file on an invalid device");
        return -VXK_EINVAL;
    }
    if ((attr->mode & 0222) && attr->store == nullptr)
        kernel().violation(std::string("attribute ") + attr->name +
                           ": write permission without store");
    if ((attr->mode & 0444) && attr->show == nullptr)
        kernel().violation(std::string("attribute ") + attr->name +
                           ": read permission without show");
    std::string rel = d->name + "/" + attr->name;
    if (kernel().faults.device_file.count(rel))
        return -VXK_ENOMEM;
    for (auto &node : d->files)
        if (std::strcmp(node->attr->name, attr->name) == 0)
            return -VXK_EEXIST;
    auto node = std::make_shared<vxsim::SimNode>();
    node->path = "class/" + d->cls->name + "/" + rel;
    node->device = d;
    node->attr = attr;
    d->files.push_back(node);
    impl().nodes.push_back(node);
    return 0;
}

// As kernfs_remove: the file disappears at once for new accesses, then removal waits for
// the handlers still running inside it (a blink train, a flashing run) to return.
void vxk_device_remove_file(struct vxk_device *dev, struct vxk_attribute *attr) {
    if (vxk_is_err_or_null(dev))
        return;
    vxsim::SimDevice *d = as_device(dev);
    for (auto it = d->files.begin(); it != d->files.end(); ++it) {
        if ((*it)->attr == attr) {
            std::shared_ptr<vxsim::SimNode> node = *it;
            node->removed = true;
            d->files.erase(it);
            while (node->active > 0 && kernel().in_process())
                vxk_msleep(1);
            return;
        }
    }
}

struct vxk_kernfs_node *vxk_kernfs_find_attr(struct vxk_device *dev, const char *name) {
    if (vxk_is_err_or_null(dev))
        return nullptr;
    for (auto &node : as_device(dev)->files) {
        if (std::strcmp(node->attr->name, name) == 0) {
            ++node->refs;
            return reinterpret_cast<vxk_kernfs_node *>(node.get());
        }
    }
    return nullptr;
}

void vxk_kernfs_notify(struct vxk_kernfs_node *kn) {
    auto *node = reinterpret_cast<vxsim::SimNode *>(kn);
    if (node->refs <= 0)
        kernel().violation("kernfs_notify on a node without a reference");
    // kernfs_notify takes a lock that sleeps on PREEMPT_RT.
    if (impl().in_hard_timer)
        kernel().violation("kernfs_notify from a hard-interrupt timer");
    ++node->events;
    if (kernel().on_notify && !node->removed)
        kernel().on_notify(node->path);
}

void vxk_kernfs_put(struct vxk_kernfs_node *kn) {
    if (kn == nullptr)
        return;
    auto *node = reinterpret_cast<vxsim::SimNode *>(kn);
    if (--node->refs < 0)
        kernel().violation("kernfs_put without a reference");
}

// ---- drivers ----

int vxk_platform_driver_register(const struct vxk_platform_driver *driver) {
    if (!require_process("platform_driver_register"))
        return -VXK_EINVAL;
    impl().platform_driver = driver;
    if (impl().driver_matches(driver))
        impl().probe_board();
    return 0;
}

void vxk_platform_driver_unregister(const struct vxk_platform_driver *driver) {
    if (impl().platform_driver != driver) {
        kernel().violation("platform_driver_unregister of a driver that is not registered");
        return;
    }
    impl().remove_board();
    impl().platform_driver = nullptr;
}

struct vxk_device *vxk_platform_device_dev(struct vxk_platform_device *pdev) {
    return reinterpret_cast<vxk_device *>(&reinterpret_cast<vxsim::SimPlatformDevice *>(pdev)->dev);
}

static bool i2c_matches(const vxk_i2c_driver *driver, const vxsim::I2cClientDecl &decl) {
    for (const char *const *c = driver->compatible; c && *c; ++c)
        if (!decl.compatible.empty() && decl.compatible == *c)
            return true;
    for (const char *const *id = driver->ids; id && *id; ++id)
        if (!decl.id.empty() && decl.id == *id)
            return true;
    return false;
}

int vxk_i2c_register_driver(const struct vxk_i2c_driver *driver) {
    if (!require_process("i2c_register_driver"))
        return -VXK_EINVAL;
    if (kernel().faults.i2c_register)
        return -VXK_ENOMEM;
    ++impl().i2c_drivers;
    ++impl().i2c_registrations;
    for (auto &client : impl().i2c_clients) {
        if (client->bound || !i2c_matches(driver, client->decl))
            continue;
        if (driver->probe(reinterpret_cast<vxk_i2c_client *>(client.get())) == 0)
            client->bound = driver;
    }
    return 0;
}

void vxk_i2c_del_driver(const struct vxk_i2c_driver *driver) {
    if (impl().i2c_drivers <= 0) {
        kernel().violation("i2c_del_driver without a registered driver");
        return;
    }
    --impl().i2c_drivers;
    for (auto &client : impl().i2c_clients)
        if (client->bound == driver)
            client->bound = nullptr;
}

int vxk_i2c_transfer_buffer_flags(struct vxk_i2c_client *client, uint8_t *buf, int count,
                                  uint16_t flags) {
    auto *c = reinterpret_cast<vxsim::SimI2cClient *>(client);
    bool is_read = (flags & VXK_I2C_M_RD) != 0;
    int result = -VXK_ENODEV;
    if (c->decl.device != nullptr)
        result = is_read ? c->decl.device->read(buf, count) : c->decl.device->write(buf, count);
    kernel().append_i2c({kernel().now(), c->decl.address, is_read, count, result});
    return result;
}

// ---- files ----

struct vxk_file *vxk_filp_open(const char *path, int, unsigned short) {
    if (std::strcmp(path, "/proc/device-tree/model") != 0 || !kernel().pi_model_text)
        return err_ptr<vxk_file>(-VXK_ENOENT);
    auto file = std::make_unique<vxsim::SimFile>();
    // The firmware's property is a string with its terminating zero.
    file->data = *kernel().pi_model_text + std::string(1, '\0');
    impl().open_files.push_back(std::move(file));
    return reinterpret_cast<vxk_file *>(impl().open_files.back().get());
}

long vxk_kernel_read(struct vxk_file *file, void *buf, size_t count, int64_t *pos) {
    auto *f = reinterpret_cast<vxsim::SimFile *>(file);
    if (*pos < 0 || static_cast<size_t>(*pos) >= f->data.size())
        return 0;
    size_t n = std::min(count, f->data.size() - static_cast<size_t>(*pos));
    std::memcpy(buf, f->data.data() + *pos, n);
    *pos += static_cast<int64_t>(n);
    return static_cast<long>(n);
}

void vxk_filp_close(struct vxk_file *file) {
    auto &files = impl().open_files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->get() == reinterpret_cast<vxsim::SimFile *>(file)) {
            files.erase(it);
            return;
        }
    }
    kernel().violation("filp_close of a file that is not open");
}

} // extern "C"
