// SPDX-License-Identifier: GPL-2.0
/*
 * The secure element at 0x60 on an I2C bus, from user space through i2c-dev, for the runs
 * on a Pi's SoC where it is QEMU's I2C device (built static, runs in the busybox initramfs):
 *
 *   vxatecc /dev/i2c-N SERIAL-HEX
 *        checks the wake-up, the Read of the first configuration block and its answer
 *        (count byte, CRC-16, the 18-digit serial number in bytes 0..3 and 8..12), and
 *        what the device does out of turn, with a wrong CRC, an unknown command and a short
 *        one, as the simulated board's element does; prints a line per failed check and
 *        "vxatecc: N checks, M failed"; exits 1 when any failed. Run it before anything
 *        else wakes the element: the first checks expect it asleep, as after a reset.
 *
 * Each transfer is one message, as the driver sends them. The CRC is computed here by the
 * reflected route (CRC-16/ARC, then its 16 bits reversed), itself checked against that
 * CRC's catalogue value and the Read command's known CRC.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define ADDRESS 0x60

static int fd, checks, failures;

static void check(int ok, const char *what) {
    checks++;
    if (!ok) {
        printf("vxatecc: FAIL %s\n", what);
        failures++;
    }
}

static uint16_t crc16_arc(const uint8_t *data, size_t len) {
    uint16_t crc = 0;

    for (size_t i = 0; i < len; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

static uint16_t device_crc(const uint8_t *data, size_t len) {
    uint16_t arc = crc16_arc(data, len), crc = 0;

    for (int bit = 0; bit < 16; bit++)
        if (arc & (1u << bit))
            crc |= 1u << (15 - bit);
    return crc;
}

static int crc_ok(const uint8_t *packet, size_t len) {
    uint16_t crc = device_crc(packet, len - 2);

    return packet[len - 2] == (crc & 0xFF) && packet[len - 1] == crc >> 8;
}

/* One message; returns the ioctl's result (1 when the device took it, negative when not). */
static int transfer(uint8_t *buf, uint16_t len, uint16_t flags) {
    struct i2c_msg msg = {.addr = ADDRESS, .flags = flags, .len = len, .buf = buf};
    struct i2c_rdwr_ioctl_data data = {.msgs = &msg, .nmsgs = 1};

    return ioctl(fd, I2C_RDWR, &data);
}

static int write_bytes(const uint8_t *bytes, uint16_t len) {
    uint8_t buf[16];

    memcpy(buf, bytes, len);
    return transfer(buf, len, 0);
}

static int wake(void) {
    static const uint8_t wake_byte = 0x00;

    return write_bytes(&wake_byte, 1);
}

/* A command packet: word address 3, count 7, opcode, zone, address 0, CRC (maybe spoilt). */
static void command(uint8_t *cmd, uint8_t opcode, uint8_t zone, uint16_t crc_flip) {
    const uint8_t head[6] = {0x03, 0x07, opcode, zone, 0x00, 0x00};
    uint16_t crc = device_crc(head + 1, 5) ^ crc_flip;

    memcpy(cmd, head, 6);
    cmd[6] = crc & 0xFF;
    cmd[7] = crc >> 8;
}

static void read_command(uint8_t *cmd, uint16_t crc_flip) {
    command(cmd, 0x02, 0x80, crc_flip);
}

/* The 4-byte status packet with this status, read after a refused command. */
static void expect_status(uint8_t status, const char *what) {
    uint8_t packet[4] = {0};

    check(transfer(packet, 4, I2C_M_RD) == 1 && packet[0] == 4 && packet[1] == status &&
              crc_ok(packet, 4),
          what);
}

static int parse_serial(const char *hex, uint8_t *serial) {
    if (strlen(hex) != 18)
        return -1;
    for (int i = 0; i < 9; i++)
        if (sscanf(hex + 2 * i, "%2hhx", &serial[i]) != 1)
            return -1;
    return 0;
}

static void check_crc_route(void) {
    uint8_t cmd[8];

    check(crc16_arc((const uint8_t *)"123456789", 9) == 0xBB3D,
          "CRC-16/ARC gives its catalogue check value");
    read_command(cmd, 0);
    check(cmd[6] == 0x09 && cmd[7] == 0xAD, "the Read command's CRC is 0xAD09");
}

static void check_asleep(void) {
    uint8_t cmd[8], answer[35];

    read_command(cmd, 0);
    check(write_bytes(cmd, 8) < 0, "asleep: a command is not acknowledged");
    check(transfer(answer, 35, I2C_M_RD) < 0, "asleep: a read is not acknowledged");
    check(write_bytes((const uint8_t[]){0x00, 0x03}, 2) < 0,
          "asleep: a wake byte with more after it is not acknowledged");
}

static void check_answer(const uint8_t *serial) {
    uint8_t cmd[8], answer[35] = {0};

    check(wake() == 1, "the wake-up is acknowledged");
    check(transfer(answer, 35, I2C_M_RD) < 0, "awake, no command: a read is not acknowledged");
    read_command(cmd, 0);
    check(write_bytes(cmd, 8) == 1, "the Read command is acknowledged");
    check(transfer(answer, 35, I2C_M_RD) == 1, "the answer is read");
    check(answer[0] == 35, "the answer's count byte is 35");
    check(crc_ok(answer, 35), "the answer's CRC-16 matches");
    check(!memcmp(answer + 1, serial, 4) && !memcmp(answer + 9, serial + 4, 5),
          "the serial number is in configuration bytes 0..3 and 8..12");
    check(transfer(answer, 35, I2C_M_RD) < 0, "the answer is read only once");
    check(write_bytes(cmd, 8) == 1 && wake() == 1 && transfer(answer, 35, I2C_M_RD) < 0,
          "a wake-up drops the answer waiting");
}

static void check_refusals(void) {
    uint8_t cmd[8], info[8];

    read_command(cmd, 0x0100);
    check(write_bytes(cmd, 8) == 1, "a command with a wrong CRC is acknowledged");
    expect_status(0xFF, "a wrong CRC is answered with status 0xFF");
    command(info, 0x30, 0x00, 0); /* Info, which the device does not know */
    check(write_bytes(info, 8) == 1, "an unknown command is acknowledged");
    expect_status(0x03, "an unknown command is answered with status 0x03");
    read_command(cmd, 0);
    check(write_bytes(cmd, 7) == 1, "a short command is acknowledged");
    expect_status(0x03, "a short command is answered with status 0x03");
}

int main(int argc, char **argv) {
    uint8_t serial[9];

    if (argc != 3 || parse_serial(argv[2], serial)) {
        fprintf(stderr, "usage: vxatecc /dev/i2c-N SERIAL-HEX\n");
        return 2;
    }
    fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 2;
    }
    check_crc_route();
    check_asleep();
    check_answer(serial);
    check_refusals();
    check_answer(serial); /* a refusal leaves the device able to answer */
    printf("vxatecc: %d checks, %d failed\n", checks, failures);
    return failures ? 1 : 0;
}
