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

TxStep txAbandon(int *bitIndex, uint8_t *character, Queue *queue) {
    initialize_queue(queue);
    *character = 0;
    *bitIndex = kFrameIdle;
    return {kStopBitLevel, false};
}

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
        if (level != kStartBitLevel)
            return {false, false, 0, true};
        *character = 0;
        *bitIndex = 0;
        return {true, false, 0, false};
    }
    if (index >= 0 && index < kFrameStopBit) {
        // Least significant bit first: sample k is bit k.
        *character |= (level != 0 ? 1 : 0) << index;
        *bitIndex = index + 1;
        return {true, false, 0, false};
    }
    if (index == kFrameStopBit) {
        *bitIndex = kFrameIdle;
        if (level != kStopBitLevel || (*character & kRxFrameSpoilt) != 0)
            return {false, false, 0, true};
        return {false, true, static_cast<uint8_t>(*character), false};
    }
    return {false, false, 0, false};
}

} // namespace vornalux
