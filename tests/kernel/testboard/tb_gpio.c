// SPDX-License-Identifier: GPL-2.0
/*
 * The board's GPIO controller, all in software: outputs keep the value the consumer
 * drives, inputs show the level the test or a board peer applies, and a level change on
 * an input raises the line's edge interrupt through a linear interrupt domain of its own.
 * Every access is non-sleeping, like the Pi's own controller, so consumers may use the
 * lines from interrupt and timer context.
 */
#include <linux/bitops.h>
#include <linux/gpio/driver.h>
#include <linux/irq.h>
#include <linux/irqdomain.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/moduleparam.h>
#include <linux/spinlock.h>

#include "testboard.h"

struct vxtb_line {
	bool is_output;
	int driven; /* value of an output */
	int applied; /* level applied to an input */
	unsigned int irq_type;
	bool irq_unmasked;
	u64 rises;
	u64 falls;
	u64 last_rise_ns;
	u64 last_high_ns; /* duration of the last completed high pulse */
	u64 unmasks; /* times its interrupt was unmasked (started or enabled) */
};

static struct vxtb_line vxtb_lines[VXTB_NGPIO];
static bool lines_sleep;
module_param(lines_sleep, bool, 0444);
MODULE_PARM_DESC(lines_sleep, "Its lines may sleep, as an I2C expander's do");
static DEFINE_RAW_SPINLOCK(vxtb_lines_lock);
static struct gpio_chip vxtb_chip;
static struct irq_domain *vxtb_domain;
static struct fwnode_handle *vxtb_domain_fwnode;
static bool vxtb_chip_added;
static char vxtb_line_names[VXTB_NGPIO][8];
static const char *vxtb_line_name_table[VXTB_NGPIO];

static int level_of(const struct vxtb_line *line)
{
	return line->is_output ? line->driven : line->applied;
}

/* Counts a change of the pin's level; called with the lock held. */
static void account_change(struct vxtb_line *line, int old_level, u64 now_ns)
{
	if (level_of(line) == old_level)
		return;
	if (level_of(line)) {
		line->rises++;
		line->last_rise_ns = now_ns;
	} else {
		line->falls++;
		if (line->rises)
			line->last_high_ns = now_ns - line->last_rise_ns;
	}
}

int vxtb_line_level(unsigned int line)
{
	unsigned long flags;
	int level;

	if (line >= VXTB_NGPIO)
		return 0;
	raw_spin_lock_irqsave(&vxtb_lines_lock, flags);
	level = level_of(&vxtb_lines[line]);
	raw_spin_unlock_irqrestore(&vxtb_lines_lock, flags);
	return level;
}

/* Drives an output (or turns the line into one) and tells the board's peers. */
static void drive(unsigned int offset, bool make_output, int value)
{
	struct vxtb_line *line = &vxtb_lines[offset];
	u64 now_ns = ktime_get_ns();
	unsigned long flags;
	int old_level;
	bool changed;

	raw_spin_lock_irqsave(&vxtb_lines_lock, flags);
	old_level = level_of(line);
	if (make_output)
		line->is_output = true;
	if (line->is_output)
		line->driven = !!value;
	account_change(line, old_level, now_ns);
	changed = level_of(line) != old_level;
	raw_spin_unlock_irqrestore(&vxtb_lines_lock, flags);
	if (changed && line->is_output) {
		vxtb_mcu_output_changed(offset, !!value, now_ns);
		vxtb_poweroff_output_changed(offset, !!value);
	}
}

