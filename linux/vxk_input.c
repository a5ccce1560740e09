// SPDX-License-Identifier: GPL-2.0
/*
 * The driver's input records as input devices: a key reported from the debouncer, and a
 * beeper whose SND_BELL events the core hands to the driver under its event lock.
 */
#include <linux/err.h>
#include <linux/input.h>

#include "vxk_linux.h"

static int vxk_input_event(struct input_dev *dev, unsigned int type,
			   unsigned int code, int value)
{
	struct vxk_input *driver = input_get_drvdata(dev);

	if (type != EV_SND || code != SND_BELL || !driver->bell)
		return -EINVAL;
	driver->bell_set(driver, value != 0);
	return 0;
}

int vxk_input_register(struct vxk_input *driver, struct vxk_device *parent)
{
	struct input_dev *dev = input_allocate_device();
	int ret;

	BUILD_BUG_ON((int)VXK_SND_BELL != (int)SND_BELL);
	if (!dev)
		return -ENOMEM;
	dev->name = driver->name;
	dev->phys = driver->phys;
	dev->id.bustype = BUS_HOST;
	dev->dev.parent = (struct device *)parent;
	if (driver->key_code)
		input_set_capability(dev, EV_KEY, driver->key_code);
	if (driver->bell) {
		input_set_capability(dev, EV_SND, SND_BELL);
		dev->event = vxk_input_event;
	}
	input_set_drvdata(dev, driver);
	ret = input_register_device(dev);
	if (ret) {
		input_free_device(dev);
		return ret;
	}
	driver->kernel_object = dev;
	return 0;
}

void vxk_input_unregister(struct vxk_input *driver)
{
	struct input_dev *dev = driver->kernel_object;

	if (!dev)
		return;
	input_unregister_device(dev);
	driver->kernel_object = NULL;
}

/* input_report_key and input_sync take the core's event lock: any context. */
void vxk_input_report_key(struct vxk_input *driver, int pressed)
{
	struct input_dev *dev = driver->kernel_object;

	if (!dev)
		return;
	input_report_key(dev, driver->key_code, pressed);
	input_sync(dev);
}
