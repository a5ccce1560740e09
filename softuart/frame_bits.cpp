#include "softuart/frame_bits.h"

namespace vornalux {

TxStep txAbandon(int *bitIndex, uint8_t *character, Queue *queue) {
    initialize_queue(queue);
    *character = 0;
    *bitIndex = kFrameIdle;
    return {kStopBitLevel, false};
}

} // namespace vornalux
