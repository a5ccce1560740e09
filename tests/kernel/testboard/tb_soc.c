// SPDX-License-Identifier: GPL-2.0
/*
 * The board's lines on a Raspberry Pi's own SoC (QEMU's raspi machines): the driver claims
 * the SoC's GPIOs, through pinctrl-bcm2835 as on a Pi, and the emulator wires each of them
 * to a spare pin of the same SoC, the board's peer of that line (peer<N>-gpios of the
 * board node). A peer listens while the driver drives its line: its edge interrupt tells
 * the board of every change. To apply a level to one of the driver's inputs the board
 * drives the peer instead, and the driver's own edge interrupt follows from the SoC.
 */
#include <linux/gpio/consumer.h>
#include <linux/interrupt.h>
#include <linux/kernel.h>

#include "testboard.h"

struct vxtb_peer {
	struct gpio_desc *desc;
	int irq;
	bool driving; /* an output: the board applies the driver's input */
	int seen; /* the level last reported to the board */
};

static struct vxtb_peer vxtb_peers[VXTB_NGPIO];

static irqreturn_t vxtb_peer_edge(int irq, void *data)
{
	unsigned int line = (uintptr_t)data;
	struct vxtb_peer *peer = &vxtb_peers[line];
	int level;

	if (READ_ONCE(peer->driving))
		return IRQ_HANDLED;
	level = gpiod_get_value(peer->desc);
	/*
	 * The SoC latches one event for any number of edges: an edge that finds the level
	 * unchanged ended a pulse shorter than the interrupt's latency (a processor that
	 * ran the driver while another took the interrupt), of which both changes count.
	 */
	if (level == peer->seen)
		vxtb_line_changed(line, !level);
	peer->seen = level;
	vxtb_line_changed(line, level);
	return IRQ_HANDLED;
}

/*
 * The first level applied to a line turns its peer into an output for good; gpiolib
 * refuses that while the peer serves an interrupt, so its listening ends first, in process
 * context (the test's writes and the MCU's attach to its lines). Later levels, from the
 * MCU's timers too, only set the output.
 */
bool vxtb_soc_apply(unsigned int line, int level)
{
	struct vxtb_peer *peer = &vxtb_peers[line];

	if (!peer->desc)
		return false;
	if (peer->driving) {
		gpiod_set_value(peer->desc, level);
		return true;
	}
	might_sleep();
	WRITE_ONCE(peer->driving, true);
	if (peer->irq >= 0)
		free_irq(peer->irq, (void *)(uintptr_t)line);
	peer->irq = -1;
	if (gpiod_direction_output(peer->desc, level))
		pr_err(VXTB_LABEL ": the peer of line %u cannot drive it\n",
		       line);
	return true;
}

static int vxtb_peer_get(struct device *dev, unsigned int line)
{
	struct vxtb_peer *peer = &vxtb_peers[line];
	char con_id[12];
	int ret;

	snprintf(con_id, sizeof(con_id), "peer%u", line);
	peer->desc = gpiod_get_optional(dev, con_id, GPIOD_IN);
	if (IS_ERR_OR_NULL(peer->desc)) {
		ret = PTR_ERR_OR_ZERO(peer->desc);
		peer->desc = NULL;
		return ret;
	}
	peer->irq = gpiod_to_irq(peer->desc);
	if (peer->irq < 0)
		return peer->irq;
	peer->seen = gpiod_get_value(peer->desc);
	if (peer->seen)
		vxtb_line_changed(line, 1);
	/* Hard interrupt context on PREEMPT_RT too, as the board's own timers. */
	ret = request_irq(peer->irq, vxtb_peer_edge,
			  IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING |
				  IRQF_NO_THREAD,
			  VXTB_LABEL, (void *)(uintptr_t)line);
	if (ret)
		peer->irq = -1;
	return ret;
}

void vxtb_soc_unregister(void)
{
	int i;

	for (i = 0; i < VXTB_NGPIO; i++) {
		struct vxtb_peer *peer = &vxtb_peers[i];

		if (peer->desc && peer->irq >= 0)
			free_irq(peer->irq, (void *)(uintptr_t)i);
		if (peer->desc)
			gpiod_put(peer->desc);
		memset(peer, 0, sizeof(*peer));
	}
}

int vxtb_soc_register(struct device *dev)
{
	int ret = 0;
	int i;

	memset(vxtb_peers, 0, sizeof(vxtb_peers));
	for (i = 0; i < VXTB_NGPIO && !ret; i++)
		ret = vxtb_peer_get(dev, i);
	if (ret) {
		dev_err(dev, "peer of line %d: error %d\n", i - 1, ret);
		vxtb_soc_unregister();
	}
	return ret;
}
