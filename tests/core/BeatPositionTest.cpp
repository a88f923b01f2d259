#include "loop/BeatPosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rondel {
namespace {

// One update of a sequence and the fields it must leave.
struct BeatStep {
    double time;
    double period;
    double beats;
    unsigned beatIndex;
    double beatFraction;
    double position;
    bool wrapped;
};

struct BeatCase {
    const char* name;
    unsigned beatCount;
    std::vector<BeatStep> steps;
};

class BeatPositionSequence : public testing::TestWithParam<BeatCase> {};

TEST_P(BeatPositionSequence, FollowsTimeAndPeriod)
{
    const BeatCase& c = GetParam();
    BeatPosition position;
    position.beatCount = c.beatCount;
    for (const BeatStep& step : c.steps) {
        position.update(step.time, step.period);
        SCOPED_TRACE(testing::Message() << "time " << step.time << " period " << step.period);
        EXPECT_NEAR(position.beats, step.beats, 1e-9) << "beats elapsed";
        EXPECT_EQ(position.beatIndex, step.beatIndex) << "beat within the loop";
        EXPECT_NEAR(position.beatFraction, step.beatFraction, 1e-9) << "fraction of the beat";
        EXPECT_NEAR(position.loopBeats, step.beatIndex + step.beatFraction, 1e-9) << "loop beats";
        EXPECT_NEAR(position.position, step.position, 1e-9) << "normalized loop position";
        EXPECT_EQ(position.wrapped, step.wrapped) << "wrap flag";
    }
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    BeatPosition, BeatPositionSequence,
    testing::Values(
        // 120 beats per minute: 0.5 s per beat, a loop of 4 beats lasts 2 s.
        BeatCase{"At120Bpm",
                 4,
                 {{1.9, 0.5, 3.8, 3, 0.8, 0.95, false},
                  {2.1, 0.5, 4.2, 0, 0.2, 0.05, true},
                  {2.2, 0.5, 4.4, 0, 0.4, 0.1, false}}},
        // The position depends on the period of this update only: a faster tempo moves it at once
        // and here wraps the loop.
        BeatCase{"TempoChangeWraps", 4, {{1.0, 0.5, 2.0, 2, 0.0, 0.5, false}, {1.0, 0.25, 4.0, 0, 0.0, 0.0, true}}},
        // A period that is not positive and finite is replaced by the last good one; a time that
        // is not finite leaves the position alone.
        BeatCase{"BadPeriodsKeepTheLastGoodOne",
                 4,
                 {{1.0, 0.5, 2.0, 2, 0.0, 0.5, false},
                  {1.2, 0.0, 2.4, 2, 0.4, 0.6, false},
                  {1.3, -1.0, 2.6, 2, 0.6, 0.65, false},
                  {1.4, nan, 2.8, 2, 0.8, 0.7, false},
                  {1.5, inf, 3.0, 3, 0.0, 0.75, false},
                  {nan, 0.5, 3.0, 3, 0.0, 0.75, false}}},
        BeatCase{"ThreeBeats", 3, {{1.4, 0.5, 2.8, 2, 0.8, 2.8 / 3, false}, {1.6, 0.5, 3.2, 0, 0.2, 0.2 / 3, true}}},
        BeatCase{"ZeroBeatCountCountsAsOne", 0, {{0.75, 0.5, 1.5, 0, 0.5, 0.5, false}}}),
    [](const testing::TestParamInfo<BeatCase>& info) { return std::string(info.param.name); });

TEST(BeatPosition, StartsAtPositionZeroOfFourBeats)
{
    const BeatPosition position;
    EXPECT_EQ(position.start, 0.0);
    EXPECT_EQ(position.beatCount, 4u);
    EXPECT_EQ(position.period, 1.0);
    EXPECT_EQ(position.position, 0.0);
    EXPECT_FALSE(position.wrapped);
}

TEST(BeatPosition, BeatCountBeyondThirtyTwoBitsStaysInTheLoop)
{
    // Far more than 2^32 beats (a long run at a tiny period): the beat index is the count taken
    // modulo 2^32, then modulo the loop length, and the position stays inside the loop.
    BeatPosition position;
    position.beatCount = 3;
    position.update(4294967296.0 * 3.0 + 7.5, 1.0);
    EXPECT_EQ(position.beatIndex, 7u % 3u);
    EXPECT_NEAR(position.beatFraction, 0.5, 1e-6);
    EXPECT_GE(position.position, 0.0);
    EXPECT_LT(position.position, 1.0);
}

} // namespace
} // namespace rondel
