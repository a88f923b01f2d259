#include "loop/ControlEngine.h"

#include "FakeRowControls.h"
#include "loop/AutoMode.h"
#include "loop/MixMode.h"
#include "midi/MidiSystem.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using Toggle = RowControls::Toggle;
using Slider = RowControls::Slider;
using Request = test::FakeRowControls::Request;

// 120 beats per minute: a loop of 4 beats lasts 2 s, one of 3 beats 1.5 s.
constexpr double period = 0.5;

// Compares exactly, so expected values must come out of the engine as the very same float, such as
// 0.5 or k/16. A NaN in the curve makes it false, and an empty curve would make it true.
bool allEqual(const std::vector<float>& curve, float value)
{
    return std::all_of(curve.begin(), curve.end(), [value](float v) { return v == value; });
}

class ControlEngineTest : public testing::Test {
  protected:
    void tickAt(double time) { engine.tick(time, period); }

    // tickEvery: ticks every 0.2 s from first to last (inclusive), giving the row the value input
    // after each tick, so that it carries that tick's position.
    void tickEvery(double first, double last, int input)
    {
        // The small tolerance keeps the last tick in spite of rounding in the repeated additions:
        // from 2.3 to 3.9 there are nine ticks, the last one a hair off 3.9.
        for (double t = first; t <= last + 1e-9; t += 0.2) {
            tickAt(t);
            engine.onInputValue(t, input);
        }
    }

    // Rec needs both calls: the control's state for whoever reads the toggle, and the notification
    // with which the engine claims inputs and arms. Drop, Swap and Clear are only pressed, because
    // the engine picks those up in a tick.
    void pressRec()
    {
        controls.press(Toggle::Rec, true);
        engine.recToggled(true);
    }
    void releaseRec()
    {
        controls.press(Toggle::Rec, false);
        engine.recToggled(false);
    }

    // setRecordSide: the record curve becomes the constant value, as after loading a loop.
    void setRecordSide(float value)
    {
        // Clearing first removes samples of earlier takes, so the single sample loaded at 0.5
        // determines the whole curve. Unlike loadLoop in the undo tests, this renders directly and
        // does not call loadedLoop.
        engine.buffer().clear();
        engine.buffer().take(0).load({{0.5, value}});
        engine.renderRecordCurve();
    }
    // dropAt: a Drop pressed just before the output side's wrap at time, then delivered.
    void dropAt(double time)
    {
        // The two ticks must lie on either side of the wrap: dropAt(2.1) ticks at 1.9 and 2.1
        // around the 4-beat wrap at 2.0. Delivery then applies the posted release, so that Drop is
        // not still pressed at a later wrap.
        tickAt(time - 0.2);
        controls.press(Toggle::Drop, true);
        tickAt(time);
        controls.deliverPosted(engine);
    }

    // The clock stands still at one time point, so the only time that moves is the one passed to
    // tick and onInputValue. That makes every position in these tests reproducible.
    TimeBase timeBase{[] { return platform::TimePoint{}; }};
    MidiSystem midiSystem{std::make_shared<platform::InProcessMidiService>(), timeBase};
    test::FakeRowControls controls;
    // Declared last because it is built from controls and midiSystem; members are destroyed in
    // reverse order, so both outlive it.
    ControlEngine engine{controls, midiSystem};
};

// ---- positions ----------------------------------------------------------------------------------

TEST_F(ControlEngineTest, RecordAndOutputSidesRunOnTheirOwnBeatCountsUntilADrop)
{
    // Changes the record side only. At 1.6 s, 3.2 beats have passed: the 3-beat side is 0.2 beats
    // into its second round, while the 4-beat side stands at 3.2 / 4 = 0.8.
    engine.setBeatCount(3);
    tickAt(1.4);
    tickAt(1.6);
    EXPECT_TRUE(engine.recordPosition().wrapped) << "3 beats: the record side wraps at 1.5 s";
    EXPECT_FALSE(engine.outputPosition().wrapped) << "4 beats: the output side runs on to 2 s";
    EXPECT_NEAR(engine.outputPosition().position, 0.8, 1e-9);

    controls.press(Toggle::Drop, true);
    tickAt(1.9);
    EXPECT_TRUE(controls.takeRequests().empty()) << "Drop waits for the output side's wrap";
    EXPECT_EQ(engine.outputPosition().beatCount, 4u);

    tickAt(2.1);
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Drop, false}}))
        << "the Drop is carried out at the output wrap and released";
    // The requests were taken rather than delivered, so the test applies the release itself before
    // the next wrap.
    controls.press(Toggle::Drop, false);
    EXPECT_EQ(engine.outputPosition().beatCount, 3u) << "the Drop brings the record side's beat count over";
    // Both sides derive their position from the same time, so equal beat counts mean equal
    // positions: 2.1 s is 4.2 beats, or 1.2 beats into a 3-beat loop, which is 0.4.
    EXPECT_NEAR(engine.outputPosition().position, engine.recordPosition().position, 1e-12);

    // The next common wrap is at 6 beats, 3.0 s, between these two ticks.
    tickAt(2.9);
    tickAt(3.1);
    EXPECT_TRUE(engine.recordPosition().wrapped);
    EXPECT_TRUE(engine.outputPosition().wrapped) << "after the Drop both sides wrap together";
}

