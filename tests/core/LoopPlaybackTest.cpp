// A row plays its loop back at the values' own times: each tick hands the output binding every
// change of the 7-bit value within its look-ahead, and the in-process service records the time
// each message is meant to leave. These tests read those intended times back and compare them
// with the times the loop positions stand for, to well under a microsecond.

#include "FakeRowControls.h"
#include "MidiTestSystem.h"

#include "loop/AutoMode.h"
#include "loop/ControlEngine.h"
#include "loop/MixMode.h"
#include "midi/ControllerBinding.h"
#include "midi/MidiShortMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using Toggle = RowControls::Toggle;
using Slider = RowControls::Slider;

// 120 beats per minute and 4 beats: one loop lasts 2 s.
constexpr double period = 0.5;
constexpr double loopSeconds = 2.0;
constexpr double tickSeconds = 0.04;
// Intended times are whole nanoseconds, and a change along a line is found from float values:
// a time agrees with its position to this.
constexpr double exact = 1e-7;

// The row's output goes through a real output binding onto the in-process service.
using test::BoundRowControls;

// Row: an engine whose output goes through its own binding to controller 20 of "Synth".
struct Row {
    explicit Row(test::MidiTestSystem& midi)
        : binding(midi.system(), ControllerListener{})
        , controls(binding, midi.timeBase())
        , engine(controls, midi.system())
    {
        EXPECT_TRUE(binding.bind("MIDI/OUT/Synth/CH1/CC20"));
    }
    // dropAtTwo: takes as the record side, dropped onto the output side at the wrap at 2 s.
    void dropAtTwo(const std::vector<DataSample>& take, int mode = 0)
    {
        engine.buffer().take(0).load(take);
        engine.setInterpolationMode(mode);
        engine.renderRecordCurve();
        controls.press(Toggle::Drop, true);
        engine.tick(1.9, period);
        engine.tick(1.94, period);
        engine.tick(1.98, period);
        controls.deliverPosted(engine);
    }
    // tickFrom: n ticks 40 ms apart from first.
    void tickFrom(double first, int n, double p = period)
    {
        for (int i = 0; i < n; ++i) {
            engine.tick(first + i * 0.04, p);
            controls.deliverPosted(engine);
        }
    }

    ControllerBinding binding;
    BoundRowControls controls;
    ControlEngine engine;
};

struct Played {
    int value;
    double time;
    bool operator==(const Played&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Played& p)
{
    return out << p.value << " at " << p.time;
}

// level: the 7-bit value a loop value gives with the full output range and no mix.
int level(float v)
{
    return ControlEngine::outputValue({0.0f, v, 0, 0, 1000, 0});
}

class LoopPlaybackTest : public testing::Test {
  protected:
    // load: the record side becomes these complete takes, read in mode.
    void load(const std::vector<std::vector<DataSample>>& takes, int mode = 0)
    {
        engine.buffer().clear();
        for (std::size_t i = 0; i < takes.size(); ++i)
            engine.buffer().take(static_cast<unsigned>(i)).load(takes[i]);
        engine.setInterpolationMode(mode);
        engine.renderRecordCurve();
        engine.prepare();
    }
    // run: ticks every 40 ms from first while before last, as the row timer does, delivering
    // the toggle requests after each tick.
    void run(double first, double last, double p = period)
    {
        for (int n = 0; first + n * tickSeconds < last - 1e-12; ++n) {
            engine.tick(first + n * tickSeconds, p);
            controls.deliverPosted(engine);
        }
    }
    // playLoaded: loads takes, drops them onto the output side at the wrap at 2 s and plays on.
    void playLoaded(const std::vector<std::vector<DataSample>>& takes, int mode, double until)
    {
        load(takes, mode);
        controls.press(Toggle::Drop, true);
        run(1.5, until);
    }
    // played: what the service was handed with intended times in [from, to), in order.
    std::vector<Played> played(double from = -1e9, double to = 1e9)
    {
        std::vector<Played> result;
        for (const auto& sent : midi.service().sent(0)) {
            const double time = midi.timeBase().secondsAt(sent.intended);
            if (time >= from - 1e-9 && time < to - 1e-9)
                result.push_back({static_cast<int>((sent.word >> 16) & 0x7F), time});
        }
        return result;
    }
    // expectSame: the same values at the same times, to the nanosecond.
    static void expectSame(const std::vector<Played>& actual, const std::vector<Played>& expected,
                           const std::string& what)
    {
        ASSERT_EQ(actual.size(), expected.size()) << what << ": " << testing::PrintToString(actual);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].value, expected[i].value) << what << ", change " << i;
            EXPECT_NEAR(actual[i].time, expected[i].time, exact) << what << ", change " << i;
        }
    }
    // expectClean: times in order, no value twice in a row, at least the spacing apart.
    void expectClean(const std::string& what)
    {
        const std::vector<Played> all = played();
        for (std::size_t i = 1; i < all.size(); ++i) {
            EXPECT_NE(all[i].value, all[i - 1].value) << what << ": value repeated at " << all[i].time;
            EXPECT_GE(all[i].time - all[i - 1].time, ControlEngine::MinSpacing - 1e-9)
                << what << ": out of order or too close at " << all[i].time;
        }
    }

    test::MidiTestSystem midi{{"Knob"}, {"Synth"}};
    Row row{midi};
    BoundRowControls& controls = row.controls;
    ControlEngine& engine = row.engine;
};

// ---- the loop's own data ------------------------------------------------------------------------

TEST_F(LoopPlaybackTest, OneTakeIsPlayedAtEachSamplesOwnTimeOnEveryPass)
{
    // Positions that fall between any 40 ms grid.
    const std::vector<DataSample> take{
        {0.0, 10 / 127.0f}, {0.1234567, 50 / 127.0f}, {0.5003, 100 / 127.0f}, {0.7777777, 20 / 127.0f}};
    playLoaded({take}, 0, 8.0);
    std::vector<Played> expected;
    for (double pass : {4.0, 6.0}) {
        for (const DataSample& s : take)
            expected.push_back({level(s.v), pass + s.t * loopSeconds});
    }
    expectSame(played(4.0, 8.0), expected, "passes 2 and 3");
    expectClean("one take");
}

