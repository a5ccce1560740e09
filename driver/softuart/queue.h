// Fixed ring of 256 characters waiting for the transmit bit clock.
#pragma once

#include <stdint.h>

namespace vornalux {

constexpr int kQueueCapacity = 256;

struct Queue {
    int32_t front;
    int32_t rear;
    int32_t size;
    uint8_t data[kQueueCapacity];
};

void initialize_queue(Queue *q);
int enqueue_string(Queue *q, const uint8_t *s, int n);
int dequeue_character(Queue *q, uint8_t *out);
int get_queue_size(const Queue *q);
int enqueue_character(Queue *q, uint8_t c);
int get_queue_room(const Queue *q);

} // namespace vornalux
