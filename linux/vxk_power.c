// SPDX-License-Identifier: GPL-2.0
/*
 * The driver's supplies (mains and battery) in the power-supply class, its power-off handler,
 * and the firmware properties of its device.
 */
#include <linux/err.h>
#include <linux/notifier.h>
#include <linux/pm.h>
#include <linux/power_supply.h>
#include <linux/property.h>
#include <linux/reboot.h>
#include <linux/slab.h>

#include "vxk_linux.h"

#define VXK_HAS_SYS_OFF_HANDLERS \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(5, 19, 0))

/* ---- Properties ----------------------------------------------------------------------------- */

int vxk_device_property_read_u32(struct vxk_device *dev, const char *name,
				 uint32_t *value)
{
	u32 v;
	int ret = device_property_read_u32((struct device *)dev, name, &v);

	if (ret == 0)
		*value = v;
	return ret;
}

bool vxk_device_property_present(struct vxk_device *dev, const char *name)
{
	return device_property_present((struct device *)dev, name);
}

/* ---- Power supply --------------------------------------------------------------------------- */

struct vxk_supply_kernel {
	struct power_supply_desc desc;
	struct power_supply *psy;
	struct vxk_power_supply *driver;
};

static const enum power_supply_property vxk_mains_properties[] = {
	POWER_SUPPLY_PROP_ONLINE
};

static const enum power_supply_property vxk_battery_properties[] = {
	POWER_SUPPLY_PROP_STATUS,
	POWER_SUPPLY_PROP_PRESENT,
	POWER_SUPPLY_PROP_SCOPE,
	POWER_SUPPLY_PROP_CAPACITY,
};

static int vxk_supply_get(struct power_supply *psy,
			  enum power_supply_property psp,
			  union power_supply_propval *val)
{
	struct vxk_supply_kernel *k = power_supply_get_drvdata(psy);
	int state;

	switch (psp) {
	case POWER_SUPPLY_PROP_PRESENT:
		val->intval = 1;
		return 0;
	case POWER_SUPPLY_PROP_SCOPE:
		val->intval = POWER_SUPPLY_SCOPE_SYSTEM;
		return 0;
	case POWER_SUPPLY_PROP_CAPACITY:
		val->intval = 100;
		return 0;
	case POWER_SUPPLY_PROP_ONLINE:
	case POWER_SUPPLY_PROP_STATUS:
		state = k->driver->state(k->driver);
		if (state < 0)
			return state;
		val->intval = state;
		return 0;
	default:
		return -EINVAL;
	}
}

int vxk_power_supply_register(struct vxk_power_supply *driver,
			      struct vxk_device *parent)
{
	struct power_supply_config config = {};
	struct vxk_supply_kernel *k;

	BUILD_BUG_ON((int)VXK_ENODATA != (int)ENODATA);
	BUILD_BUG_ON((int)VXK_POWER_SUPPLY_TYPE_BATTERY !=
		     (int)POWER_SUPPLY_TYPE_BATTERY);
	BUILD_BUG_ON((int)VXK_POWER_SUPPLY_TYPE_MAINS !=
		     (int)POWER_SUPPLY_TYPE_MAINS);
	BUILD_BUG_ON((int)VXK_POWER_SUPPLY_STATUS_DISCHARGING !=
		     (int)POWER_SUPPLY_STATUS_DISCHARGING);
	BUILD_BUG_ON((int)VXK_POWER_SUPPLY_STATUS_NOT_CHARGING !=
		     (int)POWER_SUPPLY_STATUS_NOT_CHARGING);
	BUILD_BUG_ON((int)VXK_POWER_SUPPLY_STATUS_FULL !=
		     (int)POWER_SUPPLY_STATUS_FULL);
	if (driver->type != VXK_POWER_SUPPLY_TYPE_MAINS &&
	    driver->type != VXK_POWER_SUPPLY_TYPE_BATTERY)
		return -EINVAL;
	k = kzalloc(sizeof(*k), GFP_KERNEL);
	if (!k)
		return -ENOMEM;
	k->driver = driver;
	k->desc.name = driver->name;
	k->desc.type = driver->type;
	if (driver->type == VXK_POWER_SUPPLY_TYPE_MAINS) {
		k->desc.properties = vxk_mains_properties;
		k->desc.num_properties = ARRAY_SIZE(vxk_mains_properties);
	} else {
		k->desc.properties = vxk_battery_properties;
		k->desc.num_properties = ARRAY_SIZE(vxk_battery_properties);
	}
	k->desc.get_property = vxk_supply_get;
	config.drv_data = k;
	k->psy = power_supply_register((struct device *)parent, &k->desc,
				       &config);
	if (IS_ERR(k->psy)) {
		int ret = PTR_ERR(k->psy);

		kfree(k);
		return ret;
	}
	driver->kernel_object = k;
	return 0;
}

void vxk_power_supply_unregister(struct vxk_power_supply *driver)
{
	struct vxk_supply_kernel *k = driver->kernel_object;

	if (!k)
		return;
	power_supply_unregister(k->psy);
	kfree(k);
	driver->kernel_object = NULL;
}

/* Takes a spinlock and queues work: callable from the debounce timer. */
void vxk_power_supply_changed(struct vxk_power_supply *driver)
{
	struct vxk_supply_kernel *k = driver->kernel_object;

	if (k)
		power_supply_changed(k->psy);
}

/* ---- Power-off --------------------------------------------------------------------------------
 */

/*
 * Just above the firmware's own handler (ACPI, PSCI), which does not return: the board's
 * request must be on the line before the processor stops.
 */
#if VXK_HAS_SYS_OFF_HANDLERS
static int vxk_power_off_call(struct sys_off_data *data)
{
	struct vxk_power_off *off = data->cb_data;

	off->handler(off);
	return NOTIFY_DONE;
}

int vxk_power_off_register(struct vxk_power_off *off)
{
	struct sys_off_handler *handler;

	handler = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF,
					   SYS_OFF_PRIO_FIRMWARE + 1,
					   vxk_power_off_call, off);

	if (IS_ERR(handler))
		return PTR_ERR(handler);
	off->kernel_object = handler;
	return 0;
}

void vxk_power_off_unregister(struct vxk_power_off *off)
{
	if (off->kernel_object)
		unregister_sys_off_handler(off->kernel_object);
	off->kernel_object = NULL;
}
#else
static struct vxk_power_off *vxk_power_off_record;
static void (*vxk_power_off_before)(void);

static void vxk_power_off_call(void)
{
	vxk_power_off_record->handler(vxk_power_off_record);
	if (vxk_power_off_before)
		vxk_power_off_before();
}

int vxk_power_off_register(struct vxk_power_off *off)
{
	if (vxk_power_off_record)
		return -EBUSY;
	vxk_power_off_record = off;
	vxk_power_off_before = pm_power_off;
	pm_power_off = vxk_power_off_call;
	return 0;
}

void vxk_power_off_unregister(struct vxk_power_off *off)
{
	if (vxk_power_off_record != off)
		return;
	pm_power_off = vxk_power_off_before;
	vxk_power_off_record = NULL;
}
#endif
