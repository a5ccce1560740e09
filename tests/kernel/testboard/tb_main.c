// SPDX-License-Identifier: GPL-2.0
/*
 * The test board module: binds to a device-tree node compatible "vxtest,board" (arm64
 * test machine), or, where there is no device tree (x86), creates its own device and
 * declares the board device "vornalux" with a GPIO lookup table, so that the driver finds
 * its lines under the connection ids vornalux_gp<N> either way. On a Raspberry Pi's own
 * SoC ("vxtest,soc-board") the driver's lines are the SoC's, and the board follows them
 * through peer pins (tb_soc.c) instead of a controller of its own.
 *
 * debugfs (vxtestboard/): gp<N> reads a line's level and applies a level to an input;
 * lines lists every line; the mcu_* and uart_* files configure and observe the MCU, the
 * atecc_* files the secure element.
 */
#include <linux/debugfs.h>
#include <linux/gpio/machine.h>
#include <linux/kernel.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/property.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "testboard.h"

static int mcu_model = 1;
module_param(mcu_model, int, 0444);
MODULE_PARM_DESC(mcu_model,
		 "Board model the MCU reports (and whose serial lines it uses)");
static int mcu_fw_major = 4;
module_param(mcu_fw_major, int, 0444);
MODULE_PARM_DESC(mcu_fw_major, "MCU firmware major version");
static int mcu_fw_minor = 1;
module_param(mcu_fw_minor, int, 0444);
MODULE_PARM_DESC(mcu_fw_minor, "MCU firmware minor version");
static bool mcu_silent;
module_param(mcu_silent, bool, 0444);
MODULE_PARM_DESC(mcu_silent, "The MCU does not answer");
static bool lines_late;
module_param(lines_late, bool, 0444);
MODULE_PARM_DESC(lines_late,
		 "x86: declare the board before its GPIO controller");
static uint key_code;
module_param(key_code, uint, 0444);
MODULE_PARM_DESC(key_code,
		 "x86: the board node's linux,code (the button's key; 0: none)");

static struct dentry *vxtb_debugfs_dir;
static struct platform_device *vxtb_own_device; /* x86: the test board itself */
static struct platform_device
	*vxtb_board_device; /* x86: the device the driver binds */
static struct platform_device
	*vxtb_second_board; /* a second node the driver matches */
static DEFINE_MUTEX(vxtb_second_board_lock);
static struct gpiod_lookup_table *vxtb_lookup;
static char vxtb_con_ids[VXTB_NGPIO][16];
static struct device_node *vxtb_i2c_node;

/* ---- debugfs ---- */

static ssize_t line_read(struct file *file, char __user *buf, size_t count,
			 loff_t *ppos)
{
	unsigned int line = (uintptr_t)file->private_data;
	char text[4];

	snprintf(text, sizeof(text), "%d\n", vxtb_line_level(line));
	return simple_read_from_buffer(buf, count, ppos, text, strlen(text));
}

static ssize_t line_write(struct file *file, const char __user *buf,
			  size_t count, loff_t *ppos)
{
	unsigned int line = (uintptr_t)file->private_data;
	bool level;
	int ret = kstrtobool_from_user(buf, count, &level);

	if (ret)
		return ret;
	vxtb_line_apply(line, level);
	return count;
}

static const struct file_operations vxtb_line_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.read = line_read,
	.write = line_write,
};

static ssize_t lines_read(struct file *file, char __user *buf, size_t count,
			  loff_t *ppos)
{
	size_t size = VXTB_NGPIO * 100;
	char *text = kmalloc(size, GFP_KERNEL);
	ssize_t ret;

	if (!text)
		return -ENOMEM;
	ret = simple_read_from_buffer(buf, count, ppos, text,
				      vxtb_lines_show(text, size));
	kfree(text);
	return ret;
}

static const struct file_operations vxtb_lines_fops = {
	.owner = THIS_MODULE,
	.read = lines_read,
};

