// The time order of one output port's messages: whoever hands a message over and whenever, the
// port writes them by their times, late rather than never, and counts what it loses.

#include "platform/OutputTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace rondel::platform {
namespace {

constexpr std::uint32_t controlChange(int controller, int value)
{
    return 0xB0U | (static_cast<std::uint32_t>(controller) << 8) | (static_cast<std::uint32_t>(value) << 16);
}
constexpr std::uint32_t kTimingClock = 0xF8;

struct Write {
    std::uint32_t at;
    std::uint32_t word;
    bool operator==(const Write&) const = default;
};

// One chance of 100 positions; a message's position is its time (ns) as given, less now.
std::vector<Write> writeAt(OutputTimeline& timeline, std::int64_t now, std::size_t room = 1000)
{
    std::vector<Write> written;
    timeline.write(
        100, 100.0, [&](std::int64_t ns) { return static_cast<double>(ns - now); },
        [&](std::uint32_t at, std::uint32_t word) {
            if (written.size() == room) {
                return false;
            }
            written.push_back({at, word});
            return true;
        });
    return written;
}

TEST(OutputTimeline, WritesEveryMessageAtItsTimeWhateverTheOrderItWasHandedOverIn)
{
    OutputTimeline timeline;
    // A row hands a value well ahead; the clock then hands ticks due sooner, and a light goes off
    // later still: the FIFO order would hold the ticks behind the row's value.
    timeline.hand(controlChange(20, 1), 160);
    timeline.hand(kTimingClock, 30);
    timeline.hand(kTimingClock, 90);
    timeline.hand(controlChange(21, 0), 250);
    timeline.hand(kTimingClock, 150);

    EXPECT_EQ(writeAt(timeline, 0), (std::vector<Write>{{30, kTimingClock}, {90, kTimingClock}}));
    EXPECT_EQ(writeAt(timeline, 100), (std::vector<Write>{{50, kTimingClock}, {60, controlChange(20, 1)}}));
    EXPECT_EQ(writeAt(timeline, 200), (std::vector<Write>{{50, controlChange(21, 0)}}));
    EXPECT_EQ(timeline.counts(), PortCounts{});
}

TEST(OutputTimeline, EqualTimesKeepTheOrderTheyWereHandedOverIn)
{
    OutputTimeline timeline;
    for (int value = 0; value < 5; ++value) {
        timeline.hand(controlChange(7, value), 40);
    }
    timeline.hand(controlChange(7, 99), 10);
    const std::vector<Write> written = writeAt(timeline, 0);
    ASSERT_EQ(written.size(), 6U);
    EXPECT_EQ(written[0].word, controlChange(7, 99));
    for (int value = 0; value < 5; ++value) {
        EXPECT_EQ(written[static_cast<std::size_t>(value) + 1].word, controlChange(7, value)) << "position " << value;
    }
}

TEST(OutputTimeline, APastTimeGoesAtOnceInOrderAndIsCountedLateBeyondOneChance)
{
    OutputTimeline timeline;
    timeline.hand(controlChange(1, 1), -500); // long past: late
    timeline.hand(controlChange(1, 2), -40);  // within one chance: not counted late
    timeline.hand(controlChange(1, 3), 20);
    EXPECT_EQ(writeAt(timeline, 0),
              (std::vector<Write>{{0, controlChange(1, 1)}, {0, controlChange(1, 2)}, {20, controlChange(1, 3)}}));
    EXPECT_EQ(timeline.counts().late, 1U);
    EXPECT_EQ(timeline.counts().lost(), 0U);
}

TEST(OutputTimeline, WhatDoesNotFitTheBufferWaitsForTheNextChance)
{
    OutputTimeline timeline;
    for (int value = 0; value < 5; ++value) {
        timeline.hand(controlChange(3, value), 10 * value);
    }
    EXPECT_EQ(writeAt(timeline, 0, 3).size(), 3U);
    EXPECT_EQ(timeline.counts().full, 1U);
    EXPECT_EQ(writeAt(timeline, 100), (std::vector<Write>{{0, controlChange(3, 3)}, {0, controlChange(3, 4)}}));
    EXPECT_EQ(timeline.counts().lost(), 0U);
}

TEST(OutputTimeline, AFullListKeepsTheLatestValueOfEachController)
{
    OutputTimeline timeline;
    // A burst far beyond the wire's rate, of one controller and then a clock: the inbox is taken
    // into the list by each write, so the burst is handed over in parts.
    const auto total = static_cast<int>(OutputTimeline::Capacity) + 300;
    for (int i = 0; i < total; ++i) {
        ASSERT_TRUE(timeline.hand(controlChange(9, i % 128), 1000 + i));
        if (i % 512 == 511) {
            std::int64_t next = 0;
            ASSERT_TRUE(timeline.nextTime(next));
        }
    }
    timeline.hand(kTimingClock, 5000); // nothing of its kind to replace: dropped
    std::int64_t next = 0;
    ASSERT_TRUE(timeline.nextTime(next));
    EXPECT_EQ(timeline.waiting(), OutputTimeline::Capacity);
    EXPECT_EQ(timeline.counts().dropped, 301U);

    std::vector<Write> written;
    for (std::int64_t now = 1000; now < 3000; now += 100) {
        const std::vector<Write> part = writeAt(timeline, now);
        written.insert(written.end(), part.begin(), part.end());
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().word, controlChange(9, (total - 1) % 128)) << "the synth must end at the latest value";
    EXPECT_EQ(written.size(), OutputTimeline::Capacity);
}

TEST(OutputTimeline, RefusesAndCountsWhatItCannotTake)
{
    OutputTimeline timeline;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < OutputTimeline::Capacity + 10; ++i) {
        taken += timeline.hand(kTimingClock, 10) ? 1 : 0;
    }
    EXPECT_EQ(taken, OutputTimeline::Capacity);
    EXPECT_EQ(timeline.counts().refused, 10U);
    timeline.refuse();
    EXPECT_EQ(timeline.counts().refused, 11U);
}

