// SPDX-License-Identifier: GPL-2.0
/*
 * The module's entry and identity. The driver (driver/core/) defines vornalux_module (init and
 * exit, identity, parameters) and the two parameter variables; the kernel's module
 * information must be static, so it is spelled out here and compared with the driver's
 * record at load.
 */
#include <linux/i2c.h>
#include <linux/init.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/string.h>

#include "vxk_linux.h"

#define VXK_MODULE_DESCRIPTION "Vornalux driver module"
#define VXK_MODULE_LICENSE "GPL"

module_param(model_num, int, 0444);
MODULE_PARM_DESC(model_num, "Vornalux model number");
module_param(model_num_fallback, int, 0444);
MODULE_PARM_DESC(model_num_fallback,
		 "Vornalux model number auto-detect fail fallback");

/* Aliases, so that a board node or a secure element declared in the tree loads the module. */
static const struct of_device_id vxk_of_aliases[] = {
	{ .compatible = "zentrovia,vornalux" },
	{ .compatible = "zentrovia,atecc" },
	{},
};
MODULE_DEVICE_TABLE(of, vxk_of_aliases);

static const struct i2c_device_id vxk_i2c_aliases[] = {
	{ "atecc", 0 },
	{},
};
MODULE_DEVICE_TABLE(i2c, vxk_i2c_aliases);

/* Where a board device is declared without a device tree, it is matched by its name. */
MODULE_ALIAS("platform:vornalux");

static bool same_text(const char *a, const char *b)
{
	return a && b && strcmp(a, b) == 0;
}

static bool param_declared(const char *name, int *value)
{
	const struct vxk_module_param *param;

	for (param = vornalux_module.params; param && param->name; param++)
		if (same_text(param->name, name))
			return param->value == value && param->mode == 0444;
	return false;
}

/* A driver whose identity drifted from the module information must not load silently. */
static bool identity_matches(void)
{
	return same_text(vornalux_module.name, KBUILD_MODNAME) &&
	       same_text(vornalux_module.description, VXK_MODULE_DESCRIPTION) &&
	       same_text(vornalux_module.version, VORNALUX_VERSION) &&
	       same_text(vornalux_module.license, VXK_MODULE_LICENSE) &&
	       param_declared("model_num", &model_num) &&
	       param_declared("model_num_fallback", &model_num_fallback);
}

static int __init vxk_module_init(void)
{
	if (!identity_matches()) {
		pr_err("vornalux: driver identity differs from the module information\n");
		return -EINVAL;
	}
	return vornalux_module.init();
}

static void __exit vxk_module_exit(void)
{
	vornalux_module.exit();
}

module_init(vxk_module_init);
module_exit(vxk_module_exit);

MODULE_DESCRIPTION(VXK_MODULE_DESCRIPTION);
MODULE_VERSION(VORNALUX_VERSION);
MODULE_LICENSE(VXK_MODULE_LICENSE);
