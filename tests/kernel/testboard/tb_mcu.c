// SPDX-License-Identifier: GPL-2.0
/*
 * The board's MCU as the driver meets it on the serial lines: the firmware answers the
 * identity query "XFW?" and keeps the settings (read with "X" code "?", written with "X"
 * code and a fixed-width value, answered by the echo); "XBOOT" switches it to its boot
 * loader, which writes ("XBW") and reads back ("XBR") 64-byte blocks of its flash. A fall
 * of the shutdown line restarts the MCU from the boot loader into its firmware.
 *
 * Each board model wires the MCU to other Pi lines, so the MCU listens only on the serial
 * lines of its own model: the driver finds it only on the candidate of that line plan.
 */
#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "sim/board_facts/firmware_image.h"
#include "sim/board_facts/mcu_firmware_settings.h"
#include "testboard.h"

#define VXTB_CMD_MAX 80
#define VXTB_BLOCK_PACKET 72
#define VXTB_BLOCK_DATA FIRMWARE_BLOCK_SIZE
#define VXTB_BLOCK_READ_CMD 6
/* The flash's part that an image can reach; the rest is never written. */
#define VXTB_FLASH_SIZE FIRMWARE_IMAGE_SIZE
/* A command whose bytes stop coming for this long is forgotten (noise, a cut-off frame). */
#define VXTB_INTERBYTE_TIMEOUT_NS (20 * NSEC_PER_MSEC)
#define VXTB_TURNAROUND_NS (1 * NSEC_PER_MSEC)
#define VXTB_FLASH_WRITE_NS (5 * NSEC_PER_MSEC)

struct vxtb_setting {
    const char *code;
    int length; /* of the write command and of every reply */
    char value[MCU_FIRMWARE_SETTING_FIELD_MAX + 1];
};

/* Codes, lengths and start values of the firmware's table, shared with the simulated board. */
#define VXTB_SETTING(code, length, initial) {code, length, initial},
static struct vxtb_setting vxtb_settings[] = {MCU_FIRMWARE_SETTINGS(VXTB_SETTING)};
#undef VXTB_SETTING

struct vxtb_mcu_counters {
    u64 commands;
    u64 identity;
    u64 setting_reads;
    u64 setting_writes;
    u64 boot_enables;
    u64 block_writes;
    u64 block_reads;
    u64 bad_blocks;
    u64 unknown;
    u64 restarts;
};

static struct {
    raw_spinlock_t lock;
    struct vxtb_mcu_config config;
    int tx_line;
    int rx_line;
    int shutdown_line;
    bool in_boot_loader;
    u8 cmd[VXTB_CMD_MAX];
    int cmd_len;
    u64 last_byte_ns;
    u8 flash[VXTB_FLASH_SIZE];
    struct vxtb_mcu_counters counters;
    struct debugfs_blob_wrapper flash_blob;
} vxtb_mcu = {
    .lock = __RAW_SPIN_LOCK_UNLOCKED(vxtb_mcu.lock),
    .tx_line = -1,
    .rx_line = -1,
    .shutdown_line = -1,
};

static DEFINE_MUTEX(vxtb_mcu_config_lock);

/* Serial and shutdown lines of each line plan: standard, model 4, models 7 and 9. */
static void lines_of_model(int model, int *tx, int *rx, int *shutdown) {
    if (model == 4) {
        *tx = 23, *rx = 24, *shutdown = 18;
    } else if (model == 7 || model == 9) {
        *tx = 37, *rx = 33, *shutdown = 18;
    } else {
        *tx = 13, *rx = 19, *shutdown = 16;
    }
}

static struct vxtb_setting *find_setting(const u8 *code, int code_len) {
    int i;

    for (i = 0; i < ARRAY_SIZE(vxtb_settings); i++)
        if (strlen(vxtb_settings[i].code) == code_len &&
            memcmp(vxtb_settings[i].code, code, code_len) == 0)
            return &vxtb_settings[i];
    return NULL;
}

static bool setting_prefix(const u8 *code, int code_len) {
    int i;

    for (i = 0; i < ARRAY_SIZE(vxtb_settings); i++)
        if (strlen(vxtb_settings[i].code) > code_len &&
            memcmp(vxtb_settings[i].code, code, code_len) == 0)
            return true;
    return false;
}

/* Total length of the command begun in cmd: >0 known, 0 need more bytes, <0 unknown. */
static int setting_command_length(const u8 *cmd, int len) {
    int code_len;

    for (code_len = 2; code_len <= 3; code_len++) {
        struct vxtb_setting *setting;

        if (len < 1 + code_len)
            return 0;
        setting = find_setting(cmd + 1, code_len);
        if (setting) {
            if (len < 2 + code_len)
                return 0;
            return cmd[1 + code_len] == '?' ? 2 + code_len : setting->length;
        }
        if (!setting_prefix(cmd + 1, code_len))
            return -1;
    }
    return -1;
}

