// SPDX-License-Identifier: GPL-2.0
/*
 * GPIO descriptors and interrupts for the driver.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/gpio/consumer.h>
#include <linux/interrupt.h>
#include <linux/mutex.h>

#include "vxk_linux.h"

/* ---- GPIO descriptors ------------------------------------------------------------- */

struct vxk_gpio_desc *vxk_gpiod_get(struct vxk_device *dev, const char *con_id,
				    int flags)
{
	BUILD_BUG_ON((int)VXK_GPIOD_ASIS != (int)GPIOD_ASIS);
	BUILD_BUG_ON((int)VXK_GPIOD_IN != (int)GPIOD_IN);
	BUILD_BUG_ON((int)VXK_GPIOD_OUT_LOW != (int)GPIOD_OUT_LOW);
	BUILD_BUG_ON((int)VXK_GPIOD_OUT_HIGH != (int)GPIOD_OUT_HIGH);
	BUILD_BUG_ON((int)VXK_EPROBE_DEFER !=
		     (int)EPROBE_DEFER); /* passed on by the probe */
	return (struct vxk_gpio_desc *)gpiod_get((struct device *)dev, con_id,
						 (enum gpiod_flags)flags);
}

void vxk_gpiod_put(struct vxk_gpio_desc *desc)
{
	gpiod_put((struct gpio_desc *)desc);
}

int vxk_gpiod_get_value(struct vxk_gpio_desc *desc)
{
	return gpiod_get_value((struct gpio_desc *)desc);
}

void vxk_gpiod_set_value(struct vxk_gpio_desc *desc, int value)
{
	gpiod_set_value((struct gpio_desc *)desc, value);
}

int vxk_gpiod_to_irq(struct vxk_gpio_desc *desc)
{
	return gpiod_to_irq((struct gpio_desc *)desc);
}

bool vxk_gpiod_cansleep(struct vxk_gpio_desc *desc)
{
	return gpiod_cansleep((struct gpio_desc *)desc);
}

int vxk_gpiod_set_debounce(struct vxk_gpio_desc *desc, unsigned int debounce_us)
{
	return gpiod_set_debounce((struct gpio_desc *)desc, debounce_us);
}

/* ---- Interrupts ------------------------------------------------------------------------- */

/*
 * The kernel calls a handler with (irq, dev_id) and returns irqreturn_t; the driver's
 * handlers take its own cookie and return an int. Each requested interrupt takes a slot
 * whose address is the dev_id, so free_irq finds the same dev_id again and the trampoline
 * finds the driver's handler and cookie. The board has four interrupts at most (the
 * serial port's receive line and three debounced inputs).
 */
#define VXK_IRQ_SLOTS 8

struct vxk_irq_slot {
	bool used;
	int irq;
	vxk_irq_handler handler;
	void *cookie;
};

static struct vxk_irq_slot vxk_irq_slots[VXK_IRQ_SLOTS];
static DEFINE_MUTEX(vxk_irq_slots_lock);

static irqreturn_t vxk_irq_trampoline(int irq, void *dev_id)
{
	struct vxk_irq_slot *slot = dev_id;

	return slot->handler(irq, slot->cookie) == VXK_IRQ_HANDLED ?
		       IRQ_HANDLED :
		       IRQ_NONE;
}

static struct vxk_irq_slot *claim_slot(int irq, vxk_irq_handler handler,
				       void *cookie)
{
	int i;

	for (i = 0; i < VXK_IRQ_SLOTS; i++) {
		struct vxk_irq_slot *slot = &vxk_irq_slots[i];

		if (!slot->used) {
			slot->used = true;
			slot->irq = irq;
			slot->handler = handler;
			slot->cookie = cookie;
			return slot;
		}
	}
	return NULL;
}

static struct vxk_irq_slot *find_slot(int irq, void *cookie)
{
	int i;

	for (i = 0; i < VXK_IRQ_SLOTS; i++) {
		struct vxk_irq_slot *slot = &vxk_irq_slots[i];

		if (slot->used && slot->irq == irq && slot->cookie == cookie)
			return slot;
	}
	return NULL;
}

int vxk_request_irq(int irq, vxk_irq_handler handler, unsigned long flags,
		    const char *name, void *cookie)
{
	struct vxk_irq_slot *slot;
	int ret;

	BUILD_BUG_ON((int)VXK_IRQF_TRIGGER_RISING != (int)IRQF_TRIGGER_RISING);
	BUILD_BUG_ON((int)VXK_IRQF_TRIGGER_FALLING !=
		     (int)IRQF_TRIGGER_FALLING);
	BUILD_BUG_ON((int)VXK_IRQF_NO_AUTOEN !=
		     (int)IRQF_NO_AUTOEN); /* since 5.11 */
	mutex_lock(&vxk_irq_slots_lock);
	slot = claim_slot(irq, handler, cookie);
	/* The slot is complete before the request: an edge may come at once. */
	ret = slot ? request_threaded_irq(irq, vxk_irq_trampoline, NULL, flags,
					  name, slot) :
		     -EBUSY;
	if (ret && slot)
		slot->used = false;
	mutex_unlock(&vxk_irq_slots_lock);
	if (!slot)
		pr_err("vornalux: no interrupt slot left for %s\n", name);
	return ret;
}

void vxk_free_irq(int irq, void *cookie)
{
	struct vxk_irq_slot *slot;

	mutex_lock(&vxk_irq_slots_lock);
	slot = find_slot(irq, cookie);
	if (slot) {
		/* free_irq waits for a running handler, so the slot is unused afterwards. */
		free_irq(irq, slot);
		slot->used = false;
	}
	mutex_unlock(&vxk_irq_slots_lock);
	WARN(!slot, "vornalux: free_irq(%d) without a matching request\n", irq);
}

void vxk_enable_irq(int irq)
{
	enable_irq(irq);
}

void vxk_disable_irq(int irq)
{
	disable_irq(irq);
}
