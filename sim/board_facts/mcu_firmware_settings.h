/*
 * The settings the MCU firmware keeps, as the board's side knows them: each code, the length
 * of its write command and of every answer ("X", the code, the value field), and the field
 * the firmware holds when it starts. Plain C, so that the simulated board and the test board
 * module read the same list. The driver keeps its own table of codes and lengths, so that
 * the board remains an independent check of it.
 *
 * MCU_FIRMWARE_SETTINGS(X) expands X(code, length, initial_field) once per setting.
 */
#ifndef BOARD_FACTS_MCU_FIRMWARE_SETTINGS_H
#define BOARD_FACTS_MCU_FIRMWARE_SETTINGS_H

#define MCU_FIRMWARE_SETTINGS(X)                                                                   \
    X("SM", 4, "1")                                                                                \
    X("SP", 7, "0000")                                                                             \
    X("PE", 4, "0")                                                                                \
    X("PW", 8, "00060")                                                                            \
    X("PO", 8, "00005")                                                                            \
    X("PU", 8, "00002")                                                                            \
    X("PP", 4, "1")                                                                                \
    X("PSD", 5, "0")                                                                               \
    X("WE", 4, "0")                                                                                \
    X("WH", 8, "00060")                                                                            \
    X("WW", 8, "00030")                                                                            \
    X("WSD", 5, "0")                                                                               \
    X("UB", 8, "00010")                                                                            \
    X("SD0", 5, "1")                                                                               \
    X("SD1", 5, "1")                                                                               \
    X("SDR", 5, "0")                                                                               \
    X("SDP", 5, "0")                                                                               \
    X("CC", 4, "0")

/* The longest value field, for storage sized at compile time. */
#define MCU_FIRMWARE_SETTING_FIELD_MAX 5

#endif
