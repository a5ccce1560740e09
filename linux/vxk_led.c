// SPDX-License-Identifier: GPL-2.0
/*
 * The driver's LED record in the LED class (/sys/class/leds/<name>), so that triggers drive
 * it. The driver's brightness callback does not sleep, so it serves as the class's
 * non-blocking brightness_set, which triggers call from timers.
 */
#include <linux/err.h>
#include <linux/leds.h>
#include <linux/slab.h>

#include "vxk_linux.h"

struct vxk_led_kernel {
	struct led_classdev cdev;
	struct vxk_led *driver;
};

static struct vxk_led *driver_of(struct led_classdev *cdev)
{
	return container_of(cdev, struct vxk_led_kernel, cdev)->driver;
}

static void vxk_led_set(struct led_classdev *cdev,
			enum led_brightness brightness)
{
	struct vxk_led *driver = driver_of(cdev);

	driver->brightness_set(driver, brightness);
}

static enum led_brightness vxk_led_get(struct led_classdev *cdev)
{
	struct vxk_led *driver = driver_of(cdev);
	int level = driver->brightness_get ? driver->brightness_get(driver) : 0;

	return level > 0 ? level : 0;
}

int vxk_led_register(struct vxk_led *driver, struct vxk_device *parent)
{
	struct vxk_led_kernel *k = kzalloc(sizeof(*k), GFP_KERNEL);
	int ret;

	if (!k)
		return -ENOMEM;
	k->driver = driver;
	k->cdev.name = driver->name;
	k->cdev.max_brightness = driver->max_brightness;
	k->cdev.brightness_set = vxk_led_set;
	k->cdev.brightness_get = vxk_led_get;
	ret = led_classdev_register((struct device *)parent, &k->cdev);
	if (ret) {
		kfree(k);
		return ret;
	}
	driver->kernel_object = k;
	return 0;
}

void vxk_led_unregister(struct vxk_led *driver)
{
	struct vxk_led_kernel *k = driver->kernel_object;

	if (!k)
		return;
	led_classdev_unregister(&k->cdev);
	kfree(k);
	driver->kernel_object = NULL;
}
