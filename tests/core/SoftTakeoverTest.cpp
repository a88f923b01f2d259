#include "looper/SoftTakeover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rondel {
namespace {

// A slider standing at a value (in the knob's steps), the knob's values in order, and which of
// them move the slider.
struct TakeoverCase {
    const char* name;
    double slider;
    std::vector<int> knob;
    // One answer for each knob value: the test indexes both lists together without a bounds check,
    // so this list must not be the shorter one.
    std::vector<bool> moves;
};

// With the slider at 64, 66 is near enough and 67 is not. 61 is three steps away too, but it moves
// the slider because going from 67 to 61 passes 64.
const std::vector<TakeoverCase> takeoverCases{
    {"KnobFarBelowStaysUntilItReachesTheSlider", 64, {10, 20, 40, 62, 63, 30}, {false, false, false, true, true, true}},
    {"KnobFarAboveStaysUntilItReachesTheSlider", 64, {120, 100, 67, 66, 90}, {false, false, false, true, true}},
    {"WithinTwoStepsPicksUpAtOnce", 64, {66, 10}, {true, true}},
    {"ThreeStepsAwayIsNotNear", 64, {67, 61}, {false, true}},
    {"AJumpAcrossTheSliderPicksItUp", 64, {30, 100, 5}, {false, true, true}},
    {"AJumpAcrossFromAboveToBelow", 64, {120, 10}, {false, true}},
    {"FirstValueFarAwayNeverMovesOnItsOwn", 0, {127}, {false}},
    {"SliderAtTheTopIsReachedByTheTopValue", 127, {100, 125}, {false, true}},
    {"SliderAtTheBottomIsReachedByZero", 0, {50, 2}, {false, true}},
    {"AFractionalSliderValueIsPassedBetweenNeighbours", 63.5, {40, 60, 70}, {false, false, true}},
    {"RepeatedValuesOnOneSideNeverPickUp", 64, {20, 20, 20}, {false, false, false}},
};

class SoftTakeoverTable : public testing::TestWithParam<TakeoverCase> {};

TEST_P(SoftTakeoverTable, MovesTheSliderOnlyOnceTheKnobReachesIt)
{
    const TakeoverCase& c = GetParam();
    SoftTakeover takeover;
    for (std::size_t i = 0; i < c.knob.size(); ++i)
        EXPECT_EQ(takeover.offer(c.knob[i], c.slider), c.moves[i])
            << "slider at " << c.slider << ", knob value #" << i << " = " << c.knob[i];
}

INSTANTIATE_TEST_SUITE_P(SoftTakeover, SoftTakeoverTable, testing::ValuesIn(takeoverCases),
                         [](const testing::TestParamInfo<TakeoverCase>& info) { return std::string(info.param.name); });

// A slider that follows its knob holds it; set another way it waits for the knob again, at its new
// value, and shows that it waits.
TEST(SoftTakeoverTest, SettingTheSliderAnotherWayMakesTheKnobPickItUpAgain)
{
    SoftTakeover takeover;
    EXPECT_FALSE(takeover.waiting()) << "nothing waits before the knob is turned";
    EXPECT_TRUE(takeover.offer(50, 50.0));
    EXPECT_TRUE(takeover.offer(90, 50.0)) << "a slider picked up follows any value";
    EXPECT_FALSE(takeover.waiting());

    takeover.sliderSet(); // the mouse moved it to 20
    EXPECT_FALSE(takeover.offer(91, 20.0));
    EXPECT_TRUE(takeover.waiting());
    EXPECT_EQ(takeover.knobValue(), 91);
    // 60 is still above 20, so nothing was passed. The 15 that follows is five steps off, too far
    // to be near, and counts only because 60 to 15 passes 20.
    EXPECT_FALSE(takeover.offer(60, 20.0));
    EXPECT_TRUE(takeover.offer(15, 20.0)) << "the knob passed the slider's new value";
    EXPECT_FALSE(takeover.waiting());
}

TEST(SoftTakeoverTest, TurnedOffEveryValueMovesTheSliderAndTurnedOnAgainItWaits)
{
    SoftTakeover takeover;
    takeover.setEnabled(false);
    EXPECT_TRUE(takeover.offer(127, 0.0));
    EXPECT_TRUE(takeover.offer(0, 127.0));
    EXPECT_FALSE(takeover.waiting());

    takeover.setEnabled(true);
    takeover.sliderSet();
    // The last value offered was 0, just where the slider now stands, yet 127 is refused: a value
    // from before sliderSet() must not count as reaching it.
    EXPECT_FALSE(takeover.offer(127, 0.0));
    EXPECT_TRUE(takeover.waiting());
}

TEST(SoftTakeoverTest, SliderStepsScaleTheSliderRangeToTheKnob)
{
    EXPECT_DOUBLE_EQ(sliderSteps(0, 0, 1000), 0.0);
    EXPECT_DOUBLE_EQ(sliderSteps(1000, 0, 1000), 127.0);
    EXPECT_DOUBLE_EQ(sliderSteps(500, 0, 1000), 63.5);
    // The lower end is taken off first: (60 - 10) / (110 - 10) * 127 = 63.5.
    EXPECT_DOUBLE_EQ(sliderSteps(60, 10, 110), 63.5);
    EXPECT_DOUBLE_EQ(sliderSteps(5, 5, 5), 0.0) << "an empty range has no steps";
}

} // namespace
} // namespace rondel
