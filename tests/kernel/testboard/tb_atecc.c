// SPDX-License-Identifier: GPL-2.0
/*
 * An I2C adapter with one ATECC secure element on it, answering as the device's data
 * sheet describes for the exchange the driver makes: a wake-up (a write of one 0 byte),
 * the Read command for the first 32 bytes of the configuration zone (8 bytes, with its
 * CRC-16), and the 35-byte response (count, 32 bytes, CRC-16 low byte first). The serial
 * number lies in configuration bytes 0 to 3 and 8 to 12.
 */
#include <linux/debugfs.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/seq_file.h>

#include "testboard.h"

#define VXTB_ATECC_ADDRESS 0x60
#define VXTB_ATECC_COMMAND_LEN 8
#define VXTB_ATECC_RESPONSE_LEN 35
#define VXTB_ATECC_CONFIG_BLOCK 32

static struct {
	struct mutex
		lock; /* the device's state, between transfers and the debug files */
	struct i2c_adapter adapter;
	bool adapter_added;
	struct i2c_client *client;
	bool present;
	bool awake;
	bool response_ready;
	u8 config[VXTB_ATECC_CONFIG_BLOCK];
	u32 transfers;
	u32 commands;
} vxtb_atecc = {
	.lock = __MUTEX_INITIALIZER(vxtb_atecc.lock),
	.present = true,
	/* serial 01 23 0A 5B E5 07 3C 01 EE; the rest of the block is filler */
	.config = { 0x01, 0x23, 0x0A, 0x5B, 0x00, 0x00, 0x50, 0x00, 0xE5, 0x07,
		    0x3C, 0x01, 0xEE, 0xC0, 0x71, 0x00 },
};

/* The device family's CRC-16: polynomial 0x8005, bits taken least significant first. */
static u16 atecc_crc(const u8 *data, int len)
{
	u16 crc = 0;
	int i, bit;

	for (i = 0; i < len; i++) {
		for (bit = 0; bit < 8; bit++) {
			bool data_bit = (data[i] >> bit) & 1;
			bool crc_bit = crc >> 15;

			crc <<= 1;
			if (data_bit != crc_bit)
				crc ^= 0x8005;
		}
	}
	return crc;
}

static bool valid_read_command(const u8 *cmd)
{
	u16 crc = atecc_crc(cmd + 1, 5);

	return cmd[0] == 0x03 && cmd[1] == 0x07 && cmd[2] == 0x02 &&
	       cmd[3] == 0x80 && cmd[4] == 0 && cmd[5] == 0 &&
	       cmd[6] == (crc & 0xFF) && cmd[7] == (crc >> 8);
}

static int atecc_write(const struct i2c_msg *msg)
{
	if (msg->len == 1 && msg->buf[0] == 0) {
		vxtb_atecc.awake = true;
		return 0;
	}
	if (!vxtb_atecc.awake || msg->len != VXTB_ATECC_COMMAND_LEN ||
	    !valid_read_command(msg->buf))
		return -EIO;
	vxtb_atecc.commands++;
	vxtb_atecc.response_ready = true;
	return 0;
}

static int atecc_read(struct i2c_msg *msg)
{
	u16 crc;

	if (!vxtb_atecc.response_ready || msg->len != VXTB_ATECC_RESPONSE_LEN)
		return -EIO;
	msg->buf[0] = VXTB_ATECC_RESPONSE_LEN;
	memcpy(msg->buf + 1, vxtb_atecc.config, VXTB_ATECC_CONFIG_BLOCK);
	crc = atecc_crc(msg->buf, VXTB_ATECC_RESPONSE_LEN - 2);
	msg->buf[33] = crc & 0xFF;
	msg->buf[34] = crc >> 8;
	vxtb_atecc.response_ready = false;
	return 0;
}

static int vxtb_i2c_xfer(struct i2c_adapter *adapter, struct i2c_msg *msgs,
			 int num)
{
	int i, ret = 0;

	mutex_lock(&vxtb_atecc.lock);
	for (i = 0; i < num && !ret; i++) {
		vxtb_atecc.transfers++;
		if (msgs[i].addr != VXTB_ATECC_ADDRESS || !vxtb_atecc.present)
			ret = -ENXIO; /* no acknowledge */
		else if (msgs[i].flags & I2C_M_RD)
			ret = atecc_read(&msgs[i]);
		else
			ret = atecc_write(&msgs[i]);
	}
	mutex_unlock(&vxtb_atecc.lock);
	return ret ? ret : num;
}

static u32 vxtb_i2c_functionality(struct i2c_adapter *adapter)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm vxtb_i2c_algorithm = {
	.master_xfer = vxtb_i2c_xfer,
	.functionality = vxtb_i2c_functionality,
};

/* With a device tree the element is declared under bus_node; without one it is added here. */
int vxtb_i2c_register(struct device *parent, struct device_node *bus_node)
{
	struct i2c_board_info info = { I2C_BOARD_INFO("atecc",
						      VXTB_ATECC_ADDRESS) };
	struct i2c_adapter *adapter = &vxtb_atecc.adapter;
	int ret;

	memset(adapter, 0, sizeof(*adapter));
	adapter->owner = THIS_MODULE;
	adapter->algo = &vxtb_i2c_algorithm;
	adapter->dev.parent = parent;
	adapter->dev.of_node = bus_node;
	strscpy(adapter->name, VXTB_LABEL " i2c", sizeof(adapter->name));
	ret = i2c_add_adapter(adapter);
	if (ret)
		return ret;
	vxtb_atecc.adapter_added = true;
	if (bus_node)
		return 0;
	vxtb_atecc.client = i2c_new_client_device(adapter, &info);
	if (IS_ERR(vxtb_atecc.client)) {
		ret = PTR_ERR(vxtb_atecc.client);
		vxtb_atecc.client = NULL;
		vxtb_i2c_unregister();
	}
	return ret;
}

void vxtb_i2c_unregister(void)
{
	if (vxtb_atecc.client)
		i2c_unregister_device(vxtb_atecc.client);
	vxtb_atecc.client = NULL;
	if (vxtb_atecc.adapter_added)
		i2c_del_adapter(&vxtb_atecc.adapter);
	vxtb_atecc.adapter_added = false;
}

static int vxtb_atecc_serial_show(struct seq_file *s, void *unused)
{
	static const int positions[] = { 0, 1, 2, 3, 8, 9, 10, 11, 12 };
	int i;

	for (i = 0; i < ARRAY_SIZE(positions); i++)
		seq_printf(s, "%02X%c", vxtb_atecc.config[positions[i]],
			   i + 1 < ARRAY_SIZE(positions) ? ' ' : '\n');
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(vxtb_atecc_serial);

void vxtb_atecc_debugfs(struct dentry *dir)
{
	debugfs_create_bool("atecc_present", 0644, dir, &vxtb_atecc.present);
	debugfs_create_u32("atecc_transfers", 0444, dir, &vxtb_atecc.transfers);
	debugfs_create_u32("atecc_commands", 0444, dir, &vxtb_atecc.commands);
	debugfs_create_file("atecc_serial", 0444, dir, NULL,
			    &vxtb_atecc_serial_fops);
}
