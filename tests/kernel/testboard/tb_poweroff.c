// SPDX-License-Identifier: GPL-2.0
/*
 * The end of a power-off, as the board sees it: the suite names the shutdown request line
 * and hands over its closing line ("VXT END pass=N fail=M"); when that line rises while the
 * kernel is powering off, the board prints a pass, tagged with the closing line's first word
 * (the harness's prefix), and the closing line on the console. A power-off that never
 * drives the line ends without the closing line, which the harness counts as a failure.
 */
#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "testboard.h"

static int vxtb_poweroff_line = -1;
static char vxtb_poweroff_end[80];

/* The pass line of the check, with the prefix of the closing line before it. */
#define VXTB_POWEROFF_PASS \
	"%.*s PASS power-off drove the shutdown request line %u before the machine stopped\n"

void vxtb_poweroff_output_changed(unsigned int line, int level)
{
	if (level == 0 || (int)line != vxtb_poweroff_line ||
	    system_state != SYSTEM_POWER_OFF)
		return;
	vxtb_poweroff_line = -1;
	pr_emerg(VXTB_POWEROFF_PASS, (int)strcspn(vxtb_poweroff_end, " "),
		 vxtb_poweroff_end, line);
	pr_emerg("%s\n", vxtb_poweroff_end);
}

/* "LINE TEXT": the line to watch and the closing text; "off": watch none. */
static ssize_t poweroff_end_write(struct file *file, const char __user *buf,
				  size_t count, loff_t *ppos)
{
	char text[sizeof(vxtb_poweroff_end) + 8];
	unsigned int line;
	int used = 0;

	if (count >= sizeof(text))
		return -EINVAL;
	if (copy_from_user(text, buf, count))
		return -EFAULT;
	text[count] = 0;
	strim(text);
	if (strcmp(text, "off") == 0) {
		vxtb_poweroff_line = -1;
		return count;
	}
	if (sscanf(text, "%u %n", &line, &used) != 1 || line >= VXTB_NGPIO)
		return -EINVAL;
	strscpy(vxtb_poweroff_end, text + used, sizeof(vxtb_poweroff_end));
	vxtb_poweroff_line = line;
	return count;
}

static const struct file_operations vxtb_poweroff_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = poweroff_end_write,
};

void vxtb_poweroff_debugfs(struct dentry *dir)
{
	debugfs_create_file("poweroff_end", 0200, dir, NULL,
			    &vxtb_poweroff_fops);
}