TEST_F(ControlEngineTest, BadPeriodsAreReplacedByTheLastGoodOne)
{
    controls.setSlider(Slider::OutputMin, 200); // an empty loop played at 0.2 of the range
    engine.tick(1.0, period);
    engine.tick(1.2, 0.0);
    engine.tick(1.3, -2.0);
    engine.tick(1.4, std::numeric_limits<double>::quiet_NaN());
    engine.tick(1.5, std::numeric_limits<double>::infinity());
    const BeatPosition position = engine.recordPosition();
    EXPECT_EQ(position.period, period);
    EXPECT_NEAR(position.position, 0.75, 1e-9) << "1.5 s at 0.5 s per beat is beat 3 of 4";
    EXPECT_EQ(controls.sent(), (std::vector<int>{25})) << "the empty loop's value goes out once, through bad periods";
}

// ---- recording ----------------------------------------------------------------------------------

TEST_F(ControlEngineTest, ValuesWhileArmedWaitAndTheLastBecomesTheSampleAtZero)
{
    tickAt(1.0);
    pressRec();
    // This value is overtaken by the one at 1.6 s before the loop starts, so it must not show up
    // in the take.
    engine.onInputValue(1.1, 10);
    tickAt(1.5);
    engine.onInputValue(1.6, 64);
    EXPECT_FALSE(engine.recording()) << "armed only: the record side has not wrapped yet";
    EXPECT_TRUE(engine.hasPending());
    EXPECT_EQ(engine.buffer().take(0).size(), 0u) << "nothing is recorded before the loop start";

    tickAt(2.1);
    ASSERT_TRUE(engine.recording()) << "the recording starts at the record side's wrap";
    // The wrap was at 2.0 s, so this stamp lies 0.12 s or 0.24 beats into the loop, and 0.24 / 4 =
    // 0.06. The tick's own time of 2.1 s would have given 0.05.
    engine.onInputValue(2.12, 100);
    std::vector<DataSample> samples;
    engine.buffer().take(0).visit([&](const DataSample& s) { samples.push_back(s); });
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], (DataSample{0.0, 64.0f / 127.0f})) << "the last pending value is the sample at 0.0";
    EXPECT_NEAR(samples[1].t, 0.06, 1e-9) << "a later value carries the position of its own stamp, 2.12 s";
    EXPECT_EQ(samples[1].v, 100.0f / 127.0f);
}

TEST_F(ControlEngineTest, WhereTheKnobRestsWhenRecIsPressedIsTheSampleAtZero)
{
    tickAt(0.5);
    engine.onInputValue(0.6, 33); // the knob moved long before Rec
    tickAt(1.0);
    pressRec();
    tickAt(1.9);
    // The stamp is past the wrap at 2.0 s, but no tick has seen that wrap yet, so the engine is
    // still only armed. The value must keep its own place at 0.01 / 0.5 / 4 = 0.005 instead of
    // being moved to 0.0 and replacing the resting value of 33.
    engine.onInputValue(2.01, 90); // the first move, just after the loop start
    tickAt(2.1);
    ASSERT_TRUE(engine.recording());
    std::vector<DataSample> samples;
    engine.buffer().take(0).visit([&](const DataSample& s) { samples.push_back(s); });
    ASSERT_EQ(samples.size(), 2u) << "the resting value and the move";
    EXPECT_EQ(samples[0], (DataSample{0.0, 33.0f / 127.0f})) << "the pass starts where the knob rested";
    EXPECT_NEAR(samples[1].t, 0.005, 1e-9);
}

// A move stamped on the loop start itself opens the pass, whether it reaches the engine before or
// after the tick that passes the start, and with its stamp a hair before the start (a frame's time
// rounded to a nanosecond, a stamp packed to a microsecond, a time base whose zero moved a few
// microseconds between the input's reading and the tick).
struct StartStampCase {
    const char* name;
    double offset;      // of the stamp from the start
    bool beforeTheTick; // the move reaches the engine before the tick that passes the start
};

class ControlEngineStartStampTest : public ControlEngineTest, public testing::WithParamInterface<StartStampCase> {};

TEST_P(ControlEngineStartStampTest, AMoveStampedOnTheLoopStartOpensThePass)
{
    // Four beats of a third of a second: the loop starts at 4/3 s, no whole microsecond.
    const double third = 1.0 / 3.0;
    const double start = 4.0 * third;
    engine.tick(0.5, third);
    engine.onInputValue(0.6, 33);
    pressRec();
    engine.tick(1.3, third);
    if (GetParam().beforeTheTick)
        engine.onInputValue(start + GetParam().offset, 90);
    engine.tick(start, third);
    ASSERT_TRUE(engine.recording());
    if (!GetParam().beforeTheTick)
        engine.onInputValue(start + GetParam().offset, 90);
    std::vector<DataSample> samples;
    engine.buffer().take(0).visit([&](const DataSample& s) { samples.push_back(s); });
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples[0], (DataSample{0.0, 90.0f / 127.0f})) << "the move, not the resting value, opens the pass";
}

