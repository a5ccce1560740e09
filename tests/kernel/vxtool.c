// SPDX-License-Identifier: GPL-2.0
/*
 * Helper for the in-kernel test run (built static, runs in the busybox initramfs):
 *
 *   vxtool ms                               monotonic clock in milliseconds
 *   vxtool poll FILE TIMEOUT_MS [TRIGGER VALUE]
 *        reads FILE once (arming the attribute's poll), then writes VALUE into TRIGGER,
 *        waits for FILE to signal a change and prints "woke=0|1 ms=N value=TEXT"
 *   vxtool fwgen MODEL BLOCKS               an Intel HEX firmware file on stdout: the model
 *        tag at 1470, the first block at 1472 and BLOCKS blocks of 64 bytes from 1536
 *   vxtool fwverify HEXFILE FLASHFILE       compares the flashed blocks with the file
 *   vxtool rtload PRIORITY BUSY_MS IDLE_MS TOTAL_MS
 *        a real-time task (SCHED_FIFO at PRIORITY) on processor 0 that computes for BUSY_MS
 *        and sleeps for IDLE_MS, over and over for TOTAL_MS: the load an industrial
 *        user's control loop puts beside the driver
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "sim/board_facts/firmware_image.h"

#define IMAGE_SIZE FIRMWARE_IMAGE_SIZE
#define FIRST_BLOCK FIRMWARE_HEAD_BLOCK_ADDRESS
#define BLOCKS_START FIRMWARE_BODY_ADDRESS
#define BLOCK FIRMWARE_BLOCK_SIZE
#define MODEL_TAG FIRMWARE_MODEL_TAG_ADDRESS

static long long now_ms(void) {
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

static int read_text(int fd, char *text, size_t size) {
    ssize_t n;

    lseek(fd, 0, SEEK_SET);
    n = read(fd, text, size - 1);
    if (n < 0)
        return -1;
    text[n] = 0;
    text[strcspn(text, "\n")] = 0;
    return 0;
}

static int write_file(const char *path, const char *text) {
    int fd = open(path, O_WRONLY);
    ssize_t n;

    if (fd < 0)
        return -1;
    n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

static int cmd_poll(int argc, char **argv) {
    struct pollfd pfd;
    char text[64];
    long long start;
    int woke;

    if (argc != 4 && argc != 6)
        return 2;
    pfd.fd = open(argv[2], O_RDONLY);
    pfd.events = POLLPRI | POLLERR;
    if (pfd.fd < 0 || read_text(pfd.fd, text, sizeof(text)))
        return perror(argv[2]), 1;
    start = now_ms();
    if (argc == 6 && write_file(argv[4], argv[5]))
        return perror(argv[4]), 1;
    woke = poll(&pfd, 1, atoi(argv[3])) > 0;
    if (read_text(pfd.fd, text, sizeof(text)))
        return perror(argv[2]), 1;
    printf("woke=%d ms=%lld value=%s\n", woke, now_ms() - start, text);
    return 0;
}

/* ---- firmware files ---- */

static unsigned char pattern(int address) {
    return (unsigned char)(address * 7 + 3);
}

static void hex_record(int type, int address, const unsigned char *data, int len) {
    int sum = len + (address >> 8) + (address & 0xFF) + type;
    int i;

    printf(":%02X%04X%02X", len, address & 0xFFFF, type);
    for (i = 0; i < len; i++) {
        printf("%02X", data[i]);
        sum += data[i];
    }
    printf("%02X\r\n", (-sum) & 0xFF);
}

static void image_fill(unsigned char *image, int model, int blocks, int *last) {
    int a;

    memset(image, 0xFF, IMAGE_SIZE);
    /* Ends one byte short of the last block: a highest address at a block's last index
     * would make the flashing send one block more. */
    *last = BLOCKS_START + BLOCK * blocks - 2;
    for (a = MODEL_TAG - 6; a <= *last; a++)
        image[a] = pattern(a);
    image[MODEL_TAG] = (unsigned char)model;
}

