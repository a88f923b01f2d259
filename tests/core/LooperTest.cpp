// The whole looper without a display: eight rows bound to controllers of the in-process MIDI
// service, stepped cycle by cycle with chosen times as the audio cycle steps it. Controllers act
// on the rows directly; the output is read back with the time each value was meant to leave.

#include "MidiTestSystem.h"
#include "tests/support/AllocationCounter.h"

#include "loop/AutoMode.h"
#include "looper/Looper.h"
#include "looper/SettingsKeys.h"
#include "timing/MidiClock.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using Toggle = Row::Toggle;
using Binding = Row::Binding;
using Service = platform::InProcessMidiService;

constexpr double sampleRate = 48000.0;

std::uint32_t controlChange(int controller, int value, int channel = 1)
{
    return static_cast<std::uint32_t>(0xB0 | (channel - 1)) | static_cast<std::uint32_t>(controller) << 8 |
           static_cast<std::uint32_t>(value) << 16;
}

std::string inPath(int controller)
{
    return "MIDI/IN/Pads/CH1/CC" + std::to_string(controller);
}

std::string outPath(int controller)
{
    return "MIDI/OUT/Synth/CH1/CC" + std::to_string(controller);
}

// Sent: one value the looper handed over, with the time it was to leave.
struct Sent {
    int controller;
    int value;
    double time;
};

// LooperTest: a looper on one controller input ("Pads") and one output ("Synth"), beats of one
// second from time 0, stepped in cycles of a chosen number of frames at 48 kHz.
class LooperTest : public ::testing::Test {
  protected:
    test::MidiTestSystem midi{{"Pads"}, {"Synth"}};
    Looper looper{midi.system()};
    double period = 256.0 / sampleRate;
    double steppedTo = 0.0;

    // runTo: the cycles up to time t, each stepped over its own window, as a JACK server's cycles.
    void runTo(double t)
    {
        while (steppedTo + period <= t + 1e-12) {
            looper.step(steppedTo, steppedTo + period);
            steppedTo += period;
        }
    }
    // controller: a controller's value reaches the looper with its own stamp after the cycle its
    // frame lies in (JACK reads an input in that cycle and delivers it after the cycle).
    void controller(int number, int value, double stamp)
    {
        while (steppedTo <= stamp) {
            looper.step(steppedTo, steppedTo + period);
            steppedTo += period;
        }
        ASSERT_TRUE(midi.service().inject(0, controlChange(number, value),
                                          std::chrono::nanoseconds(std::llround(stamp * 1e9))));
    }
    // cycleTo: with the looper started on the service's audio cycles, the cycles up to time t
    // (seconds from the time base's first zero), each over its own window, as JACK runs them.
    void cycleTo(double t)
    {
        const auto at = [&](double seconds) { return TimeBase::point(seconds, zero); };
        while (steppedTo + period <= t + 1e-12) {
            midi.service().runCycle(at(steppedTo), at(steppedTo + period));
            steppedTo += period;
        }
    }
    const TimeBase::TimePoint zero = midi.timeBase().start();

    std::vector<Sent> sent()
    {
        std::vector<Sent> values;
        for (const Service::SentMessage& message : midi.service().sent(0))
            values.push_back({static_cast<int>(message.word >> 8 & 0x7F), static_cast<int>(message.word >> 16 & 0x7F),
                              midi.timeBase().secondsAt(message.intended)});
        return values;
    }
    // loopOf: a recording of one take whose value is values[k] from position k / size on.
    static Row::State loopOf(const std::vector<float>& values)
    {
        Row::State state;
        state.beatCount = 1;
        state.takeCount = 1;
        std::vector<DataSample> take;
        for (std::size_t k = 0; k < values.size(); ++k)
            take.push_back({static_cast<double>(k) / static_cast<double>(values.size()), values[k]});
        state.takes.push_back(take);
        return state;
    }
    // playRamp: row 0 sends on CC 40 and plays a ramp of 100 steps per one-second loop (a value
    // every 10 ms, 0 to 99), from the output side's first loop end at 4 s on.
    void playRamp()
    {
        Row& row = looper.row(0);
        ASSERT_TRUE(row.bind(Binding::Output, outPath(40)));
        std::vector<float> ramp;
        for (int k = 0; k < 100; ++k)
            ramp.push_back(static_cast<float>(k) / 127.0f);
        row.apply(loopOf(ramp));
        row.press(Toggle::Drop, true, 0.5);
        looper.housekeep();
        // Past the first cycle whose window reaches the end at 4 s, where the Drop is made.
        runTo(4.1);
    }
};

