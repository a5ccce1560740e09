// SPDX-License-Identifier: GPL-2.0
/*
 * Device class, devices, attribute files and change notification for the driver.
 *
 * A struct device * is the driver's device handle itself, so the handlers can compare
 * the device they are called with against the handles they keep. Each attribute record of
 * the driver carries the kernel's struct device_attribute in its storage; the show and
 * store trampolines recover the record from it, so the handlers see their own records.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/kdev_t.h>
#include <linux/kernfs.h>
#include <linux/module.h>
#include <linux/overflow.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "vxk_linux.h"

struct vxk_class *vxk_class_create(const char *name)
{
#if VXK_CLASS_CREATE_HAS_OWNER
	return (struct vxk_class *)class_create(THIS_MODULE, name);
#else
	return (struct vxk_class *)class_create(name);
#endif
}

void vxk_class_destroy(struct vxk_class *cls)
{
	class_destroy((struct class *)cls);
}

/* ---- Devices and their attribute files ---------------------------------------------------- */

/*
 * A device's files as one attribute group, made before the device is added: device_add
 * creates the group's files before it sends the add uevent. The group lives as long as
 * the device's registration; device_del removes its files.
 */
struct vxk_file_group {
	const struct attribute_group
		*groups[2]; /* NULL-terminated, as dev->groups */
	struct attribute_group group;
	struct attribute *attrs[]; /* NULL-terminated */
};

static ssize_t vxk_show_trampoline(struct device *dev,
				   struct device_attribute *kattr, char *buf)
{
	struct vxk_attribute *attr = VXK_OWNER_OF(kattr, struct vxk_attribute);

	return attr->show((struct vxk_device *)dev, attr, buf);
}

/* The attribute-file write path puts a 0 byte after the count bytes of buf. */
static ssize_t vxk_store_trampoline(struct device *dev,
				    struct device_attribute *kattr,
				    const char *buf, size_t count)
{
	struct vxk_attribute *attr = VXK_OWNER_OF(kattr, struct vxk_attribute);

	return attr->store((struct vxk_device *)dev, attr, buf, count);
}

/* The kernel's attribute, kept in the driver's record for the trampolines to find it. */
static struct attribute *kernel_attribute(struct vxk_attribute *attr)
{
	struct device_attribute *kattr =
		VXK_OVERLAY(struct device_attribute, attr);

	/* Show handlers may fill VXK_PAGE_SIZE bytes; the kernel's buffer is one page. */
	BUILD_BUG_ON((int)VXK_PAGE_SIZE > (int)PAGE_SIZE);
	memset(kattr, 0, sizeof(*kattr));
	sysfs_attr_init(&kattr->attr);
	kattr->attr.name = attr->name;
	kattr->attr.mode = attr->mode;
	kattr->show = attr->show ? vxk_show_trampoline : NULL;
	kattr->store = attr->store ? vxk_store_trampoline : NULL;
	return &kattr->attr;
}

struct vxk_device *
vxk_device_create_with_files(struct vxk_class *cls, struct vxk_device *parent,
			     const char *name,
			     struct vxk_attribute *const *attrs, int count)
{
	struct vxk_file_group *files;
	struct device *dev;
	int i;

	files = kzalloc(struct_size(files, attrs, count + 1), GFP_KERNEL);
	if (!files)
		return (struct vxk_device *)ERR_PTR(-ENOMEM);
	for (i = 0; i < count; i++)
		files->attrs[i] = kernel_attribute(attrs[i]);
	files->group.attrs = files->attrs;
	files->groups[0] = &files->group;
	dev = device_create_with_groups((struct class *)cls,
					(struct device *)parent, MKDEV(0, 0),
					NULL, files->groups, "%s", name);
	if (IS_ERR(dev))
		kfree(files);
	return (struct vxk_device *)dev;
}

/*
 * Every device of the class has device number 0, so device_destroy(class, devt) could
 * find any of them: the handle names the device to go. Its files are gone once
 * device_unregister returns, even while references keep the device itself.
 */
void vxk_device_destroy(struct vxk_device *dev)
{
	const struct attribute_group **groups = ((struct device *)dev)->groups;

	device_unregister((struct device *)dev);
	kfree(container_of(groups, struct vxk_file_group, groups[0]));
}

/* ---- Change notification ----------------------------------------------------------------- */

struct vxk_kernfs_node *vxk_kernfs_find_attr(struct vxk_device *dev,
					     const char *name)
{
	struct kobject *kobj = &((struct device *)dev)->kobj;

	return (struct vxk_kernfs_node *)kernfs_find_and_get(kobj->sd, name);
}

/* kernfs_notify only queues work under a spinlock: usable from timers and interrupts. */
void vxk_kernfs_notify(struct vxk_kernfs_node *node)
{
	kernfs_notify((struct kernfs_node *)node);
}

void vxk_kernfs_put(struct vxk_kernfs_node *node)
{
	kernfs_put((struct kernfs_node *)node);
}
