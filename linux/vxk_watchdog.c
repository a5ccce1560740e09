// SPDX-License-Identifier: GPL-2.0
/*
 * The driver's watchdog record in the kernel's watchdog core (/dev/watchdogN).
 *
 * The core owns the character device, the magic close and nowayout; the record's callbacks
 * drive the board. The timeout lives in both the core's device and the record: the record's
 * at registration, the core keeps a new one only when the driver's write to the MCU
 * succeeded, and the driver announces one it learnt otherwise.
 */
#include <linux/err.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/watchdog.h>

#include "vxk_linux.h"

static bool nowayout = WATCHDOG_NOWAYOUT;
module_param(nowayout, bool, 0444);
MODULE_PARM_DESC(nowayout, "Watchdog cannot be stopped once started");

struct vxk_watchdog_kernel {
	struct watchdog_device wdd;
	struct watchdog_info info;
	struct vxk_watchdog *driver;
};

static struct vxk_watchdog_kernel *kernel_of(struct watchdog_device *wdd)
{
	return container_of(wdd, struct vxk_watchdog_kernel, wdd);
}

static int vxk_wdt_start(struct watchdog_device *wdd)
{
	struct vxk_watchdog *driver = kernel_of(wdd)->driver;

	return driver->ops->start(driver);
}

static int vxk_wdt_stop(struct watchdog_device *wdd)
{
	struct vxk_watchdog *driver = kernel_of(wdd)->driver;

	return driver->ops->stop(driver);
}

static int vxk_wdt_ping(struct watchdog_device *wdd)
{
	struct vxk_watchdog *driver = kernel_of(wdd)->driver;

	return driver->ops->ping(driver);
}

static int vxk_wdt_set_timeout(struct watchdog_device *wdd,
			       unsigned int timeout)
{
	struct vxk_watchdog *driver = kernel_of(wdd)->driver;
	int ret = driver->ops->set_timeout(driver, timeout);

	if (ret == 0) {
		driver->timeout_s = timeout;
		wdd->timeout = timeout;
	}
	return ret;
}

static const struct watchdog_ops vxk_wdt_ops = {
	.owner = THIS_MODULE,
	.start = vxk_wdt_start,
	.stop = vxk_wdt_stop,
	.ping = vxk_wdt_ping,
	.set_timeout = vxk_wdt_set_timeout,
};

int vxk_watchdog_register(struct vxk_watchdog *driver,
			  struct vxk_device *parent)
{
	struct vxk_watchdog_kernel *k = kzalloc(sizeof(*k), GFP_KERNEL);
	int ret;

	BUILD_BUG_ON((int)VXK_WDIOF_CARDRESET != (int)WDIOF_CARDRESET);
	if (!k)
		return -ENOMEM;
	k->driver = driver;
	k->info.options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING |
			  WDIOF_MAGICCLOSE | WDIOF_CARDRESET;
	strscpy(k->info.identity, driver->identity, sizeof(k->info.identity));
	k->wdd.info = &k->info;
	k->wdd.ops = &vxk_wdt_ops;
	k->wdd.parent = (struct device *)parent;
	k->wdd.timeout = driver->timeout_s;
	k->wdd.min_timeout = driver->min_timeout_s;
	k->wdd.max_timeout = driver->max_timeout_s;
	k->wdd.bootstatus = driver->bootstatus;
	watchdog_set_nowayout(&k->wdd, nowayout || driver->nowayout);
	/* Unbinding the board stops a running watchdog unless nowayout holds it. */
	watchdog_stop_on_unregister(&k->wdd);
	ret = watchdog_register_device(&k->wdd);
	if (ret) {
		kfree(k);
		return ret;
	}
	driver->kernel_object = k;
	return 0;
}

void vxk_watchdog_timeout_changed(struct vxk_watchdog *driver)
{
	struct vxk_watchdog_kernel *k = driver->kernel_object;

	if (k)
		WRITE_ONCE(k->wdd.timeout, driver->timeout_s);
}

void vxk_watchdog_unregister(struct vxk_watchdog *driver)
{
	struct vxk_watchdog_kernel *k = driver->kernel_object;

	if (!k)
		return;
	watchdog_unregister_device(&k->wdd);
	kfree(k);
	driver->kernel_object = NULL;
}