INSTANTIATE_TEST_SUITE_P(Stamps, ControlEngineStartStampTest,
                         testing::Values(StartStampCase{"OnTheStartBeforeTheTick", 0.0, true},
                                         StartStampCase{"OnTheStartAfterTheTick", 0.0, false},
                                         StartStampCase{"ANanosecondEarlyBeforeTheTick", -1e-9, true},
                                         StartStampCase{"ANanosecondEarlyAfterTheTick", -1e-9, false},
                                         StartStampCase{"MicrosecondsEarlyBeforeTheTick", -5e-6, true},
                                         StartStampCase{"MicrosecondsEarlyAfterTheTick", -5e-6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlEngineTest, TwoTakesAreAveragedAndRecIsReleasedByTheEngine)
{
    engine.setTakeCount(2);
    tickAt(1.9);
    pressRec();
    tickAt(2.1);
    // Rec was armed at 1.9 s and the tick at 2.1 s saw the wrap at 2.0 s, so the first pass covers
    // 2.0 to 4.0 s and the second 4.0 to 6.0 s.
    tickEvery(2.3, 3.9, 127); // first pass: full
    tickEvery(4.1, 5.9, 0);   // second pass: zero
    EXPECT_TRUE(engine.recording()) << "two passes are not over before the third loop start";
    EXPECT_TRUE(controls.takeRequests().empty());

    // First tick after the third loop start at 6.0 s, which closes the second take. The average of
    // a full and a zero take is (1 + 0) / 2 = 0.5 at every point.
    tickAt(6.1);
    EXPECT_FALSE(engine.recording());
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Rec, false}}))
        << "the engine releases Rec when the last take is complete";
    EXPECT_TRUE(allEqual(engine.recordCurve(), 0.5f)) << "the record curve is the average of the two takes";
    EXPECT_TRUE(engine.buffer().take(0).complete());
    EXPECT_TRUE(engine.buffer().take(1).complete());
}

// A move stamped a hair before a pass's end belongs to the next pass; a tick between it and that
// loop start must not count a second loop start there, which would end the recording a pass early.
TEST_F(ControlEngineTest, AMoveAHairBeforeAPassEndAndATickAfterItStartOneNewPass)
{
    engine.setTakeCount(2);
    tickAt(1.9);
    pressRec();
    tickAt(2.1);
    tickEvery(2.3, 3.9, 127);
    engine.onInputValue(4.0 - 5e-5, 127);
    tickAt(4.0 - 2e-5);
    tickAt(4.1);
    EXPECT_TRUE(engine.recording()) << "the recording ended after its first pass";
    EXPECT_EQ(engine.buffer().current(), 1u);
    EXPECT_FALSE(engine.buffer().take(1).complete());
    tickEvery(4.3, 5.9, 0);
    tickAt(6.1);
    EXPECT_FALSE(engine.recording());
    EXPECT_TRUE(engine.buffer().take(1).complete());
}
TEST_F(ControlEngineTest, ATakeCutShortIsLeftOutAndLeavesAZeroCurve)
{
    setRecordSide(0.5f);
    tickAt(1.9);
    pressRec();
    tickAt(2.1);
    tickEvery(2.3, 2.7, 127);
    releaseRec();
    tickAt(2.9);

    EXPECT_FALSE(engine.recording());
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Rec, false}}));
    EXPECT_TRUE(allEqual(engine.recordCurve(), 0.0f)) << "the incomplete take does not appear in the curve";
    EXPECT_FALSE(engine.buffer().take(0).complete());
    EXPECT_GT(engine.buffer().take(0).size(), 0u) << "the cut take keeps its samples";
}

TEST_F(ControlEngineTest, ARecordingWithoutValuesKeepsTheCurveAndRequestsNothing)
{
    // Auto Drop is switched on so that its absence means something: a pass without a single value
    // must not replace the played loop.
    engine.setAutoMode(AutoMode::AutoDrop);
    setRecordSide(0.5f);
    tickAt(1.9);
    pressRec();
    tickAt(2.1);
    ASSERT_TRUE(engine.recording());
    // No value was ever given to the engine, so there is neither a resting value nor a move to
    // record. This is what sets the case apart from a take that was cut short with samples in it.
    releaseRec();
    tickAt(2.3);
    EXPECT_FALSE(engine.recording());
    EXPECT_TRUE(allEqual(engine.recordCurve(), 0.5f)) << "nothing recorded: the record curve stays";
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Rec, false}})) << "no auto Drop";
}

