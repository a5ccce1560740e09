// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel framework devices of the board, from user space, for the in-kernel test run
 * (built static, runs in the busybox initramfs):
 *
 *   vxdev wdt DEVICE KEEPALIVES INTERVAL_MS [TIMEOUT_S]
 *        opens the watchdog, prints its timeout, sets TIMEOUT_S if given, sends KEEPALIVES
 *        keepalives INTERVAL_MS apart, closes with the magic character; prints one line
 *        "open=0 timeout=T settimeout=RC newtimeout=T keepalives=N close=0"
 *   vxdev keys EVENT_DEVICE MS   prints "key CODE VALUE" for every key event within MS
 *   vxdev beep EVENT_DEVICE 0|1  writes SND_BELL to the device
 */
#include <fcntl.h>
#include <linux/input.h>
#include <linux/watchdog.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static long long now_ms(void) {
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

static int cmd_wdt(int argc, char **argv) {
    int fd, timeout = -1, newtimeout = -1, set = 0, n, keepalives = 0, closed;
    int count, interval;

    if (argc < 5)
        return 2;
    count = atoi(argv[3]);
    interval = atoi(argv[4]);
    fd = open(argv[2], O_WRONLY);
    if (fd < 0)
        return perror(argv[2]), 1;
    ioctl(fd, WDIOC_GETTIMEOUT, &timeout);
    if (argc > 5) {
        n = atoi(argv[5]);
        set = ioctl(fd, WDIOC_SETTIMEOUT, &n) < 0 ? -1 : 0;
        ioctl(fd, WDIOC_GETTIMEOUT, &newtimeout);
    }
    for (n = 0; n < count; n++) {
        usleep(interval * 1000);
        keepalives += ioctl(fd, WDIOC_KEEPALIVE, 0) == 0;
    }
    closed = write(fd, "V", 1) == 1 ? close(fd) : -1;
    printf("open=0 timeout=%d settimeout=%d newtimeout=%d keepalives=%d close=%d\n", timeout, set,
           newtimeout, keepalives, closed);
    return 0;
}

static int cmd_keys(int argc, char **argv) {
    struct input_event ev;
    struct pollfd pfd;
    long long end;
    int fd;

    if (argc != 4)
        return 2;
    fd = open(argv[2], O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return perror(argv[2]), 1;
    end = now_ms() + atoi(argv[3]);
    pfd.fd = fd;
    pfd.events = POLLIN;
    while (now_ms() < end) {
        if (poll(&pfd, 1, (int)(end - now_ms())) <= 0)
            continue;
        while (read(fd, &ev, sizeof(ev)) == (ssize_t)sizeof(ev))
            if (ev.type == EV_KEY)
                printf("key %d %d\n", ev.code, ev.value);
        fflush(stdout);
    }
    close(fd);
    return 0;
}

static int cmd_beep(int argc, char **argv) {
    struct input_event ev;
    int fd;

    if (argc != 4)
        return 2;
    fd = open(argv[2], O_WRONLY);
    if (fd < 0)
        return perror(argv[2]), 1;
    memset(&ev, 0, sizeof(ev));
    ev.type = EV_SND;
    ev.code = SND_BELL;
    ev.value = atoi(argv[3]);
    if (write(fd, &ev, sizeof(ev)) != (ssize_t)sizeof(ev))
        return perror("write"), 1;
    close(fd);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "wdt") == 0)
        return cmd_wdt(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "keys") == 0)
        return cmd_keys(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "beep") == 0)
        return cmd_beep(argc, argv);
    fprintf(stderr, "usage: vxdev wdt|keys|beep ...\n");
    return 2;
}
