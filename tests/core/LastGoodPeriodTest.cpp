/*
 * Checks that LastGoodPeriod passes on usable periods, answers any other with the last usable one,
 * and starts from a sensible value.
 */
#include "timing/LastGoodPeriod.h"

#include <gtest/gtest.h>

#include <limits>

namespace rondel {
namespace {

TEST(LastGoodPeriod, PassesUsablePeriodsAndRepeatsTheLastForAnyOther)
{
    struct Step {
        double in;
        double out;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative, NaN and infinite inputs are unusable. The closing -0.0 must give 0.25, the
    // latest good period, not the first.
    const Step steps[] = {{0.5, 0.5}, {0.0, 0.5}, {-1.0, 0.5}, {nan, 0.5}, {inf, 0.5}, {0.25, 0.25}, {-0.0, 0.25}};

    LastGoodPeriod period;
    for (const Step& step : steps)
        EXPECT_DOUBLE_EQ(period(step.in), step.out) << "period " << step.in;
}

TEST(LastGoodPeriod, StartsAtOneSecondWhenTheInitialValueIsUnusable)
{
    EXPECT_DOUBLE_EQ(LastGoodPeriod(0.0).last(), 1.0);
    EXPECT_DOUBLE_EQ(LastGoodPeriod(0.3).last(), 0.3);
}

} // namespace
} // namespace rondel