static int cmd_fwgen(int argc, char **argv) {
    static unsigned char image[IMAGE_SIZE];
    int model, blocks, last, a;

    if (argc != 4)
        return 2;
    model = atoi(argv[2]);
    blocks = atoi(argv[3]);
    if (blocks < 0 || BLOCKS_START + BLOCK * blocks > IMAGE_SIZE)
        return 2;
    image_fill(image, model, blocks, &last);
    printf(":020000040000FA\r\n");
    for (a = MODEL_TAG - 6; a <= last; a += 16) {
        int len = last + 1 - a < 16 ? last + 1 - a : 16;

        hex_record(0, a, image + a, len);
    }
    printf(":00000001FF\r\n");
    return 0;
}

static int hex_value(const char *text, int pos) {
    unsigned int value;

    return sscanf(text + pos, "%2x", &value) == 1 ? (int)value : -1;
}

/* Reads a file written by fwgen (no extended addresses but the start line). */
static int hex_load(const char *path, unsigned char *image, int *last) {
    FILE *file = fopen(path, "r");
    char line[128];

    if (!file)
        return -1;
    memset(image, 0xFF, IMAGE_SIZE);
    *last = 0;
    while (fgets(line, sizeof(line), file)) {
        int len = hex_value(line, 1), address = hex_value(line, 3) << 8 | hex_value(line, 5);
        int i;

        if (line[0] != ':' || hex_value(line, 7) != 0)
            continue;
        for (i = 0; i < len && address + i < IMAGE_SIZE; i++)
            image[address + i] = hex_value(line, 9 + 2 * i);
        if (address + len - 1 > *last)
            *last = address + len - 1;
    }
    fclose(file);
    return 0;
}

static int cmd_fwverify(int argc, char **argv) {
    static unsigned char image[IMAGE_SIZE], flash[IMAGE_SIZE];
    int last, fd, a, end, blocks = 0;

    if (argc != 4 || hex_load(argv[2], image, &last))
        return 2;
    fd = open(argv[3], O_RDONLY);
    if (fd < 0 || read(fd, flash, IMAGE_SIZE) != IMAGE_SIZE)
        return perror(argv[3]), 1;
    /* The blocks sent: each from 1536 whose address is at most last + 1. */
    for (a = BLOCKS_START; a <= last + 1 && a + BLOCK <= IMAGE_SIZE; a += BLOCK)
        blocks++;
    end = BLOCKS_START + BLOCK * blocks;
    for (a = FIRST_BLOCK; a < IMAGE_SIZE; a++) {
        int want = a < end ? image[a] : 0xFF;

        if (flash[a] != want) {
            printf("fwverify: flash[%d]=%02X, want %02X\n", a, flash[a], want);
            return 1;
        }
    }
    printf("fwverify: ok, first block and %d blocks\n", blocks);
    return 0;
}

static int cmd_rtload(int argc, char **argv) {
    struct sched_param param = {0};
    struct timespec idle;
    long long busy_ms, end, until;
    cpu_set_t cpus;

    if (argc != 6)
        return 2;
    param.sched_priority = atoi(argv[2]);
    busy_ms = atoll(argv[3]);
    idle.tv_sec = atoll(argv[4]) / 1000;
    idle.tv_nsec = atoll(argv[4]) % 1000 * 1000000L;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    if (sched_setaffinity(0, sizeof(cpus), &cpus) != 0 ||
        sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
        perror("rtload");
        return 1;
    }
    end = now_ms() + atoll(argv[5]);
    while (now_ms() < end) {
        until = now_ms() + busy_ms;
        while (now_ms() < until)
            ;
        nanosleep(&idle, NULL);
    }
    return 0;
}

int main(int argc, char **argv) {
    int ret = 2;

    if (argc >= 2 && strcmp(argv[1], "ms") == 0)
        ret = printf("%lld\n", now_ms()) < 0;
    else if (argc >= 2 && strcmp(argv[1], "poll") == 0)
        ret = cmd_poll(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "fwgen") == 0)
        ret = cmd_fwgen(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "fwverify") == 0)
        ret = cmd_fwverify(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "rtload") == 0)
        ret = cmd_rtload(argc, argv);
    if (ret == 2)
        fprintf(stderr, "usage: see the head of vxtool.c\n");
    return ret;
}
