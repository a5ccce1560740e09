// The serial frame as a bit state machine: what the next transmit or receive bit step does,
// with no line, timer or clock in sight. The port's timer handlers call these and do the line
// and timer work themselves.
#pragma once

#include <stdint.h>

#include "driver/softuart/queue.h"

namespace vornalux {

constexpr int kFrameIdle = -1; // position while no frame is in progress
// Receive position after a frame that ended so late that the next start edge may have gone
// by unheard: no edge is taken until the line has been seen idle for a whole frame.
constexpr int kFrameResync = -2;
constexpr int kResyncIdleSamples = 11;
// Transmit position after a frame was given up once its start bit had gone out: the line is
// held at 0 for a frame time, so that the receiver finds a 0 where the stop bit belongs and
// drops the cut-off byte as a framing error, instead of taking its unsent bits for 1s.
constexpr int kFrameCutOff = -3;
constexpr int kFrameStopBit = 8;  // position of the stop bit, after data bits 0 to 7
constexpr int kFrameDataBits = 8; // 8N1: eight data bits, no parity, one stop bit
constexpr int kFrameBitTimes = 10;
static_assert(kFrameStopBit == kFrameDataBits, "the stop bit follows the last data bit");
static_assert(kFrameBitTimes == 1 + kFrameDataBits + 1, "start + data + stop");

constexpr int kNoLineWrite = -1;
// Set in the receive shift register when a sample of the frame cannot be trusted (it was
// taken too late); the frame is then dropped at its stop bit instead of delivered.
constexpr int kRxFrameSpoilt = 0x200;
// Where the stop sample lands in the shift register: a frame is good when, above its eight
// data bits, the register holds exactly this.
constexpr int kRxStopBitSeen = 1 << kFrameStopBit;
static_assert(kRxFrameSpoilt > kRxStopBitSeen, "the marks sit above the stop bit");

struct TxStep {
    int level;    // logical level to write now, or kNoLineWrite
    bool restart; // keep the bit clock running
};

struct RxStep {
    bool restart;   // keep the bit clock running
    bool delivered; // a whole byte is ready in `byte`
    uint8_t byte;
};

constexpr int kStartBitLevel = 0;
constexpr int kStopBitLevel = 1;

// One transmit bit time. At a frame start the next byte is taken from the queue; after the
// stop bit the clock stops once the queue is empty. Inline: it runs at every bit.
inline TxStep txBitStep(int *bitIndex, uint8_t *character, Queue *queue) {
    const int index = *bitIndex;
    if (index >= 0 && index < kFrameStopBit) {
        *bitIndex = index + 1;
        return {(*character >> index) & 1, true};
    }
    if (index == kFrameIdle) {
        if (dequeue_character(queue, character) == 0)
            return {kNoLineWrite, false}; // nothing left: the line keeps resting at its level
        *bitIndex = 0;
        return {kStartBitLevel, true};
    }
    if (index == kFrameStopBit) {
        *character = 0;
        *bitIndex = kFrameIdle;
        return {kStopBitLevel, get_queue_size(queue) > 0};
    }
    if (index == kFrameCutOff) { // the hold after a cut-off frame ends: the line goes idle
        *bitIndex = kFrameIdle;
        return {kStopBitLevel, get_queue_size(queue) > 0};
    }
    return {kNoLineWrite, false};
}

// Gives up the command being sent: neither the rest of the frame nor the bytes still queued
// are sent. Between frames the line stays idle. Inside a frame the line is driven to 0 and the
// position becomes kFrameCutOff (restart is true: the caller holds the line there for a frame
// time); had it gone idle, a receiver would take the bits not sent for 1s and the frame for a
// well-formed byte, such as a setting's last digit turned into another character.
TxStep txAbandon(int *bitIndex, uint8_t *character, Queue *queue);

// One receive sample at the middle of a bit time; level is 0 or 1. A start sample that finds
// the line high ends the frame at once (a glitch, not a start bit); a stop sample that finds
// it low, or a frame marked kRxFrameSpoilt, is dropped (a framing error): a byte that would
// come out shifted or wrong goes missing instead, and the exchange's length rule catches it.
// Sample k of the data and the stop sample land in bit k of the shift register.
//
// A data sample, index 0 to 7: the step every bit but the start and stop bits takes.
inline void rxDataBit(int *bitIndex, int *character, int level) {
    const int index = *bitIndex;
    *character |= level << index;
    *bitIndex = index + 1;
}

inline RxStep rxBitStep(int *bitIndex, int *character, int level) {
    const int index = *bitIndex;
    if (index >= 0 && index < kFrameStopBit) {
        rxDataBit(bitIndex, character, level);
        return {true, false, 0};
    }
    if (index == kFrameIdle) {
        if (level != kStartBitLevel)
            return {false, false, 0};
        *character = 0;
        *bitIndex = 0;
        return {true, false, 0};
    }
    if (index == kFrameStopBit) {
        *bitIndex = kFrameIdle;
        const int frame = *character | (level << kFrameStopBit);
        if ((frame >> kFrameDataBits) != (kRxStopBitSeen >> kFrameDataBits))
            return {false, false, 0};
        return {false, true, static_cast<uint8_t>(frame)};
    }
    return {false, false, 0};
}

} // namespace vornalux