static int command_length(const u8 *cmd, int len) {
    if (len < 3)
        return 0;
    if (cmd[1] == 'B') {
        if (cmd[2] == 'O')
            return 5; /* XBOOT */
        if (cmd[2] == 'W')
            return VXTB_BLOCK_PACKET;
        if (cmd[2] == 'R')
            return VXTB_BLOCK_READ_CMD;
        return -1;
    }
    if (vxtb_mcu.in_boot_loader)
        return -1; /* the boot loader knows only its own commands */
    if (cmd[1] == 'F' && cmd[2] == 'W')
        return len < 4 ? 0 : (cmd[3] == '?' ? 4 : -1);
    return setting_command_length(cmd, len);
}

static u16 block_checksum(const u8 *packet) {
    unsigned int sum = 0;
    int i;

    for (i = 0; i < VXTB_BLOCK_PACKET - 2; i++)
        sum += packet[i];
    return 0xFFFF - sum;
}

/* "XFW" and the version: "major.minor.model" in 6 characters, or "major.minor" before 4. */
static int identity_reply(u8 *reply) {
    const struct vxtb_mcu_config *c = &vxtb_mcu.config;
    char text[32];
    int len;

    if (c->fw_major > 3) {
        len = scnprintf(text, sizeof(text), "%d.%d.", c->fw_major, c->fw_minor);
        len += scnprintf(text + len, sizeof(text) - len, "%0*d", max(6 - len, 1), c->model);
    } else {
        len = scnprintf(text, sizeof(text), "%d.%d", c->fw_major, c->fw_minor);
    }
    memcpy(reply, "XFW", 3);
    memcpy(reply + 3, text, len);
    vxtb_mcu.counters.identity++;
    return 3 + len;
}

static int setting_reply(const u8 *cmd, int len, u8 *reply) {
    int code_len = find_setting(cmd + 1, 2) ? 2 : 3; /* no two-letter code begins a longer one */
    struct vxtb_setting *setting = find_setting(cmd + 1, code_len);
    int value_len = setting->length - 1 - code_len;

    if (cmd[1 + code_len] == '?' && len == 2 + code_len) {
        vxtb_mcu.counters.setting_reads++;
    } else {
        memcpy(setting->value, cmd + 1 + code_len, value_len);
        setting->value[value_len] = 0;
        vxtb_mcu.counters.setting_writes++;
    }
    reply[0] = 'X';
    memcpy(reply + 1, setting->code, code_len);
    memcpy(reply + 1 + code_len, setting->value, value_len);
    return setting->length;
}

static int block_write_reply(const u8 *cmd, u8 *reply) {
    unsigned int address = cmd[3] << 8 | cmd[4];
    bool ok = cmd[5] == VXTB_BLOCK_DATA && address + VXTB_BLOCK_DATA <= VXTB_FLASH_SIZE &&
              block_checksum(cmd) == (cmd[70] << 8 | cmd[71]);

    if (ok) {
        memcpy(vxtb_mcu.flash + address, cmd + 6, VXTB_BLOCK_DATA);
        vxtb_mcu.counters.block_writes++;
    } else {
        vxtb_mcu.counters.bad_blocks++;
    }
    memcpy(reply, ok ? "XBWOK" : "XBWER", 5);
    return 5;
}

static int block_read_reply(const u8 *cmd, u8 *reply) {
    unsigned int address = cmd[3] << 8 | cmd[4];
    u16 checksum;

    if (cmd[5] != VXTB_BLOCK_DATA || address + VXTB_BLOCK_DATA > VXTB_FLASH_SIZE) {
        vxtb_mcu.counters.bad_blocks++;
        return 0;
    }
    memcpy(reply, cmd, VXTB_BLOCK_READ_CMD);
    memcpy(reply + 6, vxtb_mcu.flash + address, VXTB_BLOCK_DATA);
    checksum = block_checksum(reply);
    reply[70] = checksum >> 8;
    reply[71] = checksum & 0xFF;
    vxtb_mcu.counters.block_reads++;
    return VXTB_BLOCK_PACKET;
}

static int boot_reply(u8 *reply) {
    memcpy(reply, vxtb_mcu.in_boot_loader ? "XBOOTIN" : "XBOOTOK", 7);
    vxtb_mcu.in_boot_loader = true;
    vxtb_mcu.counters.boot_enables++;
    return 7;
}

