// SPDX-License-Identifier: GPL-2.0
/*
 * Platform and I2C drivers for the driver's records.
 *
 * The driver describes each of its drivers in a constant record (name, compatible
 * strings, callbacks). The kernel needs a struct platform_driver or i2c_driver with match
 * tables of its own layout, so registering fills one from a slot of a small static table;
 * the probe trampolines find the slot again from the kernel's driver and call the
 * driver's callbacks with the kernel's own device and client pointers as handles.
 */
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/string.h>

#include "vxk_linux.h"

#define VXK_DRIVER_SLOTS 2
#define VXK_MATCH_ENTRIES 4 /* compatible strings or I2C ids per driver */

static DEFINE_MUTEX(vxk_driver_slots_lock);

/* Copies a NULL-terminated list of names into a match table; false when it does not fit. */
static bool fill_of_table(struct of_device_id *table, const char *const *names)
{
	int i;

	memset(table, 0, sizeof(*table) * (VXK_MATCH_ENTRIES + 1));
	for (i = 0; names && names[i]; i++) {
		if (i == VXK_MATCH_ENTRIES ||
		    strscpy(table[i].compatible, names[i],
			    sizeof(table[i].compatible)) < 0)
			return false;
	}
	return true;
}

static bool fill_i2c_id_table(struct i2c_device_id *table,
			      const char *const *names)
{
	int i;

	memset(table, 0, sizeof(*table) * (VXK_MATCH_ENTRIES + 1));
	for (i = 0; names && names[i]; i++) {
		if (i == VXK_MATCH_ENTRIES ||
		    strscpy(table[i].name, names[i], sizeof(table[i].name)) < 0)
			return false;
	}
	return true;
}

/* ---- Platform drivers ---------------------------------------------------------------- */

struct vxk_platform_slot {
	const struct vxk_platform_driver *driver;
	struct platform_driver kdriver;
	struct of_device_id of_match[VXK_MATCH_ENTRIES + 1];
};

static struct vxk_platform_slot vxk_platform_slots[VXK_DRIVER_SLOTS];

static struct vxk_platform_slot *platform_slot_of(struct platform_device *pdev)
{
	struct platform_driver *kdriver =
		container_of((struct device_driver *)pdev->dev.driver,
			     struct platform_driver, driver);

	return container_of(kdriver, struct vxk_platform_slot, kdriver);
}

static int vxk_platform_probe(struct platform_device *pdev)
{
	struct vxk_platform_device *board = (struct vxk_platform_device *)pdev;

	return platform_slot_of(pdev)->driver->probe(board);
}

static void vxk_platform_remove(struct platform_device *pdev)
{
	struct vxk_platform_device *board = (struct vxk_platform_device *)pdev;

	platform_slot_of(pdev)->driver->remove(board);
}

static struct vxk_platform_slot *
find_platform_slot(const struct vxk_platform_driver *driver)
{
	int i;

	for (i = 0; i < VXK_DRIVER_SLOTS; i++)
		if (vxk_platform_slots[i].driver == driver)
			return &vxk_platform_slots[i];
	return NULL;
}

static void release_platform_slot(struct vxk_platform_slot *slot)
{
	mutex_lock(&vxk_driver_slots_lock);
	slot->driver = NULL;
	mutex_unlock(&vxk_driver_slots_lock);
}

static void fill_platform_driver(struct vxk_platform_slot *slot)
{
	struct platform_driver *kdriver = &slot->kdriver;

	memset(kdriver, 0, sizeof(*kdriver));
	kdriver->driver.name = slot->driver->name;
	/* Without a device tree (x86) the device is matched by name. */
	kdriver->driver.of_match_table = slot->of_match;
	kdriver->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	kdriver->probe = vxk_platform_probe;
#if VXK_PLATFORM_REMOVE_IS_VOID
	kdriver->remove = vxk_platform_remove;
#else
	kdriver->remove_new = vxk_platform_remove;
#endif
}

/*
 * The slot lock guards only the choice of a slot. Registering probes and unregistering
 * removes the board, which removes attribute files and so waits for their running
 * handlers; a handler that registers a driver of its own (the secure element's) must not
 * find the lock held meanwhile.
 */
int vxk_platform_driver_register(const struct vxk_platform_driver *driver)
{
	struct vxk_platform_slot *slot;
	int ret = -EBUSY;

	mutex_lock(&vxk_driver_slots_lock);
	slot = find_platform_slot(driver) ? NULL : find_platform_slot(NULL);
	if (slot && !fill_of_table(slot->of_match, driver->compatible)) {
		ret = -EINVAL;
		slot = NULL;
	}
	if (slot) {
		slot->driver = driver;
		fill_platform_driver(slot);
	}
	mutex_unlock(&vxk_driver_slots_lock);
	if (slot) {
		ret = platform_driver_register(&slot->kdriver);
		if (ret)
			release_platform_slot(slot);
	}
	return ret;
}