// A loop start whose time, computed from the beat's origin, divides back into the pass before it
// (the origin of a followed clock has any value): the loop plays from its start there, not its
// whole pass at once at the start. Origins where 0.22 + 3 x 2.8 rounds so, at 0.7 s a beat.
TEST_F(LoopPlaybackTest, ALoopStartThatRoundsIntoThePassBeforeStillStartsThePass)
{
    constexpr double p = 0.7;
    constexpr double length = 4 * p;
    for (const double origin : {0.22, 0.047, 0.951}) {
        SCOPED_TRACE("origin " + std::to_string(origin));
        const double start = origin + 3.0 * length;
        ASSERT_LT(origin + std::floor((start - origin) / length) * length, start - length / 2)
            << "not a start that divides back into the pass before";
        midi.service().clearSent(0);
        load({{{0.25, 1.0f}, {0.75, 0.0f}}});
        controls.press(Toggle::Drop, true);
        for (double t = start - 2.0 * length; t < start + length - 1e-9; t += tickSeconds) {
            engine.tick(t, p, origin);
            controls.deliverPosted(engine);
        }
        expectSame(played(start - length, start + length),
                   {{127, start - 0.75 * length},
                    {0, start - 0.25 * length},
                    {127, start + 0.25 * length},
                    {0, start + 0.75 * length}},
                   "the passes before and from the start");
        expectClean("around the start");
    }
}

TEST_F(LoopPlaybackTest, AveragedTakesChangeWhereAnyTakeHasASample)
{
    // Step mode: take 0 is 0 then 1 from 0.25; take 1 is 0.5 from 0.1 and 0 from 0.6 (and 0 before
    // its first sample, its last value held over the wrap).
    playLoaded({{{0.0, 0.0f}, {0.25, 1.0f}}, {{0.1, 0.5f}, {0.6, 0.0f}}}, 0, 6.0);
    expectSame(played(4.0, 6.0), {{level(0.0f), 4.0}, {level(0.25f), 4.2}, {level(0.75f), 4.5}, {level(0.5f), 5.2}},
               "the average of two takes");
}

struct ModeCase {
    const char* name;
    int mode;
    // expected: the changes of one pass starting at time zero.
    std::vector<Played> (*expected)();
};

// A take rising from 0 at position 0 to 1 at 0.5 and falling back: 1 s up, 1 s down.
const std::vector<DataSample> triangle{{0.0, 0.0f}, {0.5, 1.0f}};

std::vector<Played> rampUp(std::vector<Played> changes)
{
    // Each 7-bit step k is reached when the line reaches k / 127: at k / 127 s.
    for (int k = 1; k <= 127; ++k)
        changes.push_back({k, k / 127.0});
    return changes;
}

std::vector<Played> rampDown(std::vector<Played> changes)
{
    // Falling from 127: the value k - 1 begins just below k / 127, at 1 + (1 - k / 127) s; the
    // first step comes right after the peak, so it waits for the spacing.
    for (int k = 127; k >= 1; --k)
        changes.push_back({k - 1, 1.0 + (k == 127 ? ControlEngine::MinSpacing : 1.0 - k / 127.0)});
    return changes;
}

const std::vector<ModeCase> modeCases{
    {"None: held values", 0,
     [] {
         return std::vector<Played>{{0, 0.0}, {127, 1.0}};
     }},
    {"Linear: every step on the way up and down", 1, [] { return rampDown(rampUp({})); }},
    {"Linear (Lower): held on the way up, ramped down", 2,
     [] {
         return rampDown({{0, 0.0}, {127, 1.0}});
     }},
};

TEST_F(LoopPlaybackTest, EachInterpolationModeSendsEverySevenBitChangeAtItsTime)
{
    for (const ModeCase& c : modeCases) {
        SCOPED_TRACE(c.name);
        midi.service().clearSent(0);
        Row mode{midi};
        mode.dropAtTwo(triangle, c.mode);
        mode.tickFrom(2.02, 110);
        std::vector<Played> expected;
        for (Played p : c.expected()) {
            p.time += 4.0;
            expected.push_back(p);
        }
        // The pass from 4 s; its first value is not sent again when the pass before ended on it.
        std::vector<Played> actual = played(4.0, 6.0);
        if (expected.front().time == 4.0 && (actual.empty() || actual.front().time > 4.0 + exact))
            expected.erase(expected.begin());
        expectSame(actual, expected, c.name);
        expectClean(c.name);
    }
}

// ---- the mix against the record side -------------------------------------------------------------

TEST_F(LoopPlaybackTest, EachMixModeFollowsTheRecordSideAtItsOwnPositions)
{
    // Played loop: 0.5 throughout. Record side, 3 beats (1.5 s): 0.2 from 0, 0.7 from 0.3 (0.45 s).
    // With the full mix every change of the record side is a change of the output, at its time.
    for (std::size_t m = 0; m < mixModes.size(); ++m) {
        SCOPED_TRACE(mixModes[m].label);
        midi.service().clearSent(0);
        Row mix{midi};
        mix.dropAtTwo({{0.5, 0.5f}});
        mix.engine.buffer().take(0).load({{0.0, 0.2f}, {0.3, 0.7f}});
        mix.engine.renderRecordCurve();
        mix.engine.setBeatCount(3);
        mix.engine.setMixMode(static_cast<int>(m));
        mix.controls.setSlider(Slider::Mix, 1000);
        mix.tickFrom(2.02, 150);

        auto value = [&](float a) { return ControlEngine::outputValue({a, 0.5f, static_cast<int>(m), 0, 1000, 1000}); };
        std::vector<Played> expected;
        for (double start : {3.0, 4.5, 6.0}) {
            for (const Played& p : {Played{value(0.2f), start}, Played{value(0.7f), start + 0.45}}) {
                if (expected.empty() || expected.back().value != p.value)
                    expected.push_back(p);
            }
        }
        // A mode that ignores the record side holds one value from before 3 s.
        if (expected.size() == 1)
            expected.clear();
        expectSame(played(3.0, 7.0), expected, mixModes[m].label);
    }
}