// The first cycle start at or after t.
double cycleAfter(double t, double period)
{
    return std::ceil(t / period - 1e-9) * period;
}

TEST_F(LooperTest, EightRowsRecordAndPlayBackThroughTheirBoundControllersWithoutADisplay)
{
    for (int i = 0; i < Looper::rowCount; ++i) {
        Row& row = looper.row(i);
        ASSERT_TRUE(row.bind(Binding::Input1, inPath(i)));
        ASSERT_TRUE(row.bind(Binding::Rec, inPath(20 + i)));
        ASSERT_TRUE(row.bind(Binding::Output, outPath(40 + i)));
        row.engine().setBeatCount(1);
        row.engine().setTakeCount(1);
        row.engine().setAutoMode(AutoMode::AutoDrop);
    }
    // Rec pressed on every row mid-loop; every knob moves through the next loop.
    for (int i = 0; i < Looper::rowCount; ++i)
        controller(20 + i, 127, 0.5 + i * 0.01);
    looper.housekeep();
    for (int i = 0; i < Looper::rowCount; ++i)
        EXPECT_TRUE(looper.row(i).isPressed(Toggle::Rec)) << "row " << i + 1 << " armed by its controller";
    for (int k = 0; k < 10; ++k)
        for (int i = 0; i < Looper::rowCount; ++i)
            controller(i, 10 * i + k, 1.0 + 0.1 * k + 0.001 * (i + 1));
    runTo(2.1);
    looper.housekeep();
    runTo(6.0);

    const std::vector<Sent> values = sent();
    for (int i = 0; i < Looper::rowCount; ++i) {
        EXPECT_FALSE(looper.row(i).isPressed(Toggle::Rec)) << "row " << i + 1 << " released Rec";
        for (int k = 0; k < 10; ++k) {
            // The output side plays four beats until the Drop at its end (4 s), then the new loop.
            const double at = 4.0 + 0.1 * k + 0.001 * (i + 1);
            const bool found = std::any_of(values.begin(), values.end(), [&](const Sent& s) {
                return s.controller == 40 + i && s.value == 10 * i + k && std::abs(s.time - at) < 1e-6;
            });
            EXPECT_TRUE(found) << "row " << i + 1 << " plays " << 10 * i + k << " at " << at;
        }
    }
}

struct PeriodCase {
    int frames;
    double pressAt; // within a loop that plays a value every 10 ms
};

class LooperPeriodTest : public LooperTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(LooperPeriodTest, BoundMuteAndMaxChangeTheOutputWithinOnePeriodOfThePress)
{
    period = GetParam().frames / sampleRate;
    playRamp();
    Row& row = looper.row(0);
    ASSERT_TRUE(row.bind(Binding::Mute, inPath(1)));
    ASSERT_TRUE(row.bind(Binding::OutputMax, inPath(2)));
    row.setSoftTakeover(false);

    const double mutedAt = 4.0 + GetParam().pressAt;
    controller(1, 127, mutedAt);
    runTo(mutedAt + 0.2);
    const double muteLands = cycleAfter(mutedAt, period);
    double lastBefore = -1.0;
    for (const Sent& s : sent()) {
        EXPECT_LT(s.time, muteLands + 1e-9) << "a value at " << s.time << " after Mute pressed at " << mutedAt;
        lastBefore = std::max(lastBefore, s.time);
    }
    EXPECT_GT(lastBefore, mutedAt - 0.011) << "the ramp played up to the press";
    EXPECT_LE(muteLands - mutedAt, period + 1e-9);

    // Unmuted, then Max pulled to 0: the next value is 0, within one period of the knob's value.
    controller(1, 127, mutedAt + 0.2);
    const double maxAt = mutedAt + 0.3;
    controller(2, 0, maxAt);
    runTo(maxAt + 0.1);
    const double maxLands = cycleAfter(maxAt, period);
    int heard = -1;
    for (const Sent& s : sent()) {
        if (s.time >= maxLands - 1e-9) {
            EXPECT_EQ(s.value, 0) << "at " << s.time << ": Max at 0 sends 0 from the next cycle on";
        }
        if (s.time < maxAt + period + 1e-9)
            heard = s.value;
    }
    EXPECT_EQ(heard, 0) << "Max pulled down at " << maxAt << " is heard by " << maxAt + period;
}

