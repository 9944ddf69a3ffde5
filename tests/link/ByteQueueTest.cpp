/*
 * Checks a fixed-size ring of byte slots: a queue built with n slots accepts n-1 bytes and returns
 * them first in, first out. A refused get leaves the output byte untouched, and a refused put
 * leaves the queue unchanged. The size stays right after the indices wrap past the end. A last
 * test has one thread putting and the main thread getting, and every byte must arrive in order.
 */
#include "link/ByteQueue.h"
#include "serials/core/SerimarkLink.h"

#include <gtest/gtest.h>

#include <thread>

using namespace machinelink;

namespace {

class ByteQueueSlots : public ::testing::TestWithParam<int>
{
};

// With n slots only n-1 puts succeed, e.g. for 8192 slots the 8192nd put is refused until one get
// frees a slot.
TEST_P(ByteQueueSlots, HoldsOneByteLessThanItsSlots)
{
    const int n = GetParam();
    CByteQueue q(n);
    std::uint8_t b = 0xAA;
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_FALSE(q.GetByte(&b));
    EXPECT_EQ(b, 0xAA) << "a refused get must not write";

    for (int i = 0; i < n - 1; ++i)
        ASSERT_TRUE(q.PutByte(std::uint8_t(i))) << i;
    EXPECT_EQ(q.GetSize(), n - 1);
    EXPECT_FALSE(q.PutByte(0x55));
    EXPECT_EQ(q.GetSize(), n - 1) << "a refused put leaves the queue unchanged";

    ASSERT_TRUE(q.GetByte(&b));
    EXPECT_EQ(b, 0) << "the first byte put comes out first";
    EXPECT_TRUE(q.PutByte(0x55)) << "one get makes room for one put";
    EXPECT_FALSE(q.PutByte(0x56));

    for (int i = 1; i < n - 1; ++i) {
        ASSERT_TRUE(q.GetByte(&b));
        ASSERT_EQ(b, std::uint8_t(i));
    }
    ASSERT_TRUE(q.GetByte(&b));
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(q.GetSize(), 0);

    // Puts one byte so that Clear has something to drop.
    q.PutByte(1);
    q.Clear();
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_FALSE(q.GetByte(&b));
}

INSTANTIATE_TEST_SUITE_P(ProgramSlotCounts, ByteQueueSlots, ::testing::Values(8192, 8193, 16384, 500000));

TEST(ByteQueue, IndicesWrapInOrder)
{
    CByteQueue q(16384);
    std::uint8_t b = 0;
    // Alternating put and get for more than one lap of the ring.
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(q.PutByte(std::uint8_t(i * 7)));
        ASSERT_EQ(q.GetSize(), 1);
        ASSERT_TRUE(q.GetByte(&b));
        ASSERT_EQ(b, std::uint8_t(i * 7));
        ASSERT_EQ(q.GetSize(), 0);
    }
}

TEST(ByteQueue, SizeCountsThroughTheWrap)
{
    CByteQueue q(16384);
    std::uint8_t b = 0;
    // Moving both indices to 16380 leaves four slots before the end, so the next seven puts cross
    // it.
    for (int i = 0; i < 16380; ++i)
        q.PutByte(0);
    for (int i = 0; i < 16380; ++i)
        q.GetByte(&b);
    for (int i = 0; i < 7; ++i)
        q.PutByte(std::uint8_t(i));
    // The put index is now 3, below the get index of 16380.
    EXPECT_EQ(q.GetSize(), 7);
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(q.GetByte(&b));
        EXPECT_EQ(b, i);
    }
}

TEST(ByteQueue, ProducerAndConsumerOnTwoThreads)
{
    CByteQueue q(serials::kQueueSlots);
    constexpr std::uint64_t total = 50'000'000;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < total;) {
            // i only advances on an accepted put, so the producer spins while the queue is full
            // and no value is skipped.
            if (q.PutByte(std::uint8_t(i % 251)))
                ++i;
        }
    });
    std::uint64_t got = 0, wrong = 0;
    std::uint8_t b = 0;
    while (got < total) {
        if (q.GetByte(&b)) {
            // Counts instead of asserting, because leaving the loop early would destroy the
            // still-joinable producer thread.
            wrong += b != std::uint8_t(got % 251);
            ++got;
        }
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(q.GetSize(), 0);
}

} // namespace