void vxtb_line_apply(unsigned int line_number, int level)
{
	struct vxtb_line *line;
	unsigned long flags;
	bool raise = false;
	int old_level;

	if (line_number >= VXTB_NGPIO)
		return;
	line = &vxtb_lines[line_number];
	raw_spin_lock_irqsave(&vxtb_lines_lock, flags);
	old_level = level_of(line);
	line->applied = !!level;
	account_change(line, old_level, ktime_get_ns());
	if (!line->is_output && level_of(line) != old_level &&
	    line->irq_unmasked)
		raise = line->irq_type &
			(level ? IRQ_TYPE_EDGE_RISING : IRQ_TYPE_EDGE_FALLING);
	raw_spin_unlock_irqrestore(&vxtb_lines_lock, flags);
	/* Outside the lock: the consumer's handler reads the line again. */
	if (raise && vxtb_domain)
		generic_handle_domain_irq_safe(vxtb_domain, line_number);
	vxtb_soc_apply(line_number, level);
}

void vxtb_line_changed(unsigned int line, int level)
{
	if (line < VXTB_NGPIO)
		drive(line, true, level);
}

int vxtb_lines_show(char *buf, size_t size)
{
	unsigned long flags;
	int len = 0;
	int i;

	for (i = 0; i < VXTB_NGPIO; i++) {
		struct vxtb_line copy;

		raw_spin_lock_irqsave(&vxtb_lines_lock, flags);
		copy = vxtb_lines[i];
		raw_spin_unlock_irqrestore(&vxtb_lines_lock, flags);
		len += scnprintf(buf + len, size - len,
				 "%d %s %d %llu %llu %llu %llu\n", i,
				 copy.is_output ? "out" : "in", level_of(&copy),
				 copy.rises, copy.falls,
				 div_u64(copy.last_high_ns, 1000),
				 copy.unmasks);
	}
	return len;
}

/* ---- gpio_chip callbacks ---- */

static int vxtb_get_direction(struct gpio_chip *gc, unsigned int offset)
{
	return vxtb_lines[offset].is_output ? GPIO_LINE_DIRECTION_OUT :
					      GPIO_LINE_DIRECTION_IN;
}

static int vxtb_direction_input(struct gpio_chip *gc, unsigned int offset)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&vxtb_lines_lock, flags);
	vxtb_lines[offset].is_output = false;
	raw_spin_unlock_irqrestore(&vxtb_lines_lock, flags);
	return 0;
}

static int vxtb_direction_output(struct gpio_chip *gc, unsigned int offset,
				 int value)
{
	drive(offset, true, value);
	return 0;
}

static int vxtb_get(struct gpio_chip *gc, unsigned int offset)
{
	return vxtb_line_level(offset);
}

#if VXTB_GPIO_SET_RETURNS_INT
static int vxtb_set(struct gpio_chip *gc, unsigned int offset, int value)
{
	drive(offset, false, value);
	return 0;
}
#else
static void vxtb_set(struct gpio_chip *gc, unsigned int offset, int value)
{
	drive(offset, false, value);
}
#endif

static int vxtb_to_irq(struct gpio_chip *gc, unsigned int offset)
{
	unsigned int irq = irq_create_mapping(vxtb_domain, offset);

	return irq ? irq : -ENXIO;
}

/* ---- interrupts ---- */

static void vxtb_irq_mask(struct irq_data *d)
{
	irq_hw_number_t hwirq = irqd_to_hwirq(d);

	vxtb_lines[hwirq].irq_unmasked = false;
	gpiochip_disable_irq(&vxtb_chip, hwirq);
}

static void vxtb_irq_unmask(struct irq_data *d)
{
	irq_hw_number_t hwirq = irqd_to_hwirq(d);

	gpiochip_enable_irq(&vxtb_chip, hwirq);
	vxtb_lines[hwirq].irq_unmasked = true;
	vxtb_lines[hwirq].unmasks++;
}

/* Edges only: the board's inputs have no level interrupts. */
static int vxtb_irq_set_type(struct irq_data *d, unsigned int type)
{
	if (type & ~IRQ_TYPE_EDGE_BOTH)
		return -EINVAL;
	vxtb_lines[irqd_to_hwirq(d)].irq_type = type;
	return 0;
}

