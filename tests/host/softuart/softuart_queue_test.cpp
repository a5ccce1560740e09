// The transmit ring: capacity, wrap, reset on empty and byte transparency.
#include <gtest/gtest.h>

#include <vector>

#include "driver/softuart/queue.h"

namespace {

using vornalux::dequeue_character;
using vornalux::enqueue_character;
using vornalux::enqueue_string;
using vornalux::get_queue_room;
using vornalux::get_queue_size;
using vornalux::initialize_queue;
using vornalux::Queue;

std::vector<uint8_t> counting(int n, int first = 0) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

std::vector<uint8_t> drain(Queue &q) {
    std::vector<uint8_t> out;
    uint8_t c = 0;
    while (dequeue_character(&q, &c) == 1)
        out.push_back(c);
    return out;
}

class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (uint8_t &b : q.data)
            b = 0xEE;
        initialize_queue(&q);
    }
    Queue q{};
};

TEST_F(QueueTest, CountsOfZeroOrBelowQueueNothingAndLeaveTheIndicesAlone) {
    const std::vector<uint8_t> bytes = counting(3, 1);
    ASSERT_EQ(enqueue_string(&q, bytes.data(), 3), 3);
    uint8_t c = 0;
    ASSERT_EQ(dequeue_character(&q, &c), 1);
    for (int n : {0, -1, -256}) {
        EXPECT_EQ(enqueue_string(&q, bytes.data(), n), 0);
        EXPECT_EQ(q.front, 1);
        EXPECT_EQ(q.rear, 2);
        EXPECT_EQ(q.size, 2);
    }
}

TEST_F(QueueTest, ThreeHundredBytesFillAllTwoHundredFiftySixSlots) {
    const std::vector<uint8_t> bytes = counting(300);
    EXPECT_EQ(enqueue_string(&q, bytes.data(), 300), 256);
    EXPECT_EQ(get_queue_size(&q), 256);
    EXPECT_EQ(get_queue_room(&q), 0);
    EXPECT_EQ(enqueue_character(&q, 1), 0);
    EXPECT_EQ(enqueue_string(&q, bytes.data(), 1), 0) << "a full queue takes nothing";
    EXPECT_EQ(drain(q), counting(256));
}

TEST_F(QueueTest, AnAlmostFullQueueTakesOnlyWhatFits) {
    const std::vector<uint8_t> bytes = counting(250);
    ASSERT_EQ(enqueue_string(&q, bytes.data(), 250), 250);
    const std::vector<uint8_t> more = counting(10, 100);
    EXPECT_EQ(enqueue_string(&q, more.data(), 10), 6);
    EXPECT_EQ(get_queue_room(&q), 0);
}

TEST_F(QueueTest, BytesComeOutInOrderAcrossTheWrapFromSlot255ToSlot0) {
    const std::vector<uint8_t> first = counting(200);
    ASSERT_EQ(enqueue_string(&q, first.data(), 200), 200);
    uint8_t c = 0;
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(dequeue_character(&q, &c), 1);
    const std::vector<uint8_t> second = counting(100, 200); // slots 200..255, then 0..43
    ASSERT_EQ(enqueue_string(&q, second.data(), 100), 100);
    EXPECT_EQ(q.rear, 43);
    std::vector<uint8_t> expected = counting(50, 150);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(drain(q), expected);
}

TEST_F(QueueTest, RearAt255StoresTheNextByteInSlot0) {
    const std::vector<uint8_t> bytes = counting(256);
    ASSERT_EQ(enqueue_string(&q, bytes.data(), 256), 256);
    uint8_t c = 0;
    ASSERT_EQ(dequeue_character(&q, &c), 1);
    ASSERT_EQ(q.rear, 255);
    EXPECT_EQ(enqueue_character(&q, 0xAB), 1);
    EXPECT_EQ(q.rear, 0);
    EXPECT_EQ(q.data[0], 0xAB);
}

TEST_F(QueueTest, AnEmptiedQueueRestartsAtSlot0WhereverItsBytesLay) {
    const std::vector<uint8_t> bytes = counting(77);
    ASSERT_EQ(enqueue_string(&q, bytes.data(), 77), 77);
    drain(q);
    EXPECT_EQ(q.front, 77) << "taking the last byte does not reset the indices";
    ASSERT_EQ(enqueue_character(&q, 0x42), 1);
    EXPECT_EQ(q.front, 0);
    EXPECT_EQ(q.rear, 0);
    EXPECT_EQ(q.data[0], 0x42);
}

TEST_F(QueueTest, TakingFromAnEmptyQueueLeavesTheOutputByteUntouched) {
    uint8_t c = 0x5A;
    EXPECT_EQ(dequeue_character(&q, &c), 0);
    EXPECT_EQ(c, 0x5A);
}

TEST_F(QueueTest, ZeroBytesAreQueuedAndReturnedLikeAnyOther) {
    const uint8_t bytes[] = {0, 0xFF, 0, 'X', 0};
    ASSERT_EQ(enqueue_string(&q, bytes, 5), 5);
    EXPECT_EQ(drain(q), std::vector<uint8_t>(bytes, bytes + 5));
}

TEST_F(QueueTest, InitialisingEmptiesTheQueueButKeepsTheStorage) {
    const std::vector<uint8_t> bytes = counting(5, 9);
    ASSERT_EQ(enqueue_string(&q, bytes.data(), 5), 5);
    initialize_queue(&q);
    EXPECT_EQ(get_queue_size(&q), 0);
    EXPECT_EQ(get_queue_room(&q), 256);
    EXPECT_EQ(q.data[4], 13);
}

} // namespace
