// The serial frame as a bit state machine: what the next transmit or receive bit step does,
// with no line, timer or clock in sight. The port's timer handlers call these and do the line
// and timer work themselves.
#pragma once

#include <stdint.h>

#include "softuart/queue.h"

namespace vornalux {

constexpr int kFrameIdle = -1;    // position while no frame is in progress
constexpr int kFrameStopBit = 8;  // position of the stop bit, after data bits 0 to 7
constexpr int kFrameDataBits = 8; // 8N1: eight data bits, no parity, one stop bit
constexpr int kFrameBitTimes = 10;
static_assert(kFrameStopBit == kFrameDataBits, "the stop bit follows the last data bit");
static_assert(kFrameBitTimes == 1 + kFrameDataBits + 1, "start + data + stop");

constexpr int kNoLineWrite = -1;

struct TxStep {
    int level;    // logical level to write now, or kNoLineWrite
    bool restart; // keep the bit clock running
};

struct RxStep {
    bool restart;   // keep the bit clock running
    bool delivered; // a whole byte is ready in `byte`
    uint8_t byte;
};

// One transmit bit time. At a frame start the next byte is taken from the queue; after the
// stop bit the clock stops once the queue is empty.
TxStep txBitStep(int *bitIndex, uint8_t *character, Queue *queue);

// One receive sample at the middle of a bit time; level is 0 or 1. Neither the start nor the
// stop level is tested: framing faults surface as wrong bytes for the exchange to catch.
RxStep rxBitStep(int *bitIndex, int *character, int level);

} // namespace vornalux