TEST_F(ControlEngineTest, AutoDropWithEqualBeatCountsTakesEffectInTheFinishingTick)
{
    engine.setAutoMode(AutoMode::AutoDrop);
    engine.setTakeCount(1);
    tickAt(1.9);
    pressRec();
    tickAt(2.1);
    tickEvery(2.3, 3.9, 127);
    // Drops the value the silent loop has sent so far, so that the list checked below belongs to
    // the finishing tick alone.
    controls.clearSent();

    // Both sides have 4 beats, so the wrap at 4.0 s that ends the take is also the output side's
    // wrap. The automatic Drop need not wait and is carried out in this same tick.
    tickAt(4.1);
    EXPECT_TRUE(allEqual(engine.outputCurve(), 1.0f)) << "the new recording is played from this tick";
    EXPECT_EQ(controls.sent(), (std::vector<int>{127}));
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Rec, false}, {Toggle::Drop, false}}))
        << "the Drop toggle is never pressed, only released";
}

TEST_F(ControlEngineTest, AutoSwapWithUnequalBeatCountsPressesSwapAndSwapsAtTheOutputWrap)
{
    engine.setAutoMode(AutoMode::AutoSwap);
    engine.setTakeCount(1);
    // The record side now wraps at 1.5 and 3.0 s and the output side at 2.0 and 4.0 s. The take
    // ends at the tick of 3.1 s, when the output side is still in the middle of its loop.
    engine.setBeatCount(3);
    tickAt(1.4);
    pressRec();
    tickAt(1.6);
    tickEvery(1.8, 2.8, 127);
    tickAt(3.1);
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Swap, true}, {Toggle::Rec, false}}))
        << "the output side has not wrapped: Swap is pressed and waits";
    // Carries out by hand what the two requests asked for, as they were taken and not delivered:
    // Swap goes down and the engine hears of Rec's release.
    controls.press(Toggle::Swap, true);
    engine.recToggled(false);

    tickAt(3.9);
    EXPECT_TRUE(allEqual(engine.outputCurve(), 0.0f));
    tickAt(4.1);
    EXPECT_TRUE(allEqual(engine.outputCurve(), 1.0f));
    // The swap hands over beat counts along with the curves: the silent 4-beat loop moves to the
    // record side and the new 3-beat recording is played.
    EXPECT_TRUE(allEqual(engine.recordCurve(), 0.0f));
    EXPECT_EQ(engine.outputPosition().beatCount, 3u);
    EXPECT_EQ(engine.recordPosition().beatCount, 4u);
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Swap, false}}));
}

// ---- claims -------------------------------------------------------------------------------------

TEST_F(ControlEngineTest, RecClaimsTheBoundInputPathsUntilReleased)
{
    const std::string first = "MIDI/IN/Pads/CH1/CC7";
    const std::string second = "MIDI/IN/Knobs/CH2/CC10";
    // Only two inputs are bound, so the claims must follow the paths that are set.
    controls.setInputPath(0, first);
    controls.setInputPath(1, second);

    pressRec();
    EXPECT_TRUE(midiSystem.isClaimed(first));
    EXPECT_TRUE(midiSystem.isClaimed(second));
    EXPECT_FALSE(midiSystem.isClaimed("")) << "an unbound input claims nothing";

    engine.onInputValue(0.1, 42);
    ASSERT_TRUE(engine.hasPending());
    releaseRec();
    EXPECT_FALSE(midiSystem.isClaimed(first));
    EXPECT_FALSE(midiSystem.isClaimed(second));
    EXPECT_FALSE(engine.hasPending()) << "releasing Rec forgets the pending value";

    // With one path left, the double press below concerns a single claim. If each press claimed
    // anew, the one release would leave a claim behind and the path would stay blocked.
    controls.setInputPath(1, "");
    pressRec();
    pressRec();
    releaseRec();
    EXPECT_FALSE(midiSystem.isClaimed(first)) << "a repeated press claims once, so one release frees it";
}

// ---- output -------------------------------------------------------------------------------------

struct MixCase {
    const char* name;
    // In the order used by the cases: record value, output value, mix mode, then output minimum,
    // output maximum and mix amount, the last three in thousandths.
    ControlEngine::OutputInputs inputs;
    int expected;
};

constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();