TEST_F(LoopPlaybackTest, SliderChangesApplyFromTheNextWindow)
{
    playLoaded({{{0.0, 1.0f}, {0.5, 0.0f}}}, 0, 4.5);
    controls.setSlider(Slider::OutputMax, 500);
    run(4.5, 8.0);
    // The tick at 4.46 handed the window up to 4.52: from there the value is scaled.
    expectSame(played(4.0, 8.0), {{127, 4.0}, {63, 4.52}, {0, 5.0}, {63, 6.0}, {0, 7.0}}, "half the range from 4.52 s");
}

// ---- Drop, Swap, Clear and Mute -----------------------------------------------------------------

struct BoundaryCase {
    const char* name;
    Toggle toggle;
    int after; // the value from the wrap at 6 s on
};

TEST_F(LoopPlaybackTest, DropSwapAndClearTakeEffectExactlyAtTheWrap)
{
    const std::vector<BoundaryCase> cases{
        {"Drop brings the record side", Toggle::Drop, 127},
        {"Swap brings the record side", Toggle::Swap, 127},
        {"Clear silences", Toggle::Clear, 0},
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        midi.service().clearSent(0);
        Row boundary{midi};
        boundary.dropAtTwo({{0.0, 0.5f}, {0.9, 0.25f}});
        boundary.engine.buffer().take(0).load({{0.3, 1.0f}});
        boundary.engine.renderRecordCurve();
        boundary.tickFrom(2.02, 60);
        boundary.controls.press(c.toggle, true);
        boundary.tickFrom(4.42, 80);
        EXPECT_FALSE(boundary.controls.isPressed(c.toggle)) << "released once carried out";
        // The played loop: 63 from each pass start, 31 from 0.9 (1.8 s); from 6 s the new one.
        const std::vector<Played> expected{{63, 4.0}, {31, 5.8}, {c.after, 6.0}};
        expectSame(played(4.0, 7.9), expected, c.name);
    }
}

TEST_F(LoopPlaybackTest, ADropPressedWithinTheLookAheadOfTheWrapWaitsForTheNextOne)
{
    load({{{0.0, 0.5f}}});
    controls.press(Toggle::Drop, true);
    run(1.5, 2.5);
    load({{{0.0, 1.0f}}});
    run(2.5, 5.99); // the tick at 5.98 hands the schedule up to 6.04: the wrap at 6 s is decided
    controls.press(Toggle::Drop, true);
    run(6.02, 9.0);
    expectSame(played(3.0, 9.0), {{127, 8.0}}, "the Drop at 8 s, not 6 s");
}

TEST_F(LoopPlaybackTest, MuteStopsEverythingAfterTheWindowAlreadyHandedOver)
{
    std::vector<DataSample> dense;
    for (int i = 0; i < 100; ++i)
        dense.push_back({i / 100.0, static_cast<float>(i % 2)});
    playLoaded({dense}, 0, 4.5);
    controls.press(Toggle::Mute, true);
    run(4.5, 6.0);
    // The tick at 4.46 handed everything up to 4.52, which still goes out; nothing after it.
    EXPECT_FALSE(played(4.46, 4.52).empty());
    EXPECT_TRUE(played(4.52 + exact, 6.1).empty()) << "sent after Mute took effect";

    controls.press(Toggle::Mute, false);
    run(6.0, 7.0);
    EXPECT_FALSE(played(6.0, 7.0).empty()) << "released, the row plays on";
    expectClean("mute");
}

// ---- tempo and time base ------------------------------------------------------------------------

TEST_F(LoopPlaybackTest, ATempoChangeReschedulesWhatWasNotYetHandedOver)
{
    playLoaded({{{0.25, 1.0f}, {0.75, 0.0f}}}, 0, 5.0);
    // At 100 beats per minute the loop lasts 2.4 s; its grid counts from time zero as always, so
    // the pass holding 5 s began at 4.8 s.
    run(5.0, 9.0, 0.6);
    // Handed at the old tempo up to 5.04 s; there the new tempo puts the loop at 0.1, where it is 0.
    expectSame(played(4.0, 9.0), {{127, 4.5}, {0, 5.04}, {127, 5.4}, {0, 6.6}, {127, 7.8}},
               "the old tempo to 5.04 s, then the new");
    expectClean("tempo change");
}

// A beat held (a clock input stopped) and released 1.5 s later (Continue): the line goes on from
// the beat it held, so the grid lies 1.5 s later; the loop plays on from there, nothing of it
// played again in a burst at the release.
TEST_F(LoopPlaybackTest, ABeatHeldAndReleasedGoesOnWithoutPlayingTheHeldBeatsAgain)
{
    playLoaded({{{0.25, 1.0f}, {0.75, 0.0f}}}, 0, 5.0);
    midi.service().clearSent(0);
    for (int i = 0; i < 25; ++i) {
        engine.tick(5.0, 0.6, 0.0); // held: the rows' time stands where the beat holds
        controls.deliverPosted(engine);
    }
    for (double t = 6.5; t < 10.0 - 1e-12; t += 0.04) {
        engine.tick(t, 0.6, 1.5);
        controls.deliverPosted(engine);
    }
    // The loop's passes begin at 1.5 + 2.4 k s: 127 a quarter in, 0 at three quarters.
    // (0 at 5.04: the hold's own look-ahead, before it held.)
    expectSame(played(), {{0, 5.04}, {127, 6.9}, {0, 8.1}, {127, 9.3}}, "after the release");
}

// A beat moved back while held (a Song Position Pointer, then Continue): the loop plays on from
// its new place at the release, with nothing of the beats between played late in a burst.
TEST_F(LoopPlaybackTest, ABeatMovedBackGoesOnFromItsNewPlaceWithoutABurst)
{
    playLoaded({{{0.25, 1.0f}, {0.75, 0.0f}}}, 0, 5.0);
    midi.service().clearSent(0);
    for (int i = 0; i < 25; ++i) {
        engine.tick(5.0, 0.6, 0.0); // held at beat 8.33
        controls.deliverPosted(engine);
    }
    // Released at 6.5 s on beat 2 (a pointer to beat 2): the grid's origin lies at 5.3 s.
    for (double t = 6.5; t < 9.0 - 1e-12; t += 0.04) {
        engine.tick(t, 0.6, 5.3);
        controls.deliverPosted(engine);
    }
    // (0 at 5.04: the hold's own look-ahead.) At the release, beat 2 lies half-way into the pass
    // that began at 5.3 s: its value there, 127, at the release's tick; then 0 at three quarters.
    expectSame(played(), {{0, 5.04}, {127, 6.5}, {0, 7.1}, {127, 8.3}}, "after the release");
}

