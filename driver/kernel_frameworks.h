/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel's device frameworks the board registers with, beside its attribute files:
 * the watchdog core, the LED class, input devices, the power-supply class, the power-off
 * handlers and the firmware properties of the board node. Part of the kernel services
 * boundary (included by driver/kernel_services.h), with the same rules: C and
 * freestanding C++, opaque kernel objects.
 *
 * Each framework record is the driver's own static object. The implementation keeps its
 * kernel object behind kernel_object (allocated at registration, freed at unregistration)
 * and calls the record's callbacks with the record itself.
 */
#ifndef VORNALUX_PLATFORM_KERNEL_FRAMEWORKS_H
#define VORNALUX_PLATFORM_KERNEL_FRAMEWORKS_H

#ifdef __cplusplus
extern "C" {
#endif

struct vxk_device;

/* ---- Firmware properties of a device (device tree or software node) ------------------- */
/* 0 with *value set, or a negative error (-EINVAL when the property is absent). */
int vxk_device_property_read_u32(struct vxk_device *dev, const char *name, uint32_t *value);
bool vxk_device_property_present(struct vxk_device *dev, const char *name);

/* ---- Watchdog core (/dev/watchdogN) ------------------------------------------------------ */
enum { VXK_WDIOF_CARDRESET = 0x0020 }; /* boot status: the last reboot was the watchdog's */
struct vxk_watchdog;
struct vxk_watchdog_ops {
    int (*start)(struct vxk_watchdog *wdd);
    int (*stop)(struct vxk_watchdog *wdd);
    int (*ping)(struct vxk_watchdog *wdd);
    /* 0 when the hardware took the timeout (the core then keeps it), or a negative error. */
    int (*set_timeout)(struct vxk_watchdog *wdd, unsigned int timeout_s);
};
struct vxk_watchdog {
    const char *identity; /* WDIOC_GETSUPPORT's identity text */
    const struct vxk_watchdog_ops *ops;
    unsigned int timeout_s; /* 0: unknown */
    unsigned int min_timeout_s;
    unsigned int max_timeout_s;
    unsigned int bootstatus; /* VXK_WDIOF_* */
    bool nowayout;           /* once started, closing the device does not stop it */
    void *kernel_object;
};
/* 0 or a negative error. parent is the device the watchdog belongs to. */
int vxk_watchdog_register(struct vxk_watchdog *wdd, struct vxk_device *parent);
void vxk_watchdog_unregister(struct vxk_watchdog *wdd);
/* The record's timeout_s is the hardware's now, changed other than by set_timeout: the core
 * shows and uses it. Process context; a registered watchdog only. */
void vxk_watchdog_timeout_changed(struct vxk_watchdog *wdd);

/* ---- LED class ------------------------------------------------------------------------------ */
struct vxk_led {
    const char *name; /* "devicename:color:function" */
    unsigned int max_brightness;
    /* May be called from a trigger's timer, in interrupt context: must not sleep. */
    void (*brightness_set)(struct vxk_led *led, unsigned int brightness);
    int (*brightness_get)(struct vxk_led *led);
    void *kernel_object;
};
int vxk_led_register(struct vxk_led *led, struct vxk_device *parent);
void vxk_led_unregister(struct vxk_led *led);

/* ---- Input devices --------------------------------------------------------------------------- */
enum { VXK_SND_BELL = 0x01 };
struct vxk_input {
    const char *name;      /* the device's name, as input readers show it */
    const char *phys;      /* its place in the system, unique among the board's devices */
    unsigned int key_code; /* a key the device reports; 0 for none */
    bool bell;             /* the device sounds SND_BELL */
    /* Called with the core's event lock held (interrupts off): must not sleep. */
    void (*bell_set)(struct vxk_input *input, int on);
    void *kernel_object;
};
int vxk_input_register(struct vxk_input *input, struct vxk_device *parent);
void vxk_input_unregister(struct vxk_input *input);
/* Reports the key pressed (1) or released (0) and the end of the event frame; any context. */
void vxk_input_report_key(struct vxk_input *input, int pressed);

/* ---- Power-supply class ---------------------------------------------------------------------- */
/* The class's own numbers for a supply's type and a battery's status. */
enum { VXK_POWER_SUPPLY_TYPE_BATTERY = 1, VXK_POWER_SUPPLY_TYPE_MAINS = 3 };
enum {
    VXK_POWER_SUPPLY_STATUS_UNKNOWN = 0,
    VXK_POWER_SUPPLY_STATUS_CHARGING = 1,
    VXK_POWER_SUPPLY_STATUS_DISCHARGING = 2,
    VXK_POWER_SUPPLY_STATUS_NOT_CHARGING = 3,
    VXK_POWER_SUPPLY_STATUS_FULL = 4,
};
struct vxk_power_supply {
    const char *name; /* /sys/class/power_supply/<name> */
    /* Mains: shows online. Battery: shows its status, present, of the system's scope, at a
     * capacity of 100 %: the board does not measure the charge, and no client may act on
     * an empty battery it only assumes (upower takes a battery without a capacity for an
     * empty one and runs its critical action); the MCU itself ends the UPS's run. */
    int type;
    /* Mains: 1 online, 0 offline. Battery: a VXK_POWER_SUPPLY_STATUS_*. Or a negative error
     * while not known. Any context. */
    int (*state)(struct vxk_power_supply *psy);
    void *kernel_object;
};
int vxk_power_supply_register(struct vxk_power_supply *psy, struct vxk_device *parent);
void vxk_power_supply_unregister(struct vxk_power_supply *psy);
/* Announces a change of a property (uevent, pollers); callable from interrupt context. */
void vxk_power_supply_changed(struct vxk_power_supply *psy);

/* ---- Power-off handlers -------------------------------------------------------------------------
 */
struct vxk_power_off {
    /* Runs at the very end of a power-off, interrupts off, other processors stopped: it
     * must not sleep, and nothing of the system runs after it but the firmware's own
     * power-off, which it runs before. */
    void (*handler)(struct vxk_power_off *off);
    void *kernel_object;
};
int vxk_power_off_register(struct vxk_power_off *off);
void vxk_power_off_unregister(struct vxk_power_off *off);

#ifdef __cplusplus
}
#endif

#endif