TEST(ControlEngineOutput, MixesScalesAndHoldsTheValueToSevenBits)
{
    using M = MixMode;
    auto mode = [](MixMode m) { return static_cast<int>(m); };
    // The mix blends the played value B with the mode's result R, made from record value A and B:
    // at 500 with Prv, 0.5 x 0.5 + 0.5 x 0.7 = 0.6. The range comes next, then the scaling to 127,
    // which cuts off the fraction: 0.6 x 127 = 76.2 gives 76, and 0.5 x 127 = 63.5 gives 63. For
    // the range 200 to 600, 0.2 + 0.5 x 0.4 = 0.4 gives 50.
    const std::vector<MixCase> cases{
        {"played loop alone, full", {0.0f, 1.0f, mode(M::Prv), 0, 1000, 0}, 127},
        {"played loop alone, half", {0.0f, 0.5f, mode(M::Prv), 0, 1000, 0}, 63},
        {"Prv", {0.7f, 0.5f, mode(M::Prv), 0, 1000, 1000}, 88},
        {"InvPrv", {0.7f, 0.5f, mode(M::InvPrv), 0, 1000, 1000}, 38},
        {"Add saturates", {0.7f, 0.5f, mode(M::Add), 0, 1000, 1000}, 127},
        {"Sub below zero gives the minimum", {0.7f, 0.5f, mode(M::Sub), 200, 1000, 1000}, 25},
        {"Sub", {0.2f, 0.5f, mode(M::Sub), 0, 1000, 1000}, 38},
        {"Mul", {0.7f, 0.5f, mode(M::Mul), 0, 1000, 1000}, 44},
        {"InvOut", {0.7f, 0.25f, mode(M::InvOut), 0, 1000, 1000}, 95},
        {"half mix", {0.7f, 0.5f, mode(M::Prv), 0, 1000, 500}, 76},
        {"unknown mode gives A", {0.7f, 0.5f, 9, 0, 1000, 1000}, 88},
        {"output range", {0.0f, 0.5f, mode(M::Prv), 200, 600, 0}, 50},
        {"inverted range sends the minimum", {0.0f, 1.0f, mode(M::Prv), 800, 200, 0}, 101},
        {"curve above 1 is held to 127", {0.0f, 2.0f, mode(M::Prv), 0, 1000, 0}, 127},
        {"negative curve is held to 0", {0.0f, -0.5f, mode(M::Prv), 0, 1000, 0}, 0},
        {"NaN curve sends 0", {0.0f, nanValue, mode(M::Prv), 0, 1000, 0}, 0},
    };
    for (const MixCase& c : cases)
        EXPECT_EQ(ControlEngine::outputValue(c.inputs), c.expected) << c.name;
}

TEST(MixModeTable, HoldsTheChoiceLabelsInOrder)
{
    // setMixMode takes a plain index that is cast from and to MixMode, so table order and
    // enumerator values must agree. Reordering one without the other would make a label select
    // another mode.
    const std::vector<std::string> labels{"Prv", "InvPrv", "Add", "Sub", "Mul", "InvOut"};
    ASSERT_EQ(mixModes.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(mixModes[i].label, labels[i]);
        EXPECT_EQ(static_cast<std::size_t>(mixModes[i].mode), i) << "the selection index is the mode";
    }
}

TEST_F(ControlEngineTest, SubWithFullMixReadsBothCurvesAtTheirPositions)
{
    // Brings 0.5 to the output side first; the next setRecordSide then changes the record side
    // alone, which leaves two different curves to subtract.
    setRecordSide(0.5f);
    dropAt(2.1);
    setRecordSide(0.7f);
    engine.setMixMode(static_cast<int>(MixMode::Sub));
    controls.setSlider(Slider::Mix, 1000);
    controls.setSlider(Slider::OutputMin, 200);
    controls.clearSent();
    tickAt(2.3);
    EXPECT_EQ(controls.sent(), (std::vector<int>{25})) << "R = max(0.5 - 0.7, 0) = 0: the minimum, 0.2 x 127";

    // 0.7 + 0.5 = 1.2 is held to 1, so the raised minimum of 0.2 no longer shows in the result.
    engine.setMixMode(static_cast<int>(MixMode::Add));
    tickAt(2.5);
    EXPECT_EQ(controls.sent().back(), 127);
}

TEST_F(ControlEngineTest, ALoadedCurveOutsideZeroToOneSendsAValidDataByte)
{
    setRecordSide(2.0f);
    dropAt(2.1);
    EXPECT_EQ(controls.sent().back(), 127);
    // NaN fails every ordered comparison and has no defined conversion to int, so it needs
    // handling of its own to end up as a valid data byte.
    setRecordSide(nanValue);
    dropAt(4.1);
    EXPECT_EQ(controls.sent().back(), 0);
}

TEST_F(ControlEngineTest, ClearSilencesThePlayedLoopAtTheNextWrapOnly)
{
    setRecordSide(0.5f);
    dropAt(2.1);
    controls.press(Toggle::Clear, true);
    controls.clearSent();
    // Halfway between wraps. The played value is still 63, and an unchanged value is not sent
    // again, so the list stays empty.
    tickAt(2.5);
    EXPECT_TRUE(controls.sent().empty()) << "Clear waits for the wrap: the played value goes on unchanged";

    // With the minimum at 0 a silenced loop would send 0. Raising it shows that silence means
    // curve value 0 mapped through the output range: 0.2 x 127 = 25.4, sent as 25.
    controls.setSlider(Slider::OutputMin, 200);
    tickAt(4.1);
    EXPECT_TRUE(allEqual(engine.outputCurve(), 0.0f));
    EXPECT_TRUE(allEqual(engine.recordCurve(), 0.5f)) << "the record side is untouched";
    EXPECT_EQ(controls.sent().back(), 25) << "a silent loop sends the minimum";
    EXPECT_EQ(controls.takeRequests(), (std::vector<Request>{{Toggle::Clear, false}}));
}

