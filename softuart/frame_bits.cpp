#include "softuart/frame_bits.h"

namespace vornalux {

namespace {

constexpr int kStartBitLevel = 0;
constexpr int kStopBitLevel = 1;

TxStep txFrameStart(int *bitIndex, uint8_t *character, Queue *queue) {
    if (dequeue_character(queue, character) == 0)
        return {kNoLineWrite, false}; // nothing left: the line keeps resting at its level
    *bitIndex = 0;
    return {kStartBitLevel, true};
}

TxStep txStopBit(int *bitIndex, uint8_t *character, Queue *queue) {
    *character = 0;
    *bitIndex = kFrameIdle;
    return {kStopBitLevel, get_queue_size(queue) > 0};
}

} // namespace

TxStep txBitStep(int *bitIndex, uint8_t *character, Queue *queue) {
    const int index = *bitIndex;
    if (index == kFrameIdle)
        return txFrameStart(bitIndex, character, queue);
    if (index >= 0 && index < kFrameStopBit) {
        *bitIndex = index + 1;
        return {(*character >> index) & 1, true};
    }
    if (index == kFrameStopBit)
        return txStopBit(bitIndex, character, queue);
    return {kNoLineWrite, false};
}

RxStep rxBitStep(int *bitIndex, int *character, int level) {
    const int index = *bitIndex;
    if (index == kFrameIdle) {
        *character = 0;
        *bitIndex = 0;
        return {true, false, 0};
    }
    if (index >= 0 && index < kFrameStopBit) {
        // Least significant bit first: after eight shifts the first sample sits in bit 0.
        *character = (*character >> 1) | ((level != 0 ? 1 : 0) << 7);
        *bitIndex = index + 1;
        return {true, false, 0};
    }
    if (index == kFrameStopBit) {
        *bitIndex = kFrameIdle;
        return {false, true, static_cast<uint8_t>(*character & 0xff)};
    }
    return {false, false, 0};
}

} // namespace vornalux
