// Firmware install: Intel HEX intake and the boot-loader flashing run.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

constexpr int kFwImageSize = 16000;
constexpr int kFwLineSize = 76; // 75 characters of line text and a 0
constexpr int kFwRecordDataMax = 32;
constexpr int kFwPacketSize = 72;

// Line text: length, address and type pairs, the data pairs, the checksum pair; a record
// of the largest size with a "\r\n" line end (the '\r' stays in the text) fills the line.
constexpr int kFwLineTextMax = kFwLineSize - 1;
constexpr int kFwRecordHeaderChars = 8;
static_assert(kFwRecordHeaderChars + 2 * kFwRecordDataMax + 2 + 1 == kFwLineTextMax);

// Block packet: the boot loader's write command, and its reply to a read, in one layout.
constexpr int kFwPacketOperation = 2; // 'W' writes a block, 'R' reads one; "XB" before it
constexpr int kFwPacketAddressHigh = 3;
constexpr int kFwPacketAddressLow = 4;
constexpr int kFwPacketDataCount = 5;
constexpr int kFwPacketData = 6;
constexpr int kFwBlockSize = 64;
constexpr int kFwPacketChecksumHigh = kFwPacketData + kFwBlockSize;
constexpr int kFwPacketChecksumLow = kFwPacketChecksumHigh + 1;
constexpr int kFwReadCommandSize = kFwPacketData; // a read sends the header alone
static_assert(kFwPacketChecksumLow + 1 == kFwPacketSize);
static_assert(kFwPacketChecksumHigh * 255 <= 0xFFFF, "the packet sum never wraps in 16 bits");

// Image layout as the MCU sees it: an image index is the MCU address of that byte.
constexpr int kFwModelTagIndex = 1470;
constexpr int kFwHeadBlock = 0x5C0;  // the block whose contents make the firmware valid
constexpr int kFwBodyStart = 0x600;  // the first block of the rest of the firmware
constexpr int kFwMaxModelTag = 1469; // fwMaxAddr must lie above this to hold the model tag
static_assert(kFwModelTagIndex < kFwHeadBlock && kFwMaxModelTag + 1 == kFwModelTagIndex);
static_assert(kFwHeadBlock % kFwBlockSize == 0 && kFwHeadBlock + kFwBlockSize == kFwBodyStart);
static_assert(kFwBodyStart < kFwImageSize);

extern uint8_t fwBytes[kFwImageSize];
extern int fwMaxAddr;
extern char fwLine[kFwLineSize];
extern int fwLineIdx;
extern int fwProgress;
// Set from a ':' on until its line has been parsed: a line whose ':' ended the previous
// call is carried over with no characters yet, which fwLineIdx alone cannot tell.
extern bool fwLinePending;

// One record as parsed from fwLine.
struct FwRecord {
    int length;
    int address; // the 16-bit load address, before any extended address
    int type;
    uint8_t data[kFwRecordDataMax];
};

long fwInstall_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                     size_t count);
int nextByte(int pos);
// Parses and checks the record in fwLine: 0, or -EINVAL after its message.
int fwParseRecord(FwRecord *record);
int fwFlash();
// One block exchange without a message: 0 done, 1 the exchange failed, 2 another reply.
int fwExchange(int addr, uint8_t *packet, int sendLen, int respLen, const char *expect);
bool fwSendCmd(int addr, uint8_t *packet, int sendLen, int respLen, const char *expect);
long fwInstallProgress_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);

extern struct vxk_attribute devAttrMcuFwInstall;
extern struct vxk_attribute devAttrMcuFwInstallProgress;

} // namespace vornalux