TEST_F(ControlEngineTest, SwapTwiceRestoresCurvesAndBeatCounts)
{
    setRecordSide(0.5f);
    dropAt(2.1);
    setRecordSide(0.7f);
    engine.setBeatCount(3);
    // Copies, because the swaps below change the engine's curves.
    const std::vector<float> recordBefore = engine.recordCurve();
    const std::vector<float> outputBefore = engine.outputCurve();

    controls.press(Toggle::Swap, true);
    // The wrap at 4.0 s is still that of the 4-beat output side. After it the output side runs on
    // 3 beats, so its next wraps are at 4.5 s and 6.0 s.
    tickAt(4.1);
    controls.deliverPosted(engine);
    EXPECT_EQ(engine.recordCurve(), outputBefore);
    EXPECT_EQ(engine.outputCurve(), recordBefore);
    EXPECT_EQ(engine.outputPosition().beatCount, 3u);
    EXPECT_EQ(engine.recordPosition().beatCount, 4u);

    controls.press(Toggle::Swap, true);
    tickAt(4.3);
    EXPECT_TRUE(controls.isPressed(Toggle::Swap)) << "the 3-beat output side wraps at 4.5 s";
    tickAt(4.6);
    controls.deliverPosted(engine);
    EXPECT_EQ(engine.recordCurve(), recordBefore);
    EXPECT_EQ(engine.outputCurve(), outputBefore);
    EXPECT_EQ(engine.recordPosition().beatCount, 3u);
    EXPECT_EQ(engine.outputPosition().beatCount, 4u);
    EXPECT_FALSE(controls.isPressed(Toggle::Swap));
}

TEST_F(ControlEngineTest, MuteSendsNothingButSwapDropAndClearStillHappenInThatOrder)
{
    setRecordSide(0.5f);
    dropAt(2.1);
    setRecordSide(0.7f);
    controls.press(Toggle::Mute, true);
    controls.clearSent();
    // All three wait for the same wrap. Starting from record 0.7 and output 0.5, Swap gives (0.5,
    // 0.7), Drop (0.5, 0.5) and Clear (0.5, 0). None of the other five orders ends in (0.5, 0), so
    // the two curves prove the order as well as the requests do.
    for (Toggle t : {Toggle::Swap, Toggle::Drop, Toggle::Clear})
        controls.press(t, true);

    tickAt(3.9);
    tickAt(4.1);
    EXPECT_TRUE(controls.sent().empty()) << "muted";
    EXPECT_TRUE(engine.outputPosition().wrapped);
    EXPECT_EQ(controls.takeRequests(),
              (std::vector<Request>{{Toggle::Swap, false}, {Toggle::Drop, false}, {Toggle::Clear, false}}));
    EXPECT_TRUE(allEqual(engine.recordCurve(), 0.5f)) << "Swap brought the played loop to the record side";
    EXPECT_TRUE(allEqual(engine.outputCurve(), 0.0f)) << "Drop copied it back, then Clear silenced it";
}

// ---- undo and redo ------------------------------------------------------------------------------

class ControlEngineUndoTest : public ControlEngineTest {
  protected:
    // loadLoop: a loaded loop of a constant value, as a drop of a library loop does.
    void loadLoop(float value)
    {
        // Same loading as setRecordSide, but finished with loadedLoop, which makes the load a
        // change that can be undone.
        engine.buffer().clear();
        engine.buffer().take(0).load({{0.5, value}});
        engine.loadedLoop();
    }
    // atWrap: the tick just before the 4-beat output side's wrap at time and the one just after;
    // returns the requests delivered.
    std::vector<Request> atWrap(double time)
    {
        // The wrap must lie within 0.1 s on both sides, so time has to be a multiple of the output
        // side's loop length, 2 s for 4 beats. Delivering afterwards applies the toggle releases,
        // which leaves the controls ready for the next press.
        tickAt(time - 0.1);
        tickAt(time + 0.1);
        return controls.deliverPosted(engine);
    }
    void press(Toggle toggle, double wrap)
    {
        controls.press(toggle, true);
        atWrap(wrap);
    }
    // The pairs in the tests below are written in this order, record side first.
    struct Sides {
        float record;
        float output;
    };
    // expectSides: both curves constant at the given values.
    void expectSides(Sides sides, const std::string& when)
    {
        EXPECT_TRUE(allEqual(engine.recordCurve(), sides.record))
            << when << ": the record side should be " << sides.record << ", is " << engine.recordCurve()[0];
        EXPECT_TRUE(allEqual(engine.outputCurve(), sides.output))
            << when << ": the output side should be " << sides.output << ", is " << engine.outputCurve()[0];
    }
};