void vxk_platform_driver_unregister(const struct vxk_platform_driver *driver)
{
	struct vxk_platform_slot *slot;

	mutex_lock(&vxk_driver_slots_lock);
	slot = find_platform_slot(driver);
	mutex_unlock(&vxk_driver_slots_lock);
	if (!slot) {
		WARN(1,
		     "vornalux: unregistering a platform driver that is not registered\n");
		return;
	}
	platform_driver_unregister(&slot->kdriver);
	release_platform_slot(slot);
}

struct vxk_device *vxk_platform_device_dev(struct vxk_platform_device *pdev)
{
	return (struct vxk_device *)&((struct platform_device *)pdev)->dev;
}

/* ---- I2C drivers --------------------------------------------------------------------------- */

struct vxk_i2c_slot {
	const struct vxk_i2c_driver *driver;
	struct i2c_driver kdriver;
	struct of_device_id of_match[VXK_MATCH_ENTRIES + 1];
	struct i2c_device_id ids[VXK_MATCH_ENTRIES + 1];
};

static struct vxk_i2c_slot vxk_i2c_slots[VXK_DRIVER_SLOTS];

static int vxk_i2c_probe(struct i2c_client *client)
{
	struct i2c_driver *kdriver =
		container_of((struct device_driver *)client->dev.driver,
			     struct i2c_driver, driver);
	struct vxk_i2c_slot *slot =
		container_of(kdriver, struct vxk_i2c_slot, kdriver);

	return slot->driver->probe((struct vxk_i2c_client *)client);
}

#if !VXK_I2C_PROBE_HAS_ONE_ARG
static int vxk_i2c_probe_new(struct i2c_client *client)
{
	return vxk_i2c_probe(client);
}
#endif

static struct vxk_i2c_slot *find_i2c_slot(const struct vxk_i2c_driver *driver)
{
	int i;

	for (i = 0; i < VXK_DRIVER_SLOTS; i++)
		if (vxk_i2c_slots[i].driver == driver)
			return &vxk_i2c_slots[i];
	return NULL;
}

static void release_i2c_slot(struct vxk_i2c_slot *slot)
{
	mutex_lock(&vxk_driver_slots_lock);
	slot->driver = NULL;
	mutex_unlock(&vxk_driver_slots_lock);
}

static void fill_i2c_driver(struct vxk_i2c_slot *slot)
{
	struct i2c_driver *kdriver = &slot->kdriver;

	memset(kdriver, 0, sizeof(*kdriver));
	kdriver->driver.name = slot->driver->name;
	kdriver->driver.of_match_table = slot->of_match;
	/* Registration must have probed every matching client when it returns. */
	kdriver->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	kdriver->id_table = slot->ids;
#if VXK_I2C_PROBE_HAS_ONE_ARG
	kdriver->probe = vxk_i2c_probe;
#else
	kdriver->probe_new = vxk_i2c_probe_new;
#endif
}

int vxk_i2c_register_driver(const struct vxk_i2c_driver *driver)
{
	struct vxk_i2c_slot *slot;
	int ret = -EBUSY;

	mutex_lock(&vxk_driver_slots_lock);
	slot = find_i2c_slot(driver) ? NULL : find_i2c_slot(NULL);
	if (slot && (!fill_of_table(slot->of_match, driver->compatible) ||
		     !fill_i2c_id_table(slot->ids, driver->ids))) {
		ret = -EINVAL;
		slot = NULL;
	}
	if (slot) {
		slot->driver = driver;
		fill_i2c_driver(slot);
	}
	mutex_unlock(&vxk_driver_slots_lock);
	if (slot) {
		ret = i2c_register_driver(THIS_MODULE, &slot->kdriver);
		if (ret)
			release_i2c_slot(slot);
	}
	return ret;
}

void vxk_i2c_del_driver(const struct vxk_i2c_driver *driver)
{
	struct vxk_i2c_slot *slot;

	mutex_lock(&vxk_driver_slots_lock);
	slot = find_i2c_slot(driver);
	mutex_unlock(&vxk_driver_slots_lock);
	if (!slot) {
		WARN(1,
		     "vornalux: deleting an I2C driver that is not registered\n");
		return;
	}
	i2c_del_driver(&slot->kdriver);
	release_i2c_slot(slot);
}

int vxk_i2c_transfer_buffer_flags(struct vxk_i2c_client *client, uint8_t *buf,
				  int count, uint16_t flags)
{
	BUILD_BUG_ON((int)VXK_I2C_M_RD != (int)I2C_M_RD);
	return i2c_transfer_buffer_flags((struct i2c_client *)client,
					 (char *)buf, count, flags);
}