TEST_F(LoopPlaybackTest, ARestartOfTheTimeBaseStartsTheScheduleAfresh)
{
    playLoaded({{{0.25, 1.0f}, {0.75, 0.0f}}}, 0, 5.0);
    midi.service().clearSent(0);
    // Time zero moves to now: the ticks count from 0 again; the old schedule lies ahead of them.
    run(0.02, 2.5);
    expectSame(played(0.0, 2.5), {{0, 0.02}, {127, 0.5}, {0, 1.5}}, "the new grid from time zero");
    EXPECT_EQ(engine.skippedCount(), 0u) << "a schedule ahead of the ticks leaves nothing out";
}

// ---- late ticks ---------------------------------------------------------------------------------

// regularTicks: tick times 40 ms apart from first while before last.
std::vector<double> regularTicks(double first, double last)
{
    std::vector<double> ticks;
    for (int n = 0; first + n * tickSeconds < last - 1e-12; ++n)
        ticks.push_back(first + n * tickSeconds);
    return ticks;
}

// joined: stretches of tick times one after the other.
std::vector<double> joined(std::initializer_list<std::vector<double>> stretches)
{
    std::vector<double> ticks;
    for (const std::vector<double>& stretch : stretches)
        ticks.insert(ticks.end(), stretch.begin(), stretch.end());
    return ticks;
}

// A take whose values fall at 0, 40 ms, 100 ms, 1 s and 1.95 s of each 2 s pass: the start and
// the end of a pass lie in the windows the late ticks below should have filled.
const std::vector<DataSample> sparse{
    {0.0, 10 / 127.0f}, {0.02, 50 / 127.0f}, {0.05, 100 / 127.0f}, {0.5, 20 / 127.0f}, {0.975, 60 / 127.0f}};

// A value every 10 ms, alternating: three seconds of it are more than one tick hands over.
std::vector<DataSample> alternating()
{
    std::vector<DataSample> take;
    for (int i = 0; i < 200; ++i)
        take.push_back({i / 200.0, static_cast<float>(i % 2)});
    return take;
}

struct LateCase {
    const char* name;
    std::vector<DataSample> take;
    std::vector<double> ticks; // from 1.5 s, with the Drop at 2 s
};

TEST_F(LoopPlaybackTest, ALateTickHandsOverEveryValueDueSinceAtItsOwnTime)
{
    const std::vector<LateCase> cases{
        // The tick at 3.86 s hands over up to 3.92 s; the next comes 150 ms after that.
        {"a tick 150 ms after the window it should have filled", sparse,
         joined({regularTicks(1.5, 3.9), {4.07}, regularTicks(4.11, 8.0)})},
        // The tick at 3.82 s hands over up to 3.88 s; the next, at 4.2 s, comes after the wrap.
        {"a late tick across the wrap", sparse, joined({regularTicks(1.5, 3.85), {4.2}, regularTicks(4.24, 8.0)})},
        {"ticks 200 ms apart, each 140 ms late", sparse,
         joined({regularTicks(1.5, 3.0), {3.0, 3.2, 3.4, 3.6, 3.8, 4.0, 4.2, 4.4}, regularTicks(4.6, 8.0)})},
        // Three seconds late: 300 values due, more than one tick hands over; the next takes the rest.
        {"a late tick with more values due than one tick hands over", alternating(),
         joined({regularTicks(1.5, 3.0), regularTicks(6.0, 8.0)})},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        midi.service().clearSent(0);
        Row late{midi};
        late.engine.buffer().take(0).load(c.take);
        late.engine.renderRecordCurve();
        late.engine.prepare();
        late.controls.press(Toggle::Drop, true);
        for (double t : c.ticks) {
            late.engine.tick(t, period);
            late.controls.deliverPosted(late.engine);
        }
        // Every value of the passes from 2 s, 4 s and 6 s; the row sent nothing before the Drop.
        std::vector<Played> expected;
        for (double pass : {2.0, 4.0, 6.0}) {
            for (const DataSample& s : c.take) {
                if (expected.empty() || level(s.v) != expected.back().value)
                    expected.push_back({level(s.v), pass + s.t * loopSeconds});
            }
        }
        expectSame(played(2.0, 8.0), expected, c.name);
        expectClean(c.name);
        EXPECT_EQ(late.engine.skippedCount(), 0u) << "nothing was left out";
    }
}

TEST_F(LoopPlaybackTest, ATickMoreThanTwoLoopsLateStartsAfreshAndCountsTheSkip)
{
    playLoaded({sparse}, 0, 3.0); // handed over up to 3.04 s
    run(7.97, 10.0);              // 4.93 s later: more than two passes of 2 s
    EXPECT_EQ(engine.skippedCount(), 1u) << "the stretch left out is not counted";
    EXPECT_TRUE(played(3.04 + exact, 7.97).empty()) << "values of the stretch left out were sent";
    // From 7.97 s: the value in effect there (the last sample of the pass), then the next pass.
    std::vector<Played> expected{{level(sparse[4].v), 7.97}};
    for (const DataSample& s : sparse)
        expected.push_back({level(s.v), 8.0 + s.t * loopSeconds});
    expectSame(played(7.97, 10.0), expected, "afresh from 7.97 s");
}

// ---- a row with nothing to play -----------------------------------------------------------------

struct WakeCase {
    const char* name;
    // wake: what gives the row something to play, after the tick at 2.98 s (null: nothing).
    void (*wake)(Row& row);
    Played first; // the first value the row sends, and when
};