/*
 * A second device the driver matches by name, as a doubled overlay would give it; it has
 * no lines of its own: the driver must refuse it before it touches anything.
 */
static void vxtb_second_board_set(bool present)
{
	mutex_lock(&vxtb_second_board_lock);
	if (present && !vxtb_second_board) {
		vxtb_second_board =
			platform_device_register_simple("vornalux", 1, NULL, 0);
		if (IS_ERR(vxtb_second_board))
			vxtb_second_board = NULL;
	} else if (!present && vxtb_second_board) {
		platform_device_unregister(vxtb_second_board);
		vxtb_second_board = NULL;
	}
	mutex_unlock(&vxtb_second_board_lock);
}

static ssize_t second_board_write(struct file *file, const char __user *buf,
				  size_t count, loff_t *ppos)
{
	bool present;
	int ret = kstrtobool_from_user(buf, count, &present);

	if (ret)
		return ret;
	vxtb_second_board_set(present);
	return count;
}

static const struct file_operations vxtb_second_board_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = second_board_write,
};

static void vxtb_debugfs_create(void)
{
	char name[8];
	int i;

	vxtb_debugfs_dir = debugfs_create_dir(VXTB_LABEL, NULL);
	for (i = 0; i < VXTB_NGPIO; i++) {
		snprintf(name, sizeof(name), "gp%d", i);
		debugfs_create_file(name, 0644, vxtb_debugfs_dir,
				    (void *)(uintptr_t)i, &vxtb_line_fops);
	}
	debugfs_create_file("lines", 0444, vxtb_debugfs_dir, NULL,
			    &vxtb_lines_fops);
	debugfs_create_file("second_board", 0200, vxtb_debugfs_dir, NULL,
			    &vxtb_second_board_fops);
	vxtb_mcu_debugfs(vxtb_debugfs_dir);
	vxtb_atecc_debugfs(vxtb_debugfs_dir);
	vxtb_poweroff_debugfs(vxtb_debugfs_dir);
}

/* ---- x86: the board device and its lines, declared in software ---- */

/*
 * What the Pi's overlay says of the board node beyond its lines; the button's key code only
 * when asked for, as the overlay has it commented out. The node copies the entries.
 */
static int vxtb_add_board_device(void)
{
	struct platform_device *pdev =
		platform_device_alloc("vornalux", PLATFORM_DEVID_NONE);
	struct property_entry properties[3] = {};
	int ret;

	if (!pdev)
		return -ENOMEM;
	properties[0] = PROPERTY_ENTRY_BOOL("zentrovia,power-off");
	if (key_code)
		properties[1] = PROPERTY_ENTRY_U32("linux,code", key_code);
	ret = device_create_managed_software_node(&pdev->dev, properties, NULL);
	if (!ret)
		ret = platform_device_add(pdev);
	if (ret) {
		platform_device_put(pdev);
		return ret;
	}
	vxtb_board_device = pdev;
	return 0;
}

static int vxtb_declare_board(void)
{
	struct gpiod_lookup *entry;
	int i;

	vxtb_lookup = kzalloc(struct_size(vxtb_lookup, table, VXTB_NGPIO + 1),
			      GFP_KERNEL);
	if (!vxtb_lookup)
		return -ENOMEM;
	vxtb_lookup->dev_id = "vornalux";
	for (i = 0; i < VXTB_NGPIO; i++) {
		snprintf(vxtb_con_ids[i], sizeof(vxtb_con_ids[i]),
			 "vornalux_gp%d", i);
		entry = &vxtb_lookup->table[i];
		*entry = GPIO_LOOKUP(VXTB_LABEL, i, vxtb_con_ids[i],
				     GPIO_ACTIVE_HIGH);
	}
	gpiod_add_lookup_table(vxtb_lookup);
	return vxtb_add_board_device();
}

static void vxtb_withdraw_board(void)
{
	if (vxtb_board_device)
		platform_device_unregister(vxtb_board_device);
	vxtb_board_device = NULL;
	if (vxtb_lookup)
		gpiod_remove_lookup_table(vxtb_lookup);
	kfree(vxtb_lookup);
	vxtb_lookup = NULL;
}