TEST(OutputTimeline, DropsAndCountsWhatWasHandedToAnEarlierOpeningOrLeftAtClose)
{
    OutputTimeline timeline;
    timeline.follow(2);
    timeline.hand(controlChange(1, 1), 10, 1); // to the opening before
    timeline.hand(controlChange(1, 2), 20, 2);
    timeline.hand(controlChange(1, 3), 500, 2);
    EXPECT_EQ(writeAt(timeline, 0), (std::vector<Write>{{20, controlChange(1, 2)}}));
    EXPECT_EQ(timeline.counts().dropped, 1U);
    timeline.discard(); // the port closed with one message waiting
    EXPECT_EQ(timeline.counts().dropped, 2U);
    EXPECT_TRUE(writeAt(timeline, 500).empty());
}

TEST(OutputTimeline, SeveralThreadsHandOverTogetherAndEachKeepsItsOrder)
{
    OutputTimeline timeline;
    constexpr int kSenders = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&timeline, s] {
            for (int i = 0; i < kEach; ++i) {
                while (!timeline.hand(controlChange(s, i % 128), 50)) {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<Write> written;
    while (written.size() < kSenders * kEach) {
        const std::vector<Write> part = writeAt(timeline, 0);
        written.insert(written.end(), part.begin(), part.end());
    }
    for (auto& sender : senders) {
        sender.join();
    }
    std::vector<int> next(kSenders, 0);
    for (const Write& write : written) {
        const auto sender = static_cast<int>((write.word >> 8) & 0x7F);
        ASSERT_EQ(write.word, controlChange(sender, next[static_cast<std::size_t>(sender)] % 128));
        ++next[static_cast<std::size_t>(sender)];
    }
    EXPECT_EQ(timeline.counts(), PortCounts{});
}

} // namespace
} // namespace rondel::platform