TEST_F(LoopPlaybackTest, ARowSendsNothingUntilALoopIsPlayedOrASliderMoved)
{
    const std::vector<WakeCase> cases{
        // The tick at 2.98 s handed over up to 3.04 s; the next takes the sliders from there.
        {"Output Min moved", [](Row& row) { row.controls.setSlider(Slider::OutputMin, 250); }, {31, 3.04}},
        {"Mix moved onto the record side",
         [](Row& row) {
             row.engine.setMixMode(static_cast<int>(MixMode::Prv));
             row.controls.setSlider(Slider::Mix, 1000);
         },
         {63, 3.04}},
        {"the library loop dropped", [](Row& row) { row.controls.press(Toggle::Drop, true); }, {63, 4.0}},
        {"the library loop swapped in", [](Row& row) { row.controls.press(Toggle::Swap, true); }, {63, 4.0}},
        {"nothing: to the end", nullptr, {-1, 0.0}},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        midi.service().clearSent(0);
        Row fresh{midi};
        fresh.tickFrom(0.02, 25); // to 0.98 s: a row as it starts
        // A loop loaded from the library onto the record side only, Clear at the wrap at 2 s and
        // Mute pressed and released: still nothing to play.
        fresh.engine.buffer().take(0).load({{0.0, 0.5f}});
        fresh.engine.loadedLoop();
        fresh.controls.press(Toggle::Clear, true);
        fresh.tickFrom(1.02, 30);
        fresh.controls.press(Toggle::Mute, true);
        fresh.tickFrom(2.22, 5);
        fresh.controls.press(Toggle::Mute, false);
        fresh.tickFrom(2.42, 15);
        EXPECT_TRUE(played().empty()) << "a row with nothing to play sent " << testing::PrintToString(played());
        if (c.wake)
            c.wake(fresh);
        fresh.tickFrom(3.02, 125); // to 7.98 s
        const std::vector<Played> after = played();
        if (c.first.value < 0) {
            EXPECT_TRUE(after.empty()) << "a row left alone sent " << testing::PrintToString(after);
            continue;
        }
        ASSERT_FALSE(after.empty()) << "the row never sent";
        EXPECT_EQ(after.front().value, c.first.value) << testing::PrintToString(after);
        EXPECT_NEAR(after.front().time, c.first.time, exact) << testing::PrintToString(after);
    }
}

// ---- averaged takes -----------------------------------------------------------------------------

// wobbles: four takes of a knob resting at 64 that, on every tenth of the loop, wobbles to 63 or
// 65 (in turn) for 4 ms (held) or 6 ms (linear, from 64 2 ms before); take i does so lag * i
// later than take 0, so with lag 0.02 one take wobbles at a time and with lag 0.0015 two overlap.
std::vector<std::vector<DataSample>> wobbles(double lag)
{
    std::vector<std::vector<DataSample>> takes(4);
    for (int i = 0; i < 4; ++i) {
        takes[i].push_back({0.0, 64 / 127.0f});
        for (int j = 0; j < 10; ++j) {
            const double at = 0.1 * j + 0.003 + lag * i;
            takes[i].push_back({at - 0.001, 64 / 127.0f});
            takes[i].push_back({at, (j % 2 == 0 ? 63 : 65) / 127.0f});
            takes[i].push_back({at + 0.002, 64 / 127.0f});
        }
    }
    return takes;
}

struct AveragedCase {
    const char* name;
    std::vector<std::vector<DataSample>> takes;
    int mode;
};

TEST_F(LoopPlaybackTest, AveragedTakesOfAKnobHeldStillSendOneValue)
{
    const std::vector<AveragedCase> cases{
        {"one take wobbling at a time, held", wobbles(0.02), 0},
        {"two takes wobbling together, held", wobbles(0.0015), 0},
        {"two takes wobbling together, linear", wobbles(0.0015), 1},
    };
    for (const AveragedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // What each take sends played alone, per loop.
        std::size_t ownChanges = 0;
        for (const std::vector<DataSample>& take : c.takes) {
            midi.service().clearSent(0);
            Row alone{midi};
            alone.dropAtTwo(take, c.mode);
            alone.tickFrom(2.02, 100);
            const std::vector<Played> pass = played(4.0, 6.0);
            EXPECT_EQ(pass.size(), 20u) << "one take is played exactly, each wobble out and back: "
                                        << testing::PrintToString(pass);
            ownChanges = std::max(ownChanges, pass.size());
        }

        midi.service().clearSent(0);
        Row averaged{midi};
        for (std::size_t i = 0; i < c.takes.size(); ++i)
            averaged.engine.buffer().take(static_cast<unsigned>(i)).load(c.takes[i]);
        averaged.dropAtTwo(c.takes[0], c.mode); // take 0 again, with the other three
        averaged.tickFrom(2.02, 150);
        const std::vector<Played> all = played();
        for (std::size_t i = 2; i < all.size(); ++i) {
            EXPECT_FALSE(all[i].value == all[i - 2].value && std::abs(all[i].value - all[i - 1].value) == 1 &&
                         all[i].time - all[i - 2].time < 0.020)
                << "back and forth between neighbouring values within 20 ms: " << all[i - 2] << ", " << all[i - 1]
                << ", " << all[i];
        }
        for (double pass : {4.0, 6.0}) {
            EXPECT_LE(played(pass, pass + 2.0).size(), ownChanges)
                << "more values in the pass from " << pass << " s than one take sends alone";
        }
        ASSERT_EQ(all.size(), 1u) << "a flat average sends one value: " << testing::PrintToString(all);
        EXPECT_EQ(all[0].value, 64);
        EXPECT_NEAR(all[0].time, 2.0, exact);
    }
}

// staircase: four takes of a knob turned up one value at a time over the first half of the loop
// and down over the second, each step (7.8 ms apart) up to 1.6 ms early or late in each take.
std::vector<std::vector<DataSample>> staircase()
{
    std::vector<std::vector<DataSample>> takes(4);
    for (int i = 0; i < 4; ++i) {
        takes[i].push_back({0.0, 0.0f});
        const auto jitter = [i](int k) { return ((k * 7 + i * 3) % 5 - 2) * 0.0004; };
        for (int k = 1; k <= 127; ++k)
            takes[i].push_back({(k + 0.5) / 256.0 + jitter(k), k / 127.0f});
        for (int k = 126; k >= 0; --k)
            takes[i].push_back({0.5 + (127.5 - k) / 256.0 + jitter(k), k / 127.0f});
    }
    return takes;
}

