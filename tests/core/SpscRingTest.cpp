// The lock-free ring between the JACK process callback and the other threads: it refuses when
// full, and hands a reader on another thread every value once, in order, across many wraps.

#include "platform/SpscRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace rondel::platform {
namespace {

TEST(SpscRingTest, RefusesWhenFullAndPeekLeavesTheValue)
{
    SpscRing<int, 4> ring;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.push(i));
    }
    EXPECT_FALSE(ring.push(4)) << "a full ring took a fifth value";
    int value = -1;
    ASSERT_TRUE(ring.peek(value));
    ASSERT_TRUE(ring.peek(value));
    EXPECT_EQ(value, 0);
    ring.pop();
    EXPECT_TRUE(ring.push(4)) << "a ring with room refused";
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(ring.tryPop(value));
        EXPECT_EQ(value, expected);
    }
    EXPECT_FALSE(ring.tryPop(value)) << "an empty ring gave a value";
}

TEST(SpscRingTest, AReaderOnAnotherThreadGetsEveryValueOnceInOrder)
{
    constexpr std::uint32_t kValues = 200000;
    SpscRing<std::uint32_t, 64> ring;
    std::thread writer([&ring] {
        for (std::uint32_t i = 0; i < kValues;) {
            if (ring.push(i)) {
                ++i;
            }
        }
    });
    std::uint32_t expected = 0;
    std::uint32_t misplaced = 0;
    std::uint32_t value = 0;
    while (expected < kValues) {
        if (ring.tryPop(value)) {
            misplaced += value != expected ? 1 : 0;
            ++expected;
        }
    }
    writer.join();
    EXPECT_EQ(misplaced, 0u) << "values lost, repeated or reordered";
    EXPECT_FALSE(ring.tryPop(value));
}

} // namespace
} // namespace rondel::platform