/* The reply to a complete command, with the time the MCU takes before it starts. */
static int reply_to(const u8 *cmd, int len, u8 *reply, u64 *delay_ns) {
    vxtb_mcu.counters.commands++;
    *delay_ns = VXTB_TURNAROUND_NS;
    if (cmd[1] == 'B' && cmd[2] == 'O')
        return memcmp(cmd, "XBOOT", 5) == 0 ? boot_reply(reply) : 0;
    if (cmd[1] == 'B' && !vxtb_mcu.in_boot_loader)
        return 0;
    if (cmd[1] == 'B' && cmd[2] == 'W') {
        *delay_ns = VXTB_FLASH_WRITE_NS;
        return block_write_reply(cmd, reply);
    }
    if (cmd[1] == 'B')
        return block_read_reply(cmd, reply);
    if (cmd[1] == 'F')
        return identity_reply(reply);
    return setting_reply(cmd, len, reply);
}

/* Collects a command from an 'X' on; returns the reply length once one is complete. */
static int take_byte(u8 byte, u64 now_ns, u8 *reply, u64 *delay_ns) {
    int need;

    if (vxtb_mcu.cmd_len && now_ns - vxtb_mcu.last_byte_ns > VXTB_INTERBYTE_TIMEOUT_NS)
        vxtb_mcu.cmd_len = 0;
    vxtb_mcu.last_byte_ns = now_ns;
    if (vxtb_mcu.cmd_len == 0 && byte != 'X')
        return 0;
    vxtb_mcu.cmd[vxtb_mcu.cmd_len++] = byte;
    need = command_length(vxtb_mcu.cmd, vxtb_mcu.cmd_len);
    if (need < 0 || need > VXTB_CMD_MAX) {
        vxtb_mcu.counters.unknown++;
        vxtb_mcu.cmd_len = 0;
        return 0;
    }
    if (need == 0 || vxtb_mcu.cmd_len < need)
        return 0;
    vxtb_mcu.cmd_len = 0;
    return reply_to(vxtb_mcu.cmd, need, reply, delay_ns);
}

void vxtb_mcu_byte(u8 byte, u64 now_ns) {
    u8 reply[VXTB_CMD_MAX];
    unsigned long flags;
    u64 delay_ns = 0;
    int len = 0;

    raw_spin_lock_irqsave(&vxtb_mcu.lock, flags);
    if (!vxtb_mcu.config.silent)
        len = take_byte(byte, now_ns, reply, &delay_ns);
    raw_spin_unlock_irqrestore(&vxtb_mcu.lock, flags);
    if (len > 0)
        vxtb_uart_send(reply, len, delay_ns);
}

void vxtb_mcu_output_changed(unsigned int line, int level, u64 now_ns) {
    unsigned long flags;

    if (line == READ_ONCE(vxtb_mcu.tx_line))
        vxtb_uart_tx_edge(level, now_ns);
    if (line != READ_ONCE(vxtb_mcu.shutdown_line) || level)
        return;
    raw_spin_lock_irqsave(&vxtb_mcu.lock, flags);
    if (vxtb_mcu.in_boot_loader) {
        vxtb_mcu.in_boot_loader = false;
        vxtb_mcu.counters.restarts++;
    }
    raw_spin_unlock_irqrestore(&vxtb_mcu.lock, flags);
}

/* Moves the MCU to the lines of config's model; process context. */
static void vxtb_mcu_configure(const struct vxtb_mcu_config *config) {
    unsigned long flags;
    int tx, rx, shutdown;

    mutex_lock(&vxtb_mcu_config_lock);
    vxtb_uart_detach();
    lines_of_model(config->model, &tx, &rx, &shutdown);
    raw_spin_lock_irqsave(&vxtb_mcu.lock, flags);
    vxtb_mcu.config = *config;
    vxtb_mcu.cmd_len = 0;
    WRITE_ONCE(vxtb_mcu.tx_line, tx);
    vxtb_mcu.rx_line = rx;
    WRITE_ONCE(vxtb_mcu.shutdown_line, shutdown);
    raw_spin_unlock_irqrestore(&vxtb_mcu.lock, flags);
    vxtb_uart_attach(tx, rx);
    mutex_unlock(&vxtb_mcu_config_lock);
}

void vxtb_mcu_init(const struct vxtb_mcu_config *config) {
    memset(vxtb_mcu.flash, 0xFF, sizeof(vxtb_mcu.flash));
    vxtb_uart_init();
    vxtb_mcu_configure(config);
}