INSTANTIATE_TEST_SUITE_P(Periods, LooperPeriodTest,
                         ::testing::Values(PeriodCase{64, 0.3031}, PeriodCase{256, 0.3031}, PeriodCase{1024, 0.3031},
                                           PeriodCase{256, 0.7003}),
                         [](const auto& info) {
                             return std::to_string(info.param.frames) + "Frames" + std::to_string(info.index);
                         });

struct LatePressCase {
    const char* name;
    double offset; // from the loop end at 5 s
    bool landsOnThatEnd;
};

class LooperGraceTest : public LooperTest, public ::testing::WithParamInterface<LatePressCase> {};

TEST_P(LooperGraceTest, ADropNearALoopEndLandsOnItAtTheNewLoopsOwnPhase)
{
    const LatePressCase& c = GetParam();
    playRamp();
    Row& row = looper.row(0);
    ASSERT_TRUE(row.bind(Binding::Drop, inPath(3)));
    // The record side gets a flat loop of value 100; the ramp plays on the output side.
    row.apply(loopOf({100.0f / 127.0f}));
    looper.housekeep();
    runTo(4.5);
    midi.service().clearSent(0);

    const double end = 5.0;
    const double pressedAt = end + c.offset;
    controller(3, 127, pressedAt);
    runTo(6.5);
    const double lands = std::max(cycleAfter(pressedAt, period), end);
    for (const Sent& s : sent()) {
        if (s.time < end || s.time >= end + 1.0)
            continue;
        if (c.landsOnThatEnd && s.time >= lands - 1e-9) {
            EXPECT_EQ(s.value, 100) << c.name << ": at " << s.time << " the dropped loop plays";
        }
        if (!c.landsOnThatEnd) {
            EXPECT_NE(s.value, 100) << c.name << ": at " << s.time << " the Drop waits for the next end";
        }
    }
    if (c.landsOnThatEnd) {
        const std::vector<Sent> values = sent();
        const bool found = std::any_of(values.begin(), values.end(), [&](const Sent& s) {
            return s.value == 100 && s.time >= end - 1e-9 && s.time <= lands + period + 1e-9;
        });
        EXPECT_TRUE(found) << c.name << ": the new loop is heard within a period of the press";
    }
}