/* ---- the board ---- */

static void vxtb_teardown(void)
{
	vxtb_withdraw_board();
	debugfs_remove_recursive(vxtb_debugfs_dir);
	vxtb_debugfs_dir = NULL;
	vxtb_second_board_set(false);
	vxtb_soc_unregister();
	vxtb_mcu_exit();
	vxtb_i2c_unregister();
	of_node_put(vxtb_i2c_node);
	vxtb_i2c_node = NULL;
	vxtb_gpio_unregister();
}

static int vxtb_probe(struct platform_device *pdev)
{
	struct vxtb_mcu_config config = { mcu_model, mcu_fw_major, mcu_fw_minor,
					  mcu_silent };
	bool on_soc =
		of_device_is_compatible(pdev->dev.of_node, "vxtest,soc-board");
	int ret;

	/*
	 * A board whose driver probes before the controller of its lines is registered: the
	 * driver must defer and bind once the controller is there.
	 */
	if (!pdev->dev.of_node && lines_late) {
		ret = vxtb_declare_board();
		if (ret)
			return ret;
	}
	ret = on_soc ? vxtb_gpio_follow_soc(&pdev->dev) :
		       vxtb_gpio_register(&pdev->dev);
	if (ret) {
		vxtb_withdraw_board();
		return ret;
	}
	if (pdev->dev.of_node)
		vxtb_i2c_node = of_get_child_by_name(pdev->dev.of_node, "i2c");
	/* On a SoC the secure element is on the SoC's own I2C bus. */
	if (!on_soc)
		ret = vxtb_i2c_register(&pdev->dev, vxtb_i2c_node);
	if (!ret) {
		vxtb_mcu_init(&config);
		vxtb_debugfs_create();
		if (!pdev->dev.of_node && !lines_late)
			ret = vxtb_declare_board();
	}
	if (ret)
		vxtb_teardown();
	else
		dev_info(&pdev->dev, "test board up, MCU of model %d\n",
			 mcu_model);
	return ret;
}

static void vxtb_remove(struct platform_device *pdev)
{
	vxtb_teardown();
}

#if !VXTB_PLATFORM_REMOVE_IS_VOID
static int vxtb_remove_int(struct platform_device *pdev)
{
	vxtb_remove(pdev);
	return 0;
}
#endif

static const struct of_device_id vxtb_of_match[] = {
	{ .compatible = "vxtest,board" },
	{ .compatible = "vxtest,soc-board" },
	{},
};
MODULE_DEVICE_TABLE(of, vxtb_of_match);

static struct platform_driver vxtb_driver = {
	.driver = { .name = VXTB_LABEL, .of_match_table = vxtb_of_match },
	.probe = vxtb_probe,
#if VXTB_PLATFORM_REMOVE_IS_VOID
	.remove = vxtb_remove,
#else
	.remove = vxtb_remove_int,
#endif
};

static int __init vxtb_init(void)
{
	struct device_node *node = of_find_matching_node(NULL, vxtb_of_match);
	int ret = platform_driver_register(&vxtb_driver);
	struct platform_device *own;

	if (ret || node) {
		of_node_put(node);
		return ret;
	}
	/* The test board's own device, to which its driver binds. */
	own = platform_device_register_simple(VXTB_LABEL, PLATFORM_DEVID_NONE,
					      NULL, 0);
	if (IS_ERR(own)) {
		platform_driver_unregister(&vxtb_driver);
		return PTR_ERR(own);
	}
	vxtb_own_device = own;
	return 0;
}

static void __exit vxtb_exit(void)
{
	if (vxtb_own_device)
		platform_device_unregister(vxtb_own_device);
	platform_driver_unregister(&vxtb_driver);
}

module_init(vxtb_init);
module_exit(vxtb_exit);

MODULE_DESCRIPTION("Software model of the vornalux controller board, for tests");
MODULE_LICENSE("GPL");
