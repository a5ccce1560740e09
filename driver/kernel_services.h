/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel services boundary: the only way the driver reaches the kernel.
 *
 * Two implementations exist: platform/sim/ over the simulated kernel, and the
 * C shim in platform/linux/ over the real one. Both C and freestanding C++
 * include this file, so it uses nothing beyond <stdint.h>, <stddef.h> and
 * <stdbool.h>.
 *
 * Every entry point carries the vxk_ prefix so that none can collide with a
 * kernel symbol. Handles are opaque; objects the kernel must embed in the
 * driver's own records (timers, mutexes, attribute records) carry raw storage
 * the implementation overlays with its own structure, so the driver can
 * recover its record from the address the kernel hands back.
 */
#ifndef VORNALUX_PLATFORM_KERNEL_SERVICES_H
#define VORNALUX_PLATFORM_KERNEL_SERVICES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers as the kernel uses them (returned negated). */
enum {
    VXK_EPERM = 1,
    VXK_ENOENT = 2,
    VXK_EIO = 5,
    VXK_ENOMEM = 12,
    VXK_EACCES = 13,
    VXK_EFAULT = 14,
    VXK_EBUSY = 16,
    VXK_EEXIST = 17,
    VXK_ENODEV = 19,
    VXK_EINVAL = 22,
    VXK_ERANGE = 34,
    VXK_ENODATA = 61,
    VXK_EPROBE_DEFER = 517, /* a supplier (a GPIO controller) is not there yet: probe again later */
    VXK_ENOTSUPP = 524,
};

/* Opaque kernel handles. */
struct vxk_device;
struct vxk_class;
struct vxk_platform_device;
struct vxk_gpio_desc;
struct vxk_kernfs_node;
struct vxk_file;
struct vxk_i2c_client;

/* A handle is an error value when it lies in the topmost 4095 addresses. */
static inline bool vxk_is_err(const void *handle) {
    return (uintptr_t)handle >= (uintptr_t)-4095;
}
static inline bool vxk_is_err_or_null(const void *handle) {
    return handle == NULL || vxk_is_err(handle);
}
static inline long vxk_ptr_err(const void *handle) {
    return (long)(intptr_t)handle;
}

/*
 * A broken invariant (the kernel's WARN_ON): true, after a warning, when the condition
 * holds. The caller then fails its operation safely instead of going on past it:
 *     if (VXK_WARN_ON(q == NULL))
 *         return 0;
 * On the host a warning is a test failure; in the real kernel, a warning with a backtrace.
 */