// Every kind of change, then undo back to the start and redo forward to the end, one state at each
// wrap of the played loop.
TEST_F(ControlEngineUndoTest, UndoAndRedoWalkBackAndForthAcrossEveryKindOfChange)
{
    engine.setTakeCount(1);
    loadLoop(0.25f);           // (0.25, 0)
    press(Toggle::Drop, 2.0);  // (0.25, 0.25)
    loadLoop(0.75f);           // (0.75, 0.25)
    press(Toggle::Swap, 4.0);  // (0.25, 0.75)
    press(Toggle::Clear, 6.0); // (0.25, 0)
    tickAt(7.9);
    pressRec();
    tickAt(8.1);
    tickEvery(8.3, 9.9, 127);
    tickAt(10.1); // a finished recording: (1, 0)
    controls.deliverPosted(engine);
    expectSides({1.0f, 0.0f}, "after the recording");
    ASSERT_TRUE(engine.canUndo());
    EXPECT_FALSE(engine.canRedo());

    // The state before the first load and the one after each of the six changes, oldest first.
    // Neighbours differ, so an undo that did nothing or went two steps would be noticed.
    const std::vector<Sides> states{{0.0f, 0.0f},   {0.25f, 0.0f}, {0.25f, 0.25f}, {0.75f, 0.25f},
                                    {0.25f, 0.75f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
    double wrap = 12.0;
    // Asked for before the loop, to show that the tick at 10.5 s, between two wraps, changes
    // nothing.
    engine.requestUndo();
    tickAt(10.5);
    expectSides({1.0f, 0.0f}, "an undo before the wrap");
    // Counts i from 5 down to 0, one state per 2 s wrap from 12 s on. The test in the condition
    // comes before the decrement, so the unsigned i is not used after it has run below 0.
    for (std::size_t i = states.size() - 1; i-- > 0; wrap += 2.0) {
        // False only for i = 5, whose undo was already requested above; asking again would ask for
        // one step too many.
        if (i + 2 < states.size())
            engine.requestUndo();
        atWrap(wrap);
        expectSides(states[i], "undo to state " + std::to_string(i));
    }
    EXPECT_FALSE(engine.canUndo());
    // A request with nothing to undo must leave the state alone and must not disturb the redo
    // steps that follow.
    engine.requestUndo();
    atWrap(wrap);
    wrap += 2.0;
    expectSides(states[0], "an undo with nothing left");

    for (std::size_t i = 1; i < states.size(); ++i, wrap += 2.0) {
        engine.requestRedo();
        atWrap(wrap);
        expectSides(states[i], "redo to state " + std::to_string(i));
    }
    EXPECT_FALSE(engine.canRedo());
}

TEST_F(ControlEngineUndoTest, KeepsAtLeastEightStatesAndForgetsRedoOnANewChange)
{
    // Sixteenths are exact in binary, so allEqual can compare them without a tolerance.
    for (int k = 1; k <= 12; ++k)
        loadLoop(static_cast<float>(k) / 16.0f);
    double wrap = 2.0;
    // Ten undos lead from load 12 back to load 2. After that canUndo is false, so load 1 and the
    // silent start are no longer kept.
    for (int k = 11; k >= 2; --k, wrap += 2.0) {
        engine.requestUndo();
        atWrap(wrap);
        expectSides({static_cast<float>(k) / 16.0f, 0.0f}, "undo to load " + std::to_string(k));
    }
    EXPECT_FALSE(engine.canUndo());
    engine.requestUndo();
    atWrap(wrap);
    wrap += 2.0;
    expectSides({2.0f / 16.0f, 0.0f}, "an undo past the oldest state kept");

    // The undo that found nothing must not have cost a redo step: one redo from load 2 gives load
    // 3.
    engine.requestRedo();
    atWrap(wrap);
    expectSides({3.0f / 16.0f, 0.0f}, "redo");
    // Nine further redo steps, up to load 12, would still be open here. They belong to a line of
    // changes that this load replaces.
    loadLoop(0.5f);
    EXPECT_FALSE(engine.canRedo()) << "a new change forgets what could be redone";
}

TEST_F(ControlEngineUndoTest, ClearThenUndoPlaysTheLoopAgainFromTheWrapAndBringsTheBeatCountsBack)
{
    loadLoop(0.5f);
    // Applies to the record side and reaches the output side with the Drop at 2.0 s. From there
    // the output side wraps every 1.5 s, at 3.0, 4.5 and 6.0 s.
    engine.setBeatCount(3);
    press(Toggle::Drop, 2.0);
    EXPECT_EQ(engine.outputPosition().beatCount, 3u);
    controls.clearSent();
    controls.press(Toggle::Clear, true);
    tickAt(2.9);
    tickAt(3.1); // the 3-beat output side wraps at 3 s
    controls.deliverPosted(engine);
    EXPECT_EQ(controls.sent(), (std::vector<int>{0}));

    engine.requestUndo();
    tickAt(4.0);
    EXPECT_EQ(controls.sent(), (std::vector<int>{0})) << "the undo waits for the wrap";
    tickAt(4.44);
    // The message leaves at this tick, ahead of the wrap at 4.5 s, and carries the wrap's time
    // rather than the tick's. The value is 0.5 x 127 = 63.5, cut to 63.
    tickAt(4.48); // hands over up to 4.54
    EXPECT_EQ(controls.sent(), (std::vector<int>{0, 63})) << "the played loop is back from the wrap on";
    ASSERT_EQ(controls.sentAt().size(), 2u);
    EXPECT_NEAR(controls.sentAt()[1].time, 4.5, 1e-6) << "at the wrap's own time";
    expectSides({0.5f, 0.5f}, "undo of the Clear");

    // The second undo takes back the Drop at the wrap at 6.0 s, still counted with 3 beats. The
    // record side's 3 beats were set before the Drop, so they stay.
    engine.requestUndo();
    tickAt(5.9);
    tickAt(6.1);
    expectSides({0.5f, 0.0f}, "undo of the Drop");
    EXPECT_EQ(engine.outputPosition().beatCount, 4u) << "the output side's beat count before the Drop";
    EXPECT_EQ(engine.recordPosition().beatCount, 3u);
}

// ---- real-time rules ----------------------------------------------------------------------------

TEST_F(ControlEngineTest, TicksAllocateNothingOnceTheTakesHaveGrown)
{
    // Every kind of tick: playing, arming, starting with a pending value, recording, finishing
    // (render), auto Drop, Swap, Drop, Clear, undo and redo. The first round lets the takes grow; a take keeps
    // its capacity when cleared, so the second round must not allocate at all.
    engine.setAutoMode(AutoMode::AutoDrop);
    engine.setTakeCount(1);
    // Output Min moved: the row sends from its first tick, whatever its loops hold.
    controls.setSlider(Slider::OutputMin, 100);
    std::uint64_t allocations = 0;
    auto countedTick = [&](double t) {
        test::AllocationScope scope;
        engine.tick(t, period);
        allocations += scope.count();
    };
    for (int round = 0; round < 2; ++round) {
        allocations = 0;
        const double t0 = round * 8.0;
        for (int i = 0; i < 200; ++i) {
            const double t = t0 + 0.01 + i * 0.04;
            if (i == 5)
                pressRec();
            engine.onInputValue(t, i % 128);
            if (i == 100 || i == 150)
                controls.press(Toggle::Swap, true);
            if (i == 120)
                controls.press(Toggle::Drop, true);
            if (i == 170)
                controls.press(Toggle::Clear, true);
            if (i == 180)
                engine.requestUndo();
            if (i == 190)
                engine.requestRedo();
            engine.prepare(); // as the GUI tick does after every row tick
            countedTick(t);
            controls.deliverPosted(engine);
        }
    }
    EXPECT_EQ(allocations, 0u) << "ticks of the second round allocated";
    EXPECT_FALSE(controls.sent().empty());
}

TEST_F(ControlEngineTest, TickInputAndSettingsOnThreeThreadsStayConsistent)
{
    // The timer thread ticks with synthetic times, the MIDI thread feeds values, and this thread
    // acts as the GUI: it delivers toggle requests, presses Rec, changes every setting and reads
    // what the displays show. Run under the thread sanitizer this checks the row's sharing.
    std::atomic<int> guiRounds{0};
    std::atomic<bool> done{false};
    std::thread timer([&] {
        // Runs on until this thread has done 300 rounds, so a slow scheduler cannot let the ticks
        // end before the settings were changed often enough.
        for (int i = 0; i < 2000 || guiRounds < 300; ++i) {
            // The period alternates every 250 ticks, so tempo changes happen while recordings run.
            // Even 4 beats at 0.25 s and two takes need only 2 s, or 50 ticks, which leaves time
            // for many recordings.
            engine.tick(i * 0.04, i % 500 < 250 ? 0.25 : 0.1);
            std::this_thread::yield();
        }
        done = true;
    });
    std::thread midi([&] {
        int value = 0;
        while (!done) {
            engine.onInputValue(0.0, value++ % 128);
            std::this_thread::yield();
        }
    });

    ControlEngine::Snapshot snapshot;
    int finished = 0;
    for (int round = 0; !done; ++round) {
        // This loop never calls releaseRec, so a delivered Rec release comes from the engine
        // ending a recording. Delivery also lifts the toggle, which lets the next lines press Rec
        // again.
        for (const Request& request : controls.deliverPosted(engine))
            finished += request.toggle == Toggle::Rec && !request.on;
        if (!controls.isPressed(Toggle::Rec))
            pressRec();
        engine.setBeatCount(1 + round % 4);
        engine.setTakeCount(1 + round % 2);
        engine.setMixMode(round % 6);
        engine.setAutoMode(autoModes[static_cast<std::size_t>(round % 3)].mode);
        // Rounds 0, 50 and 100 give 0, 2 and 1, so the three settings all come up within 150
        // rounds.
        if (round % 50 == 0)
            engine.setInterpolation(round % 3);
        engine.readSnapshot(snapshot);
        ASSERT_EQ(snapshot.recordCurve.size(), ControlEngine::curveSize);
        guiRounds = round;
        std::this_thread::yield();
    }
    timer.join();
    midi.join();

    // Read after both joins, so nothing is appended to the list while it is checked.
    const std::vector<int> sent = controls.sent();
    EXPECT_FALSE(sent.empty());
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](int v) { return v >= 0 && v <= 127; }));
    EXPECT_GT(finished, 0) << "no recording finished while values streamed in";
}

} // namespace
} // namespace rondel
