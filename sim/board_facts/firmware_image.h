/*
 * The layout of an MCU firmware image, as the board's side knows it: where a firmware file
 * may put data, which byte names the board model, and how the boot loader's blocks cover
 * the image. Plain C, for the simulated board, the test board module and its helper, the
 * client and the tests. The driver keeps its own copy in driver/mcu/firmware.h, so that these
 * remain an independent check of it.
 */
#ifndef BOARD_FACTS_FIRMWARE_IMAGE_H
#define BOARD_FACTS_FIRMWARE_IMAGE_H

enum {
    /* A file's data must end below this address: 15998 is the highest it can fill. */
    FIRMWARE_IMAGE_SIZE = 16000,
    FIRMWARE_MODEL_TAG_ADDRESS = 1470, /* the byte that names the board model */
    FIRMWARE_BLOCK_SIZE = 64,          /* the boot loader writes and reads whole blocks */
    /* The block written last; while it is all 0xFF the firmware counts as invalid. */
    FIRMWARE_HEAD_BLOCK_ADDRESS = 0x5C0,
    FIRMWARE_BODY_ADDRESS = 0x600, /* the first of the blocks written in order */
    MCU_FLASH_SIZE = 16384,        /* the whole flash, beyond the image's reach */
};

#endif