static const struct irq_chip vxtb_irq_chip = {
	.name = VXTB_LABEL,
	.irq_mask = vxtb_irq_mask,
	.irq_unmask = vxtb_irq_unmask,
	.irq_set_type = vxtb_irq_set_type,
	.flags = IRQCHIP_IMMUTABLE | IRQCHIP_SKIP_SET_WAKE,
	GPIOCHIP_IRQ_RESOURCE_HELPERS,
};

static int vxtb_irq_map(struct irq_domain *domain, unsigned int virq,
			irq_hw_number_t hwirq)
{
	irq_set_chip_data(virq, &vxtb_chip);
	irq_set_chip_and_handler(virq, &vxtb_irq_chip, handle_simple_irq);
	irq_set_noprobe(virq);
	return 0;
}

static const struct irq_domain_ops vxtb_irq_domain_ops = {
	.map = vxtb_irq_map,
	.xlate = irq_domain_xlate_twocell,
};

static void vxtb_domain_remove(void)
{
	int i;

	if (!vxtb_domain)
		return;
	for (i = 0; i < VXTB_NGPIO; i++) {
		unsigned int virq = irq_find_mapping(vxtb_domain, i);

		if (virq)
			irq_dispose_mapping(virq);
	}
	irq_domain_remove(vxtb_domain);
	vxtb_domain = NULL;
	if (vxtb_domain_fwnode)
		irq_domain_free_fwnode(vxtb_domain_fwnode);
	vxtb_domain_fwnode = NULL;
}

static int vxtb_domain_create(struct device *parent)
{
	struct fwnode_handle *fwnode = dev_fwnode(parent);

	if (!fwnode) {
		vxtb_domain_fwnode = irq_domain_alloc_named_fwnode(VXTB_LABEL);
		if (!vxtb_domain_fwnode)
			return -ENOMEM;
		fwnode = vxtb_domain_fwnode;
	}
	vxtb_domain = irq_domain_create_linear(fwnode, VXTB_NGPIO,
					       &vxtb_irq_domain_ops, NULL);
	if (!vxtb_domain) {
		vxtb_domain_remove();
		return -ENOMEM;
	}
	return 0;
}

static void vxtb_chip_fill(struct device *parent)
{
	int i;

	for (i = 0; i < VXTB_NGPIO; i++) {
		snprintf(vxtb_line_names[i], sizeof(vxtb_line_names[i]), "gp%d",
			 i);
		vxtb_line_name_table[i] = vxtb_line_names[i];
	}
	memset(&vxtb_chip, 0, sizeof(vxtb_chip));
	vxtb_chip.label = VXTB_LABEL;
	vxtb_chip.parent = parent;
	vxtb_chip.owner = THIS_MODULE;
	vxtb_chip.base = -1;
	vxtb_chip.ngpio = VXTB_NGPIO;
	vxtb_chip.names = vxtb_line_name_table;
	vxtb_chip.can_sleep = lines_sleep;
	vxtb_chip.get_direction = vxtb_get_direction;
	vxtb_chip.direction_input = vxtb_direction_input;
	vxtb_chip.direction_output = vxtb_direction_output;
	vxtb_chip.get = vxtb_get;
	vxtb_chip.set = vxtb_set;
	vxtb_chip.to_irq = vxtb_to_irq;
}

int vxtb_gpio_follow_soc(struct device *parent)
{
	memset(vxtb_lines, 0, sizeof(vxtb_lines));
	return vxtb_soc_register(parent);
}

int vxtb_gpio_register(struct device *parent)
{
	int ret;

	memset(vxtb_lines, 0, sizeof(vxtb_lines));
	ret = vxtb_domain_create(parent);
	if (ret)
		return ret;
	vxtb_chip_fill(parent);
	ret = gpiochip_add_data(&vxtb_chip, NULL);
	if (ret) {
		vxtb_domain_remove();
		return ret;
	}
	vxtb_chip_added = true;
	return 0;
}

void vxtb_gpio_unregister(void)
{
	if (vxtb_chip_added)
		gpiochip_remove(&vxtb_chip);
	vxtb_chip_added = false;
	vxtb_domain_remove();
}