INSTANTIATE_TEST_SUITE_P(Presses, LooperGraceTest,
                         ::testing::Values(LatePressCase{"TwoMsBefore", -0.002, true},
                                           LatePressCase{"ThirtyMsAfter", 0.030, true},
                                           LatePressCase{"EightyMsAfter", 0.080, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LooperTest, RecPressedWithinTheGraceRecordsFromTheLoopStartItMissed)
{
    Row& row = looper.row(0);
    ASSERT_TRUE(row.bind(Binding::Input1, inPath(0)));
    ASSERT_TRUE(row.bind(Binding::Rec, inPath(20)));
    ASSERT_TRUE(row.bind(Binding::Output, outPath(40)));
    row.engine().setBeatCount(1);
    row.engine().setTakeCount(1);
    row.engine().setAutoMode(AutoMode::AutoDrop);
    controller(0, 30, 1.9);
    // Rec 30 ms after the loop start at 2 s; the knob moves to 90 at 2.5 s.
    controller(20, 127, 2.030);
    looper.housekeep();
    controller(0, 90, 2.5);
    runTo(3.2);
    looper.housekeep();
    runTo(9.0);
    // The recording ran from 2 s to 3 s: 30 from its start, 90 from half way; dropped at the
    // output side's end at 4 s.
    const std::vector<Sent> values = sent();
    const auto sentAt = [&](int value, double at) {
        return std::any_of(values.begin(), values.end(),
                           [&](const Sent& s) { return s.value == value && std::abs(s.time - at) < 1e-6; });
    };
    EXPECT_TRUE(sentAt(30, 8.0)) << "the pass recorded from 2 s holds the knob's value at its start";
    EXPECT_TRUE(sentAt(90, 8.5)) << "and 90 from its middle on";
}

TEST_F(LooperTest, ManyPressesInOneCycleAndADropWithAClearGiveOneDefinedAnswer)
{
    playRamp();
    Row& row = looper.row(0);
    ASSERT_TRUE(row.bind(Binding::Mute, inPath(1)));
    ASSERT_TRUE(row.bind(Binding::Drop, inPath(3)));
    ASSERT_TRUE(row.bind(Binding::Clear, inPath(4)));
    // Mute pressed three times within one cycle: on, off, on.
    runTo(4.2);
    for (const double stamp : {4.2001, 4.2002, 4.2003})
        ASSERT_TRUE(
            midi.service().inject(0, controlChange(1, 127), std::chrono::nanoseconds(std::llround(stamp * 1e9))));
    EXPECT_TRUE(row.isPressed(Toggle::Mute)) << "three presses leave Mute on";
    controller(1, 127, 4.3);
    EXPECT_FALSE(row.isPressed(Toggle::Mute));

    // Drop and Clear in the same cycle, before the end at 5 s: the Drop is made, then the Clear.
    runTo(4.9);
    for (const double stamp : {4.9001, 4.9002}) {
        const int number = stamp < 4.90015 ? 3 : 4;
        ASSERT_TRUE(
            midi.service().inject(0, controlChange(number, 127), std::chrono::nanoseconds(std::llround(stamp * 1e9))));
    }
    runTo(5.5);
    EXPECT_FALSE(row.isPressed(Toggle::Drop));
    EXPECT_FALSE(row.isPressed(Toggle::Clear));
    const std::vector<Sent> values = sent();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back().value, 0) << "the cleared loop's value is sent at the end";
    EXPECT_NEAR(values.back().time, 5.0, 1e-6);
}

TEST_F(LooperTest, AnOutputPortThatVanishesMidLoopStopsNothingAndIsPlayedAgainWhenItReturns)
{
    playRamp();
    midi.service().setFault(Service::Direction::Output, 0, Service::Fault::Vanished);
    const std::size_t before = midi.service().sent(0).size();
    runTo(5.5);
    EXPECT_EQ(midi.service().sent(0).size(), before) << "nothing reaches a port that is gone";
    midi.service().setFault(Service::Direction::Output, 0, Service::Fault::Vanished, false);
    runTo(6.0);
    EXPECT_GT(midi.service().sent(0).size(), before) << "the loop plays on where the port came back";
}

TEST_F(LooperTest, TheOneOnAControllerMakesItsPressBeatZeroInTheNextCycle)
{
    playRamp();
    ASSERT_TRUE(looper.button(Looper::Button::TheOne).bind(inPath(5)));
    midi.service().setAudioCycles(true);
    looper.start();
    ASSERT_EQ(looper.drive(), Looper::Drive::AudioCycle);
    const double pressedAt = 4.2537;
    cycleTo(cycleAfter(pressedAt, period) + 1e-9);
    ASSERT_TRUE(
        midi.service().inject(0, controlChange(5, 127), std::chrono::nanoseconds(std::llround(pressedAt * 1e9))));
    const std::size_t before = midi.service().sent(0).size();
    cycleTo(4.8);
    looper.stop();

    const TimeBase::TimePoint press = TimeBase::point(pressedAt, zero);
    EXPECT_EQ(midi.timeBase().start(), press) << "the press is time zero";
    const std::vector<Service::SentMessage> messages = midi.service().sent(0);
    ASSERT_GT(messages.size(), before + 40) << "the ramp plays on";
    // From the first cycle after the press the ramp counts its steps of 10 ms from the press.
    for (std::size_t i = before; i < messages.size(); ++i) {
        const double since = TimeBase::seconds(messages[i].intended, press);
        const int value = static_cast<int>(messages[i].word >> 16 & 0x7F);
        EXPECT_EQ(value, static_cast<int>(std::floor(since * 100.0 + 1e-6)) % 100)
            << "the value at " << since << " s after The One";
    }
}

TEST_F(LooperTest, WhenTheAudioCyclesAreGoneTheLoopersOwnThreadStepsTheRowsOn)
{
    midi.service().setAudioCycles(true);
    looper.start();
    ASSERT_EQ(looper.drive(), Looper::Drive::AudioCycle);
    cycleTo(0.1);
    EXPECT_GT(looper.steps(), 0u);
    // The server went away.
    midi.service().setAudioCycles(false);
    looper.housekeep();
    EXPECT_EQ(looper.drive(), Looper::Drive::Thread);
    const std::uint64_t stepped = looper.steps();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (looper.steps() < stepped + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(looper.steps(), stepped + 10) << "the rows step on their own thread";
    looper.stop();
    EXPECT_EQ(looper.drive(), Looper::Drive::Stopped);
}

TEST_F(LooperTest, AStepOfEightPlayingRowsAllocatesNothing)
{
    std::vector<float> ramp;
    for (int k = 0; k < 500; ++k)
        ramp.push_back(static_cast<float>(k % 128) / 127.0f);
    for (int i = 0; i < Looper::rowCount; ++i) {
        ASSERT_TRUE(looper.row(i).bind(Binding::Output, outPath(40 + i)));
        looper.row(i).apply(loopOf(ramp));
        looper.row(i).press(Toggle::Drop, true, 0.5);
    }
    looper.housekeep();
    runTo(6.0);
    // The service keeps the room what it recorded took.
    midi.service().clearSent(0);
    const test::AllocationScope scope;
    runTo(8.0);
    EXPECT_EQ(scope.count(), 0u) << "the cycle's step allocated";
    EXPECT_GT(midi.service().sent(0).size(), 8u * 500u);
}

TEST_F(LooperTest, ARowsStateHoldsBothSidesAndARowBroughtToItPlaysWhatWasPlaying)
{
    // The ramp plays on the output side; a flat loop of 100 waits on the record side.
    playRamp();
    Row& row = looper.row(0);
    row.apply(loopOf({100.0f / 127.0f}));
    row.press(Toggle::Mute, true, 4.2);
    row.setSlider(Row::Slider::OutputMax, 900);
    row.engine().setMixMode(1);
    const Row::State state = row.state();
    ASSERT_TRUE(state.sides);
    EXPECT_EQ(state.sides->outputPieces.size(), 100u) << "the ramp's steps";
    EXPECT_EQ(state.sides->recordPieces.size(), 1u) << "the flat loop";
    EXPECT_NE(state.sides->recordVersion, state.sides->playedVersion) << "a take waits to be played";

    Looper other(midi.system());
    Row& copy = other.row(0);
    copy.apply(state);
    EXPECT_EQ(copy.state(), state) << "the state comes back whole";
    EXPECT_TRUE(copy.isPressed(Toggle::Mute));
    EXPECT_TRUE(copy.engine().situation().takeReady);

    // Unmuted, the copy plays the ramp (the output side), not the take that waits.
    ASSERT_TRUE(copy.bind(Binding::Output, outPath(41)));
    copy.press(Toggle::Mute, false, 4.3);
    for (double t = 4.3; t < 5.3; t += period)
        other.step(t, t + period);
    std::vector<int> heard;
    for (const Sent& s : sent())
        if (s.controller == 41)
            heard.push_back(s.value);
    ASSERT_GT(heard.size(), 50u);
    for (const int value : heard)
        EXPECT_LT(value, 90) << "the ramp scaled to Max 900, not the waiting loop of 100";

    // Damaged sides: pieces out of order give an empty side, a curve of the wrong size is drawn
    // from its side's pieces, a loop length out of range is held to it.
    Row::State damaged = state;
    damaged.sides->outputPieces = {{0.0, 0.1f, 0.1f}, {0.6, 0.2f, 0.2f}, {0.3, 0.3f, 0.3f}};
    damaged.sides->recordCurve.resize(7);
    damaged.sides->outputBeats = 500;
    copy.apply(damaged);
    const ControlEngine::SidesState applied = copy.engine().sides();
    EXPECT_TRUE(applied.outputPieces.empty());
    EXPECT_EQ(applied.recordCurve.size(), ControlEngine::curveSize);
    EXPECT_FLOAT_EQ(applied.recordCurve[0], 100.0f / 127.0f);
    EXPECT_EQ(applied.outputBeats, ControlEngine::maxBeatCount);
}

TEST_F(LooperTest, SettingsKeepTheBindingsAndTheGraceAndDamagedValuesKeepTheDefaults)
{
    wxFileConfig config(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    ASSERT_TRUE(looper.row(3).bind(Binding::Mute, inPath(9)));
    ASSERT_TRUE(looper.button(Looper::Button::Beat).bind(inPath(11)));
    looper.setGrace(0.02);
    looper.saveSettings(config);
    EXPECT_EQ(config.Read(settingskey::GraceMs, -1L), 20L);

    Looper loaded(midi.system());
    loaded.loadSettings(config);
    EXPECT_EQ(loaded.row(3).binding(Binding::Mute).path(), inPath(9));
    EXPECT_EQ(loaded.button(Looper::Button::Beat).binding().path(), inPath(11));
    EXPECT_DOUBLE_EQ(loaded.grace(), 0.02);

    for (const char* damaged : {"500", "-3", "soon"}) {
        config.Write(settingskey::GraceMs, wxString(damaged));
        Looper again(midi.system());
        again.loadSettings(config);
        EXPECT_DOUBLE_EQ(again.grace(), ControlEngine::DefaultGrace) << damaged;
    }
}

} // namespace
} // namespace rondel
