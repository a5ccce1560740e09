#include "driver/softuart/frame_bits.h"

namespace vornalux {

TxStep txAbandon(int *bitIndex, uint8_t *character, Queue *queue) {
    initialize_queue(queue);
    *character = 0;
    if (*bitIndex >= 0) {
        *bitIndex = kFrameCutOff;
        return {kStartBitLevel, true};
    }
    *bitIndex = kFrameIdle;
    return {kStopBitLevel, false};
}

} // namespace vornalux