void vxk_warn(const char *expression, const char *file, int line);
#define VXK_WARN_ON(condition)                                                                     \
    (__builtin_expect(!!(condition), 0) ? (vxk_warn(#condition, __FILE__, __LINE__), true) : false)

/* ---- Log ---------------------------------------------------------------- */
enum { VXK_LOG_ERR = 3, VXK_LOG_INFO = 6 };
/* One kernel-log line at the given level; fmt in the kernel's printf dialect. */
void vxk_printk(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- High-resolution timers (monotonic clock, relative mode) ------------ */
enum vxk_hrtimer_restart { VXK_HRTIMER_NORESTART = 0, VXK_HRTIMER_RESTART = 1 };
struct vxk_hrtimer;
typedef enum vxk_hrtimer_restart (*vxk_hrtimer_fn)(struct vxk_hrtimer *timer);
#define VXK_HRTIMER_STORAGE_WORDS 24
struct vxk_hrtimer {
    uint64_t kernel_storage[VXK_HRTIMER_STORAGE_WORDS]; /* the kernel's timer lives here */
    vxk_hrtimer_fn function;
    bool hard_expiry; /* set by vxk_hrtimer_init_hard */
};
void vxk_hrtimer_init(struct vxk_hrtimer *timer, vxk_hrtimer_fn function);
/* A timer that expires in hard interrupt context on every kernel, PREEMPT_RT included,
 * where other timers expire in a thread that waits behind every real-time task. For clocks
 * that must keep time: the callback may only read the clock, read and drive lines (of a
 * controller that does not sleep), touch memory and re-arm; no file notification. */
void vxk_hrtimer_init_hard(struct vxk_hrtimer *timer, vxk_hrtimer_fn function);
/* Arms (or re-arms) the timer delay_ns from now, with zero slack. */
void vxk_hrtimer_start_ns(struct vxk_hrtimer *timer, int64_t delay_ns);
/* hrtimer_forward: moves the expiry by whole intervals past now; returns the overruns. */
uint64_t vxk_hrtimer_forward(struct vxk_hrtimer *timer, int64_t now_ns, int64_t interval_ns);
/* Stops the timer, waiting for a running callback; 1 if it was active. */
int vxk_hrtimer_cancel(struct vxk_hrtimer *timer);
bool vxk_hrtimer_active(const struct vxk_hrtimer *timer);
int64_t vxk_ktime_get_ns(void);

/* ---- Mutexes and sleeping (process context only) ------------------------ */
#define VXK_MUTEX_STORAGE_WORDS 32
struct vxk_mutex {
    uint64_t kernel_storage[VXK_MUTEX_STORAGE_WORDS];
};
void vxk_mutex_init(struct vxk_mutex *mutex);
void vxk_mutex_lock(struct vxk_mutex *mutex);
int vxk_mutex_trylock(struct vxk_mutex *mutex); /* non-zero when taken */
void vxk_mutex_unlock(struct vxk_mutex *mutex);
void vxk_msleep(unsigned int ms);

/* ---- Spinlocks (any context, hard timers on PREEMPT_RT included; interrupts off on this
 * CPU while held) */
#define VXK_SPINLOCK_STORAGE_WORDS 16
struct vxk_spinlock {
    uint64_t kernel_storage[VXK_SPINLOCK_STORAGE_WORDS];
};
void vxk_spin_lock_init(struct vxk_spinlock *lock);
/* spin_lock_irqsave: returns the interrupt state to hand back to the unlock. */
unsigned long vxk_spin_lock_irqsave(struct vxk_spinlock *lock);
void vxk_spin_unlock_irqrestore(struct vxk_spinlock *lock, unsigned long flags);

/* ---- GPIO descriptors ---------------------------------------------------- */
enum {
    VXK_GPIOD_ASIS = 0,
    VXK_GPIOD_IN = 1,
    VXK_GPIOD_OUT_LOW = 3,
    VXK_GPIOD_OUT_HIGH = 7,
};
/* The line named con_id on dev's firmware node, or an error value. */
struct vxk_gpio_desc *vxk_gpiod_get(struct vxk_device *dev, const char *con_id, int flags);
void vxk_gpiod_put(struct vxk_gpio_desc *desc);
int vxk_gpiod_get_value(struct vxk_gpio_desc *desc); /* logical 0/1 or a negative error */
void vxk_gpiod_set_value(struct vxk_gpio_desc *desc, int value);
int vxk_gpiod_to_irq(struct vxk_gpio_desc *desc);
/* The line's controller may sleep (an I2C or SPI expander): its level cannot be read or set
 * from interrupt or timer context. */
bool vxk_gpiod_cansleep(struct vxk_gpio_desc *desc);
int vxk_gpiod_set_debounce(struct vxk_gpio_desc *desc, unsigned int debounce_us);

/* ---- Interrupts (plain handler, no thread) ------------------------------- */
enum { VXK_IRQ_NONE = 0, VXK_IRQ_HANDLED = 1 };
/* NO_AUTOEN: the interrupt stays disabled (depth 1) until the first enable, so no edge is
 * taken between the request and a disable that would follow it. */
enum {
    VXK_IRQF_TRIGGER_RISING = 0x1,
    VXK_IRQF_TRIGGER_FALLING = 0x2,
    VXK_IRQF_NO_AUTOEN = 0x80000,
};
typedef int (*vxk_irq_handler)(int irq, void *cookie);
int vxk_request_irq(int irq, vxk_irq_handler handler, unsigned long flags, const char *name,
                    void *cookie);
void vxk_free_irq(int irq, void *cookie);
void vxk_enable_irq(int irq);
void vxk_disable_irq(int irq); /* waits for a running handler; nests with enable */

/* ---- Device model and attribute files ------------------------------------ */
struct vxk_attribute;
/* buf is one page (4096 bytes); returns characters written or a negative error. */
typedef long (*vxk_show_fn)(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
/* buf holds count bytes followed by a 0 byte; returns count consumed or a negative error. */
typedef long (*vxk_store_fn)(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                             size_t count);
#define VXK_ATTRIBUTE_STORAGE_WORDS 16
struct vxk_attribute {
    const char *name;
    unsigned short mode;
    vxk_show_fn show;
    vxk_store_fn store;
    uint64_t kernel_storage[VXK_ATTRIBUTE_STORAGE_WORDS]; /* the kernel's attribute lives here */
};
#define VXK_PAGE_SIZE 4096

struct vxk_class *vxk_class_create(const char *name);
void vxk_class_destroy(struct vxk_class *cls);
/*
 * A device in cls under parent (NULL: none), device number 0, no driver data, created with
 * its count attribute files: they exist before the device is announced (its add uevent), so
 * rules that act on the announcement find them. A file that cannot be created fails the
 * whole creation. The attribute records must outlive the device.
 */
struct vxk_device *vxk_device_create_with_files(struct vxk_class *cls, struct vxk_device *parent,
                                                const char *name,
                                                struct vxk_attribute *const *attrs, int count);
/* Removes the device with its files, waiting for handlers still inside them. */
void vxk_device_destroy(struct vxk_device *dev);

/* The node of dev's attribute file called name, with a reference; NULL when absent. */
struct vxk_kernfs_node *vxk_kernfs_find_attr(struct vxk_device *dev, const char *name);
void vxk_kernfs_notify(struct vxk_kernfs_node *node); /* callable from interrupt context */
void vxk_kernfs_put(struct vxk_kernfs_node *node);

/* ---- Drivers -------------------------------------------------------------- */
struct vxk_platform_driver {
    const char *name;
    const char *const *compatible; /* NULL-terminated */
    int (*probe)(struct vxk_platform_device *pdev);
    void (*remove)(struct vxk_platform_device *pdev);
};
int vxk_platform_driver_register(const struct vxk_platform_driver *driver);
void vxk_platform_driver_unregister(const struct vxk_platform_driver *driver);
struct vxk_device *vxk_platform_device_dev(struct vxk_platform_device *pdev);

struct vxk_i2c_driver {
    const char *name;
    const char *const *compatible; /* NULL-terminated */
    const char *const *ids;        /* NULL-terminated I2C id names */
    int (*probe)(struct vxk_i2c_client *client);
};
/* Probes every matching client synchronously before it returns. */
int vxk_i2c_register_driver(const struct vxk_i2c_driver *driver);
void vxk_i2c_del_driver(const struct vxk_i2c_driver *driver);
enum { VXK_I2C_M_RD = 0x0001 };
/* Returns the number of bytes transferred or a negative error. */
int vxk_i2c_transfer_buffer_flags(struct vxk_i2c_client *client, uint8_t *buf, int count,
                                  uint16_t flags);

/* ---- Kernel file reading --------------------------------------------------- */
struct vxk_file *vxk_filp_open(const char *path, int flags, unsigned short mode);
long vxk_kernel_read(struct vxk_file *file, void *buf, size_t count, int64_t *pos);
void vxk_filp_close(struct vxk_file *file);

/* ---- 64-bit division --------------------------------------------------------- */
/* The quotient, truncated toward zero. 32-bit kernels give modules no helper for a plain
 * 64-bit '/' (on Arm: __aeabi_ldivmod), so every 64-bit division goes through these. */
uint64_t vxk_div_u64(uint64_t dividend, uint32_t divisor);
int64_t vxk_div_s64(int64_t dividend, int32_t divisor);

/* ---- Text, with the kernel's exact rules ------------------------------------ */
int vxk_kstrtoint(const char *s, unsigned int base, int *res);
int vxk_kstrtouint(const char *s, unsigned int base, unsigned int *res);
int vxk_kstrtoll(const char *s, unsigned int base, long long *res);
/* Formats into size bytes, never past them; returns the characters written (0 when size is
 * 0), never more than size - 1. */
int vxk_scnprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Formats into a show buffer (VXK_PAGE_SIZE bytes), never past it; returns the characters
 * written (scnprintf's count). Show handlers use this. Bounded by the
 * driver's page rather than sysfs_emit's: the driver also formats into buffers of its own
 * (not page-aligned, which sysfs_emit refuses), and on 16 KiB-page kernels PAGE_SIZE is
 * larger than they are. */
int vxk_sysfs_emit(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
size_t vxk_strlen(const char *s);
int vxk_strncmp(const char *a, const char *b, size_t n);
char *vxk_strchr(const char *s, int c);
char *vxk_strstr(const char *haystack, const char *needle);
int vxk_memcmp(const void *a, const void *b, size_t n);
void *vxk_memset(void *s, int c, size_t n);
void *vxk_memcpy(void *dest, const void *src, size_t n);

/* ---- Module identity --------------------------------------------------------- */
struct vxk_module_param {
    const char *name;
    int *value;
    unsigned short mode;
    const char *description;
};
struct vxk_module {
    const char *name;
    const char *description;
    const char *version;
    const char *license;
    const struct vxk_module_param *params; /* terminated by an entry with a NULL name */
    int (*init)(void);
    void (*exit)(void);
};
/* Defined by the driver; the kernel side loads it. */
extern const struct vxk_module vornalux_module;

#ifdef __cplusplus
}
#endif

/* The device frameworks (watchdog, LED, input, power supply, power-off). */
#include "driver/kernel_frameworks.h"

#endif