// sweeps: four takes of a sweep from 0 up to 1 in 0.92 s and back, resting 80 ms at either end,
// each up to 1.6 ms early or late; played in Linear.
std::vector<std::vector<DataSample>> sweeps()
{
    std::vector<std::vector<DataSample>> takes;
    for (double e : {-0.0008, -0.0003, 0.0002, 0.0007})
        takes.push_back({{0.0, 0.0f}, {0.02 + e, 0.0f}, {0.48 + e, 1.0f}, {0.52 + e, 1.0f}, {0.98 + e, 0.0f}});
    return takes;
}

struct RampCase {
    const char* name;
    std::vector<std::vector<DataSample>> takes;
    int mode;
    double (*rising)(int k);  // when value k is reached on the way up, in the pass from 0
    double (*falling)(int k); // and on the way down
    double tolerance;         // seconds
};

TEST_F(LoopPlaybackTest, AveragedRampsKeepEveryStepAtItsTime)
{
    const std::vector<RampCase> cases{
        {"a staircase, held", staircase(), 0, [](int k) { return (k + 0.5) / 128.0; },
         [](int k) { return 1.0 + (127.5 - k) / 128.0; }, 0.002},
        {"a sweep, linear", sweeps(), 1, [](int k) { return 0.04 + 0.92 * k / 127.0; },
         [](int k) { return 1.04 + 0.92 * (127 - k) / 127.0; }, 0.002},
    };
    for (const RampCase& c : cases) {
        SCOPED_TRACE(c.name);
        midi.service().clearSent(0);
        Row ramp{midi};
        for (std::size_t i = 0; i < c.takes.size(); ++i)
            ramp.engine.buffer().take(static_cast<unsigned>(i)).load(c.takes[i]);
        ramp.dropAtTwo(c.takes[0], c.mode);
        ramp.tickFrom(2.02, 110);
        // The pass from 4 s: every value up to 127 and back to 0, each once and near its time.
        std::vector<Played> expected;
        for (int k = 1; k <= 127; ++k)
            expected.push_back({k, 4.0 + c.rising(k)});
        for (int k = 126; k >= 0; --k)
            expected.push_back({k, 4.0 + c.falling(k)});
        const std::vector<Played> actual = played(4.0, 6.0);
        ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].value, expected[i].value) << "change " << i << ": " << actual[i];
            EXPECT_NEAR(actual[i].time, expected[i].time, c.tolerance) << "change " << i << ": " << actual[i];
        }
    }
}

// ---- recording at the stamps --------------------------------------------------------------------

TEST_F(LoopPlaybackTest, ValuesAreRecordedAtTheirOwnStampsAndComeBackThere)
{
    engine.setTakeCount(1);
    engine.setAutoMode(AutoMode::AutoDrop);
    controls.press(Toggle::Rec, true);
    engine.recToggled(true);
    // Values every 5 ms on a 7 ms phase through the pass from 2 s to 4 s, each delivered in the
    // tick period where it arrives, a few milliseconds after its stamp.
    std::vector<Played> playedIn;
    double next = 2.007;
    int value = 0;
    for (int n = 0; 1.5 + n * tickSeconds < 8.0; ++n) {
        const double t = 1.5 + n * tickSeconds;
        while (next < t && next < 3.99) {
            engine.onInputValue(next, value);
            playedIn.push_back({value, next});
            value = (value + 37) % 128;
            next += 0.005;
        }
        engine.tick(t, period);
        controls.deliverPosted(engine);
    }
    ASSERT_EQ(engine.buffer().take(0).size(), playedIn.size()) << "every value with its own position kept";
    // Each pass starts with the last value held over the wrap (sent when it is a change), then
    // every value at its own time.
    int before = -1; // nothing was sent before the first pass
    for (double pass : {4.0, 6.0}) {
        std::vector<Played> expected;
        if (playedIn.back().value != before)
            expected.push_back({playedIn.back().value, pass});
        for (const Played& p : playedIn)
            expected.push_back({p.value, p.time - 2.0 + pass});
        expectSame(played(pass, pass + 2.0), expected, "pass from " + std::to_string(pass));
        before = playedIn.back().value;
    }
}

// recordWithTicks: a row in Auto Drop records one pass from 2 s to 4 s of values every 5 ms (each
// delivered in the tick period where it arrives) and plays on; the ticks come at the given times.
// Returns what the row played from 4 s to 8 s.
std::vector<Played> recordWithTicks(test::MidiTestSystem& midi, const std::vector<double>& ticks)
{
    midi.service().clearSent(0);
    Row row{midi};
    row.engine.setTakeCount(1);
    row.engine.setAutoMode(AutoMode::AutoDrop);
    row.engine.prepare();
    row.controls.press(Toggle::Rec, true);
    row.engine.recToggled(true);
    double next = 2.007;
    int value = 1;
    for (const double t : ticks) {
        while (next < t && next < 3.99) {
            row.engine.onInputValue(next, value);
            value = value % 120 + 7;
            next += 0.005;
        }
        row.engine.tick(t, period);
        row.controls.deliverPosted(row.engine);
    }
    std::vector<Played> result;
    for (const auto& sent : midi.service().sent(0)) {
        const double time = midi.timeBase().secondsAt(sent.intended);
        if (time >= 4.0 - 1e-9 && time < 8.0 - 1e-9)
            result.push_back({static_cast<int>((sent.word >> 16) & 0x7F), time});
    }
    return result;
}

