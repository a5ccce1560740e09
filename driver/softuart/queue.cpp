// The transmit ring. No lock: the port appends only while the bit clock is stopped and the
// clock is the only consumer, so the two sides never run at once.
#include "driver/softuart/queue.h"

#include "driver/kernel_services.h"

namespace vornalux {

static_assert(kQueueCapacity == 256, "the wrap arithmetic and the byte counts assume 256 slots");

namespace {

int32_t nextIndex(int32_t index) {
    return index + 1 >= kQueueCapacity ? 0 : index + 1;
}

// The one append step shared by the single-byte and the string append.
void appendOne(Queue *q, uint8_t c) {
    if (q->size == 0) {
        // An empty ring restarts at slot 0, wherever the previous bytes lay.
        q->front = 0;
        q->rear = 0;
    } else {
        q->rear = nextIndex(q->rear);
    }
    q->data[q->rear] = c;
    q->size += 1;
}

bool isFull(const Queue *q) {
    return q->size >= kQueueCapacity;
}

} // namespace

void initialize_queue(Queue *q) {
    if (VXK_WARN_ON(q == nullptr))
        return;
    q->front = 0;
    q->rear = 0;
    q->size = 0;
}

int enqueue_string(Queue *q, const uint8_t *s, int n) {
    if (VXK_WARN_ON(q == nullptr) || n <= 0 || VXK_WARN_ON(s == nullptr))
        return 0;
    for (int i = 0; i < n; ++i) {
        if (isFull(q))
            return i;
        appendOne(q, s[i]);
    }
    return n;
}

int dequeue_character(Queue *q, uint8_t *out) {
    if (VXK_WARN_ON(q == nullptr || out == nullptr) || q->size <= 0)
        return 0;
    *out = q->data[q->front];
    q->front = nextIndex(q->front);
    q->size -= 1;
    return 1;
}

int get_queue_size(const Queue *q) {
    return VXK_WARN_ON(q == nullptr) ? 0 : q->size;
}

int enqueue_character(Queue *q, uint8_t c) {
    if (VXK_WARN_ON(q == nullptr) || isFull(q))
        return 0;
    appendOne(q, c);
    return 1;
}

int get_queue_room(const Queue *q) {
    return VXK_WARN_ON(q == nullptr) ? 0 : kQueueCapacity - q->size;
}

} // namespace vornalux