void vxtb_mcu_exit(void) {
    vxtb_witness_set(false);
    mutex_lock(&vxtb_mcu_config_lock);
    WRITE_ONCE(vxtb_mcu.tx_line, -1);
    WRITE_ONCE(vxtb_mcu.shutdown_line, -1);
    vxtb_uart_detach();
    mutex_unlock(&vxtb_mcu_config_lock);
}

/* ---- debugfs ---- */

static ssize_t read_text(char __user *buf, size_t count, loff_t *ppos, const char *text) {
    return simple_read_from_buffer(buf, count, ppos, text, strlen(text));
}

static int copy_text(char *text, size_t size, const char __user *buf, size_t count) {
    if (count >= size)
        return -EINVAL;
    if (copy_from_user(text, buf, count))
        return -EFAULT;
    text[count] = 0;
    return 0;
}

static ssize_t model_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
    char text[16];

    snprintf(text, sizeof(text), "%d\n", READ_ONCE(vxtb_mcu.config.model));
    return read_text(buf, count, ppos, text);
}

static ssize_t model_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
    struct vxtb_mcu_config config = vxtb_mcu.config;
    char text[16];
    int ret = copy_text(text, sizeof(text), buf, count);

    if (!ret)
        ret = kstrtoint(strim(text), 10, &config.model);
    if (ret)
        return ret;
    vxtb_mcu_configure(&config);
    return count;
}

static const struct file_operations vxtb_model_fops = {
    .owner = THIS_MODULE,
    .read = model_read,
    .write = model_write,
};

static ssize_t version_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
    char text[32];

    snprintf(text, sizeof(text), "%d.%d\n", READ_ONCE(vxtb_mcu.config.fw_major),
             READ_ONCE(vxtb_mcu.config.fw_minor));
    return read_text(buf, count, ppos, text);
}

static ssize_t version_write(struct file *file, const char __user *buf, size_t count,
                             loff_t *ppos) {
    struct vxtb_mcu_config config = vxtb_mcu.config;
    char text[32];
    int ret = copy_text(text, sizeof(text), buf, count);

    if (ret)
        return ret;
    if (sscanf(text, "%d.%d", &config.fw_major, &config.fw_minor) != 2)
        return -EINVAL;
    vxtb_mcu_configure(&config);
    return count;
}

static const struct file_operations vxtb_version_fops = {
    .owner = THIS_MODULE,
    .read = version_read,
    .write = version_write,
};

static int vxtb_mcu_state_show(struct seq_file *s, void *unused) {
    struct vxtb_mcu_counters c;
    unsigned long flags;
    bool boot;
    int i;

    raw_spin_lock_irqsave(&vxtb_mcu.lock, flags);
    c = vxtb_mcu.counters;
    boot = vxtb_mcu.in_boot_loader;
    raw_spin_unlock_irqrestore(&vxtb_mcu.lock, flags);
    seq_printf(s, "boot_loader %d\ncommands %llu\nidentity %llu\n", boot, c.commands, c.identity);
    seq_printf(s, "setting_reads %llu\nsetting_writes %llu\nboot_enables %llu\n", c.setting_reads,
               c.setting_writes, c.boot_enables);
    seq_printf(s, "block_writes %llu\nblock_reads %llu\nbad_blocks %llu\n", c.block_writes,
               c.block_reads, c.bad_blocks);
    seq_printf(s, "unknown %llu\nrestarts %llu\n", c.unknown, c.restarts);
    raw_spin_lock_irqsave(&vxtb_mcu.lock, flags);
    for (i = 0; i < ARRAY_SIZE(vxtb_settings); i++)
        seq_printf(s, "setting %s %s\n", vxtb_settings[i].code, vxtb_settings[i].value);
    raw_spin_unlock_irqrestore(&vxtb_mcu.lock, flags);
    return 0;
}
DEFINE_SHOW_ATTRIBUTE(vxtb_mcu_state);

void vxtb_mcu_debugfs(struct dentry *dir) {
    vxtb_mcu.flash_blob.data = vxtb_mcu.flash;
    vxtb_mcu.flash_blob.size = sizeof(vxtb_mcu.flash);
    debugfs_create_file("mcu_model", 0644, dir, NULL, &vxtb_model_fops);
    debugfs_create_file("mcu_fw_version", 0644, dir, NULL, &vxtb_version_fops);
    debugfs_create_bool("mcu_silent", 0644, dir, &vxtb_mcu.config.silent);
    debugfs_create_file("mcu_state", 0444, dir, NULL, &vxtb_mcu_state_fops);
    debugfs_create_blob("mcu_flash", 0444, dir, &vxtb_mcu.flash_blob);
    vxtb_uart_debugfs(dir);
}