TEST_F(LoopPlaybackTest, ALateTickAtTheEndOfARecordingPlaysTheNewLoopWholeAndNothingOfTheOld)
{
    const std::vector<Played> undisturbed = recordWithTicks(midi, regularTicks(1.5, 8.0));
    ASSERT_GT(undisturbed.size(), 700u) << "both passes played";
    struct Case {
        const char* name;
        std::vector<double> ticks;
    };
    const std::vector<Case> cases{
        // The tick that finishes the recording comes 150 ms after the wrap it was held at.
        {"the finishing tick 150 ms late", joined({regularTicks(1.5, 3.99), {4.15}, regularTicks(4.19, 8.0)})},
        // The last tick before the wrap is missing and the next comes after it.
        {"a late tick across the wrap", joined({regularTicks(1.5, 3.9), {4.12}, regularTicks(4.16, 8.0)})},
        // Ticks 200 ms apart around the end of the pass.
        {"ticks 200 ms apart", joined({regularTicks(1.5, 3.5), {3.5, 3.7, 3.9, 4.1, 4.3}, regularTicks(4.5, 8.0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(recordWithTicks(midi, c.ticks), undisturbed, c.name);
    }
}

TEST_F(LoopPlaybackTest, StampsOutOfOrderAcrossTheWrapAndFarFromNowHaveDefinedPlaces)
{
    engine.setTakeCount(2);
    controls.press(Toggle::Rec, true);
    engine.recToggled(true);
    engine.tick(1.98, period);
    engine.tick(2.02, period); // recording from 2 s
    engine.onInputValue(2.5, 10);
    engine.onInputValue(2.3, 20); // out of order: put before 2.5
    engine.onInputValue(2.5, 30); // the same stamp: replaces
    engine.tick(3.98, period);
    engine.onInputValue(4.001, 40); // after the wrap, before the tick that notices it: the new take
    engine.onInputValue(3.999, 50); // before the wrap, arriving after a value of the new pass
    engine.tick(4.02, period);
    engine.onInputValue(4.3 + 3600.0, 60); // an hour ahead: a disturbed clock, taken at the tick
    engine.onInputValue(std::nan(""), 70);

    auto samples = [&](unsigned take) {
        std::vector<DataSample> result;
        engine.buffer().take(take).visit([&](const DataSample& s) { result.push_back(s); });
        return result;
    };
    const std::vector<DataSample> first = samples(0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NEAR(first[0].t, 0.15, 1e-9);
    EXPECT_EQ(first[0].v, 20 / 127.0f);
    EXPECT_NEAR(first[1].t, 0.25, 1e-9);
    EXPECT_EQ(first[1].v, 30 / 127.0f);
    EXPECT_NEAR(first[2].t, 0.9995, 1e-9) << "the late value of the first pass joins its take";
    EXPECT_TRUE(engine.buffer().take(0).complete());
    const std::vector<DataSample> second = samples(1);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NEAR(second[0].t, 0.0005, 1e-9);
    EXPECT_EQ(second[0].v, 40 / 127.0f);
    EXPECT_NEAR(second[1].t, 0.01, 1e-9) << "far stamps are recorded at the latest tick, 4.02 s";
    EXPECT_EQ(second[1].v, 70 / 127.0f);
}

TEST_F(LoopPlaybackTest, AValueArrivingBeforeTheTickThatStartsTheRecordingKeepsItsPosition)
{
    // Armed at 1.98 s; the value arrives before the tick at 2.02 s that sees the loop start at 2 s.
    // Input stamps are frame times and may lie up to a period after the tick's own time.
    struct Case {
        const char* name;
        double stamp;
        double position;    // in the 2 s pass
        double tickBetween; // a tick after the value arrived, before the loop start; NaN for none
    };
    const double none = std::nan("");
    const std::vector<Case> cases{
        {"stamped before the loop start: the sample at the start", 1.99, 0.0, none},
        {"stamped after the loop start", 2.01, 0.005, none},
        {"stamped after the tick that starts the recording", 2.026, 0.013, none},
        {"stamped after the loop start, a tick before it coming between", 2.003, 0.0015, 1.999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row{midi};
        row.controls.press(Toggle::Rec, true);
        row.engine.recToggled(true);
        row.engine.tick(1.98, period);
        row.engine.onInputValue(c.stamp, 64);
        if (!std::isnan(c.tickBetween))
            row.engine.tick(c.tickBetween, period);
        row.engine.tick(2.02, period);
        ASSERT_TRUE(row.engine.recording());
        std::vector<DataSample> samples;
        row.engine.buffer().take(0).visit([&](const DataSample& s) { samples.push_back(s); });
        ASSERT_EQ(samples.size(), 1u) << "the value is recorded";
        EXPECT_NEAR(samples[0].t, c.position, 1e-9);
    }
}

// ---- bad input ----------------------------------------------------------------------------------

TEST_F(LoopPlaybackTest, ABurstOfThousandsOfValuesInOneTickIsKeptAndPlayedWithinBounds)
{
    engine.setTakeCount(1);
    engine.setAutoMode(AutoMode::AutoDrop);
    controls.press(Toggle::Rec, true);
    engine.recToggled(true);
    run(1.5, 2.5);
    // 5000 values in 40 ms, alternating.
    for (int i = 0; i < 5000; ++i)
        engine.onInputValue(2.5 + i * 8e-6, i % 2 == 0 ? 0 : 127);
    engine.onInputValue(2.5 + 5000 * 8e-6, 64);
    EXPECT_EQ(engine.buffer().take(0).size(), 5001u);
    for (int n = 0; 2.5 + n * tickSeconds < 8.0; ++n) {
        const std::size_t before = played().size();
        engine.tick(2.5 + n * tickSeconds, period);
        EXPECT_LE(played().size() - before, ControlEngine::MaxSendsPerTick);
        controls.deliverPosted(engine);
    }
    expectClean("burst");
    // The burst plays back thinned to the spacing and ends on its last value, 64.
    const std::vector<Played> burst = played(4.5, 4.6);
    ASSERT_FALSE(burst.empty());
    EXPECT_EQ(burst.back().value, 64);
    EXPECT_LE(burst.size(), 0.045 / ControlEngine::MinSpacing + 2);
}

TEST_F(LoopPlaybackTest, ATakeOfTwoHundredThousandSamplesPlaysWithinBoundsAtAnyTempo)
{
    std::vector<DataSample> take;
    for (int i = 0; i < 200000; ++i)
        take.push_back({i / 200000.0, static_cast<float>((i * 7) % 128) / 127.0f});
    load({take}, 1);
    EXPECT_EQ(engine.recordPieces().size(), 200000u);
    controls.press(Toggle::Drop, true);
    // One beat at 300 beats per minute: the whole take passes in 0.2 s, 50 samples a millisecond.
    engine.setBeatCount(1);
    run(0.5, 3.0, 0.2);
    for (int n = 0; n < 25; ++n) {
        const std::size_t before = played().size();
        engine.tick(3.0 + n * tickSeconds, 0.2);
        EXPECT_LE(played().size() - before, ControlEngine::MaxSendsPerTick);
    }
    expectClean("large take");
}

// ---- what the displays read -----------------------------------------------------------------------

// The displays read what the tick publishes: after each change, one snapshot kept across them
// (so a copy left out because nothing changed would show) shows what the row holds.
TEST_F(LoopPlaybackTest, TheDisplaysShowWhatTheRowHoldsAfterEveryChange)
{
    ControlEngine::Snapshot snapshot;
    const auto expectShown = [&](const std::string& what) {
        engine.readSnapshot(snapshot);
        EXPECT_EQ(snapshot.recordCurve, engine.recordCurve()) << what;
        EXPECT_EQ(snapshot.outputCurve, engine.outputCurve()) << what;
        EXPECT_EQ(snapshot.recordPosition.beatCount, engine.recordPosition().beatCount) << what;
        EXPECT_EQ(snapshot.outputPosition.beatCount, engine.outputPosition().beatCount) << what;
        EXPECT_EQ(snapshot.outputPosition.position, engine.outputPosition().position) << what;
    };
    expectShown("a new row");
    load({{{0.0, 1.0f}, {0.5, 0.25f}}});
    expectShown("a take rendered");
    controls.press(Toggle::Drop, true);
    run(1.5, 2.5);
    expectShown("dropped at the wrap");
    load({{{0.0, 0.5f}}});
    engine.setBeatCount(2);
    expectShown("another take, of two beats");
    for (const Toggle toggle : {Toggle::Swap, Toggle::Clear}) {
        controls.press(toggle, true);
        run(2.5, 4.5);
        expectShown(toggle == Toggle::Swap ? "swapped" : "cleared");
    }
    engine.requestUndo();
    run(4.5, 6.5);
    expectShown("the Clear undone");
    ControlEngine::SidesState sides = engine.sides();
    std::swap(sides.recordCurve, sides.outputCurve);
    engine.setSides(sides);
    expectShown("sides set");
    ControlEngine::PlayedSides played = engine.playedSides();
    std::swap(played.record, played.output);
    engine.restoreSides(played);
    expectShown("sides restored");
    EXPECT_NE(snapshot.recordCurve, snapshot.outputCurve) << "the changes left nothing to tell apart";
}

// A display reading the row as fast as it can never holds a tick back: every value of a loop of
// 200 000 pieces is handed over by the tick whose window holds its time, none a window late.
TEST_F(LoopPlaybackTest, ADisplayReadingAllTheTimeNeverHoldsATickBack)
{
    std::vector<DataSample> take;
    for (int i = 0; i < 200000; ++i)
        take.push_back({i / 200000.0, static_cast<float>(i % 2)});
    load({take});
    controls.press(Toggle::Drop, true);
    run(1.5, 2.0);

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::thread display([&] {
        ControlEngine::Snapshot snapshot;
        while (!done.load()) {
            engine.readSnapshot(snapshot);
            reads.fetch_add(1);
        }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    // Windows of an audio cycle, 5 ms each, as the looper ticks in a JACK cycle, for at least
    // 1200 of them and until the display has read many times meanwhile.
    constexpr double window = 0.005;
    std::size_t seen = midi.service().sent(0).size();
    std::size_t handed = 0;
    std::vector<double> late;
    const long readsBefore = reads.load();
    for (int n = 0; n < 1200 || (reads.load() - readsBefore < 20000 && n < 200000); ++n) {
        const double from = 2.0 + n * window;
        engine.tick(from, period, 0.0, from + window);
        controls.deliverPosted(engine);
        const auto sent = midi.service().sent(0);
        for (; seen < sent.size(); ++seen, ++handed) {
            const double time = midi.timeBase().secondsAt(sent[seen].intended);
            if (time < from - exact)
                late.push_back(time);
        }
    }
    const long readsWhileTicking = reads.load() - readsBefore;
    done = true;
    display.join();
    EXPECT_GE(readsWhileTicking, 20000) << "the display hardly read while the row played";
    EXPECT_GE(handed, 1000u) << "the loop hardly played";
    EXPECT_TRUE(late.empty()) << late.size() << " values handed a window late, the first due at " << late.front();
}

// The rows' keeper copies the sides in parts while other threads change them: every copy is one
// whole state the row held, never the start of one loop with the end of another.
TEST_F(LoopPlaybackTest, ACopyOfTheSidesMadeWhileTheyChangeIsOneStateTheRowHeld)
{
    // Two states, sides of different lengths and values, exchanged as fast as can be.
    const auto side = [](std::size_t count, float value) {
        ControlEngine::PlayedSide played;
        for (std::size_t i = 0; i < count; ++i)
            played.pieces.push_back({static_cast<double>(i) / static_cast<double>(count), value, value});
        played.takeCount = 1;
        return played;
    };
    ControlEngine::PlayedSides first{side(5000, 0.25f), side(9000, 0.5f), false};
    ControlEngine::PlayedSides second{side(7000, 0.75f), side(3000, 1.0f), false};
    const auto isSide = [](const ControlEngine::PlayedSide& copy, const ControlEngine::PlayedSide& held) {
        return copy.pieces == held.pieces && copy.takeCount == held.takeCount;
    };
    ASSERT_TRUE(engine.restoreSides(first));

    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::atomic<int> mixed{0};
    std::thread keeper([&] {
        while (!done.load()) {
            const ControlEngine::PlayedSides copy = engine.playedSides();
            const bool whole = (isSide(copy.record, first.record) && isSide(copy.output, first.output)) ||
                               (isSide(copy.record, second.record) && isSide(copy.output, second.output));
            mixed.fetch_add(whole ? 0 : 1);
            copies.fetch_add(1);
        }
    });
    // Each change waits for a copy made after the one before: it meets the copy under way.
    for (int n = 0; n < 300; ++n) {
        EXPECT_TRUE(engine.restoreSides(n % 2 == 0 ? second : first));
        const int before = copies.load();
        while (copies.load() < before + 2)
            std::this_thread::yield();
    }
    done = true;
    keeper.join();
    EXPECT_EQ(mixed.load(), 0) << "copies that mixed two states";
}

} // namespace
} // namespace rondel
