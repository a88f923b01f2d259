/*
 * Sends taps at scripted times through the tempo object and checks the beat period it derives from
 * them. Each tap is measured against the last one: a gap under two seconds adds an interval and
 * the new period is a trimmed mean of them, while a longer or negative gap empties the list and
 * takes over the active period passed in. The returned action tells the caller what to do with the
 * time base or the internal clock, so later taps must use times that fit a restart.
 */
#include "timing/TapTempo.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace rondel {
namespace {

using Action = TapTempo::Action;

// Taps at the given times (seconds) with Immediate Mode off and an active period of 1.0.
TapTempo tapAt(const std::vector<double>& times)
{
    TapTempo tempo;
    // The active period of 1.0 differs from each period expected of this helper, so a result
    // merely passed through from it would fail.
    for (double t : times)
        tempo.tap(t, 1.0, false);
    return tempo;
}

TEST(TapTempo, StartsAtOneSecondPerBeatAndFarInThePast)
{
    TapTempo tempo;
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 1.0);
    // A last tap this far back puts a first tap at 0.0 well over two seconds after it, so it opens
    // a new series without a special case.
    EXPECT_DOUBLE_EQ(tempo.lastTapTime(), -1000.0);
}

TEST(TapTempo, FirstTapStartsASeriesWithTheActivePeriod)
{
    TapTempo tempo;
    EXPECT_EQ(tempo.tap(0.0, 0.75, false), Action::None);
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.75) << "a new series shows the active period until the next tap";
    EXPECT_TRUE(tempo.intervals().empty());
    EXPECT_DOUBLE_EQ(tempo.lastTapTime(), 0.0);
}

TEST(TapTempo, TwoTapsHalfASecondApartGive120Bpm)
{
    const TapTempo tempo = tapAt({10.0, 10.5});
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.5);
}

struct MeanCase {
    const char* name;
    std::vector<double> times;
    double expectedPeriod;
};

class TapTempoMean : public testing::TestWithParam<MeanCase> {};

// A quarter of the count is dropped at each end of the sorted intervals. For 0.50, 0.50, 0.52 and
// 0.90 that is one each, leaving (0.50 + 0.52) / 2 = 0.51; with three intervals the quarter rounds
// down to none.
TEST_P(TapTempoMean, LeavesOutTheShortestAndLongestQuarter)
{
    const MeanCase& c = GetParam();
    EXPECT_NEAR(tapAt(c.times).newPeriod(), c.expectedPeriod, 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Intervals, TapTempoMean,
                         testing::Values(
                             // intervals 0.50, 0.50, 0.52, 0.90: the middle two of four
                             MeanCase{"four intervals", {0.0, 0.50, 1.00, 1.52, 2.42}, 0.51},
                             // intervals 0.4, 0.6, 0.8: fewer than four use all
                             MeanCase{"three intervals", {0.0, 0.4, 1.0, 1.8}, 0.6},
                             // intervals 0.1, 0.5 x6, 1.9: the middle four of eight
                             MeanCase{"eight intervals", {0.0, 0.1, 0.6, 1.1, 1.6, 2.1, 2.6, 3.1, 5.0}, 0.5},
                             // an interval of exactly 2.0 s ends the series: only 0.5 remains after the pause
                             MeanCase{"pause of 2.0 s", {0.0, 0.25, 2.25, 2.75}, 0.5},
                             // 1.999 s continues: intervals 0.3, 1.999, 0.5
                             MeanCase{"pause of 1.999 s", {0.0, 0.25, 2.249, 2.749}, (0.25 + 1.999 + 0.5) / 3.0}),
                         [](const testing::TestParamInfo<MeanCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "pause of 2.0 s" becomes "pause_of_2_0_s". The
                             // names must still differ after this. The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(TapTempo, PauseOfTwoSecondsEmptiesTheIntervalsAndTakesTheActivePeriod)
{
    TapTempo tempo;
    tempo.tap(0.0, 1.0, false);
    tempo.tap(0.5, 1.0, false);
    ASSERT_EQ(tempo.intervals().size(), 1u);
    // The gap is 2.5 - 0.5 = 2.0 s, and the limit itself already ends the series. The next tap
    // comes 4.499 - 2.5 = 1.999 s later and stays inside it.
    tempo.tap(2.5, 0.8, false);
    EXPECT_TRUE(tempo.intervals().empty()) << "a 2.0 s pause must start a new series";
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.8);
    tempo.tap(4.499, 0.8, false);
    EXPECT_EQ(tempo.intervals().size(), 1u) << "a 1.999 s interval must continue the series";
}

TEST(TapTempo, ImmediateModeRestartsOnTheFirstTapAndSetsTheClockAfterwards)
{
    TapTempo tempo;
    EXPECT_EQ(tempo.tap(50.0, 1.0, true), Action::RestartTimeBase);
    EXPECT_DOUBLE_EQ(tempo.lastTapTime(), 0.0) << "the restarted time base makes the first tap time zero";
    // This time is on the restarted time base, where the first tap counts as 0.0, so the interval
    // is 0.6 and not 0.6 - 50.
    EXPECT_EQ(tempo.tap(0.6, 1.0, true), Action::SetInternalPeriod);
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.6);
}

TEST(TapTempo, DownbeatCountsAsATapAtTimeZero)
{
    TapTempo tempo;
    tempo.tap(100.0, 1.0, false);
    // Moves the last tap time from 100.0 to zero. Without it the next tap would give 0.5 - 100 =
    // -99.5 and start a new series with no interval.
    tempo.downbeat();
    tempo.tap(0.5, 1.0, false);
    ASSERT_EQ(tempo.intervals().size(), 1u) << "a tap 0.5 s after the downbeat continues from it";
    EXPECT_DOUBLE_EQ(tempo.intervals().front(), 0.5) << "no negative interval after the time base restart";
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.5);
}

TEST(TapTempo, UnusablePeriodsNeverBecomeTheNewPeriod)
{
    TapTempo tempo;
    tempo.tap(5.0, 0.0, false);
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 1.0) << "a zero active period must not be taken over";
    // The interval is 0 and so is the mean, which is not taken over; the old period stays. The
    // interval itself is kept, so the tap at 5.5 gives (0 + 0.5) / 2 = 0.25.
    tempo.tap(5.0, 1.0, false);
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 1.0) << "two taps in one millisecond must not give a zero period";
    tempo.tap(5.5, 1.0, false);
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.25) << "the zero interval still counts in the mean";
}

TEST(TapTempo, TimeGoingBackwardsStartsANewSeries)
{
    TapTempo tempo;
    tempo.tap(10.0, 1.0, false);
    tempo.tap(9.5, 0.7, false);
    EXPECT_TRUE(tempo.intervals().empty()) << "a negative interval must not enter the mean";
    EXPECT_DOUBLE_EQ(tempo.newPeriod(), 0.7);
}

} // namespace
} // namespace rondel
