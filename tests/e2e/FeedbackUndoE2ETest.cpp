// A controller's lights and a row's undo, in the real program on a JACK server. The scripted peer
// plays the performer's controller: its output port drives row 0 (knob on CC 20, Rec on CC 21,
// Clear on CC 22) and the Global pane's Undo (CC 23); its input port receives the row's output (CC
// 30) and, chosen as the feedback output of the peer's controller port ("Feedback to..."), the
// lights of the bound toggles. The loop is two beats of the internal clock (60 beats per minute).
//
// First the peer presses Rec and plays three knob values during the recording: Rec's light goes on
// (127), may blink off on the loop's second beat, shows 127 when the recording starts at the loop
// start and 0 when it finishes one loop later; Auto Drop plays the loop from there. Then Clear
// silences it at the next loop start and Undo brings it back at the one after: the peer receives
// the same values in a loop after the Undo as in a loop before the Clear. Last, Rec is pressed
// again just after a loop start, where the light's blink is known exactly: 127, 0 on the second
// beat, 127 at the loop start.

#include "tests/e2e/ProgramTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t ControlChange = 0xB0; // channel 1
constexpr std::uint8_t Knob = 20;
constexpr std::uint8_t Rec = 21;
constexpr std::uint8_t ClearPad = 22;
constexpr std::uint8_t UndoPad = 23;
constexpr std::uint8_t Output = 30;
constexpr double BeatMs = 1000.0;
constexpr double LoopMs = 2.0 * BeatMs;
// The row ticks every 40 ms: a light that follows a tick (the blink, a recording's start) leaves up
// to one tick after its beat, plus a JACK period or two on the way; a busy machine (others build
// beside the tests) delays a tick by as much again and more.
constexpr double LightLateMs = 150.0;
// A light is never early; the beat it is judged against is found from the row's output, to within
// a few JACK periods (5.33 ms each) and the dummy driver's drift against the program's clock.
constexpr double EarlyMs = 25.0;

struct Message {
    std::uint8_t controller;
    int value;
    double frameMs;
};

std::string describe(const std::vector<Message>& messages)
{
    std::ostringstream text;
    for (const Message& m : messages)
        text << " CC" << int(m.controller) << "=" << m.value << "@" << std::lround(m.frameMs);
    return text.str();
}

class FeedbackUndoE2ETest : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_peer = startPeer("rondel-feedback-peer");
        ASSERT_TRUE(m_peer);
    }

    Settings settings() const
    {
        const std::string controller = m_peer->outputPort();
        return {
            {"GUI/CTRL/0/MIDI/Input1", inputPath(controller, 1, Knob)},
            {"GUI/CTRL/0/MIDI/Record", inputPath(controller, 1, Rec)},
            {"GUI/CTRL/0/MIDI/Clear", inputPath(controller, 1, ClearPad)},
            {"GUI/CTRL/0/MIDI/Output", outputPath(m_peer->inputPort(), 1, Output)},
            {"GUI/CTRL/0/AutoMode", "1"},
            {"GUI/CTRL/0/RecordCount", "1"},
            {"GUI/CTRL/0/BeatCount", "2"},
            {"GUI/MIDI/Undo", inputPath(controller, 1, UndoPad)},
            {"MIDI/IN/" + controller + "/FeedbackTo", m_peer->inputPort()},
            {"MIDI/Clock/IsInput", "0"},
        };
    }

    // press: the peer sends value on controller now; returns the frame (ms) it was written at.
    std::optional<double> press(std::uint8_t controller, std::uint8_t value)
    {
        if (!m_peer->send({ControlChange, controller, value}))
            return std::nullopt;
        const auto sent = m_peer->waitForSent(2s);
        if (!sent)
            return std::nullopt;
        // The peer's frames and this process's steady clock (both CLOCK_MONOTONIC) side by side.
        m_frameToSteadyMs = sent->monotonicSeconds * 1000.0 - sent->frameMs;
        return sent->frameMs;
    }
    // waitUntilFrame: sleeps until the peer's frame clock reaches frameMs.
    void waitUntilFrame(double frameMs)
    {
        const auto at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(frameMs + m_frameToSteadyMs)));
        std::this_thread::sleep_until(at);
    }
    // collect: what the peer received over the next duration, added to m_received.
    void collect(std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            while (auto event = m_peer->waitForReceived(0ms)) {
                if (event->bytes.size() == 3 && (event->bytes[0] & 0xF0) == 0xB0)
                    m_received.push_back({event->bytes[1], event->bytes[2], event->frameMs});
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::vector<Message> of(std::uint8_t controller, double fromMs, double toMs) const
    {
        std::vector<Message> selected;
        for (const Message& m : m_received)
            if (m.controller == controller && m.frameMs >= fromMs && m.frameMs < toMs)
                selected.push_back(m);
        return selected;
    }
    // loopValues: the output values received in one loop from fromMs, sorted.
    std::vector<int> loopValues(double fromMs) const
    {
        std::vector<int> values;
        for (const Message& m : of(Output, fromMs, fromMs + LoopMs))
            values.push_back(m.value);
        std::sort(values.begin(), values.end());
        return values;
    }

    // expectLight: a light shown by the row tick arrives at its beat, or a little later.
    static void expectLight(const Message& light, double dueMs, const char* what, const std::vector<Message>& lights)
    {
        EXPECT_GE(light.frameMs - dueMs, -EarlyMs)
            << what << " came before its beat (" << dueMs << "):" << describe(lights);
        EXPECT_LE(light.frameMs - dueMs, LightLateMs)
            << what << " came late for its beat (" << dueMs << "):" << describe(lights);
    }

    std::unique_ptr<JackPeer> m_peer;
    std::vector<Message> m_received;
    double m_frameToSteadyMs = 0.0;
};

TEST_F(FeedbackUndoE2ETest, RecShowsItsStateOnTheControllerAndUndoBringsAClearedLoopBack)
{
    ASSERT_TRUE(settingsFile().write(settings()));
    auto program = startProgram();
    ASSERT_TRUE(program);
    for (const std::string& port : {m_peer->outputPort(), m_peer->inputPort()})
        ASSERT_TRUE(graph().waitForConnection(port, 5s)) << "the program did not open " << port << ":\n"
                                                         << program->log();
    collect(500ms);
    ASSERT_FALSE(of(Rec, 0.0, 1e300).empty())
        << "the lights are sent when the feedback output opens; received:" << describe(m_received);
    EXPECT_EQ(of(Rec, 0.0, 1e300).back().value, 0) << "Rec is off at start";

    // 1. Armed, recording, finished.
    const std::optional<double> armed = press(Rec, 127);
    ASSERT_TRUE(armed);
    collect(300ms);
    const std::vector<Message> armedLights = of(Rec, *armed, 1e300);
    ASSERT_FALSE(armedLights.empty()) << "no light after Rec was pressed; received:" << describe(m_received);
    EXPECT_EQ(armedLights.front().value, 127);
    // The recording starts at the next loop start, at most one loop away: Rec's light shows 127
    // again there (after at most a blink off on the second beat).
    std::optional<double> start;
    const auto startDeadline = Clock::now() + 3s;
    while (!start && Clock::now() < startDeadline) {
        collect(20ms);
        const std::vector<Message> lights = of(Rec, *armed + 1.0, 1e300);
        for (std::size_t i = 1; i < lights.size() && !start; ++i)
            if (lights[i].value == 127)
                start = lights[i].frameMs;
    }
    ASSERT_TRUE(start) << "the recording did not start within a loop; received:" << describe(m_received);
    std::optional<double> firstMove; // the frame the knob wrote 40 at
    for (std::uint8_t value : {40, 80, 120}) {
        waitUntilFrame(*start + (value / 40) * 500.0);
        const std::optional<double> at = press(Knob, value);
        ASSERT_TRUE(at);
        firstMove = firstMove ? firstMove : at;
    }
    collect(std::chrono::milliseconds(static_cast<long>(LoopMs)));
    // 2. Auto Drop plays the loop from the recording's end: its first value (the row sent nothing
    // before, having had no loop) marks that loop start to the frame (the row hands its values
    // over ahead, each to leave at its own time). A whole loop of it is heard, then Clear.
    // The value at the loop start itself may come late: the tick that finishes the recording comes
    // after that start, and a busy machine holds it up; the row then sends it at once. The knob's
    // first value (40) is handed over ahead and marks the start: it comes back one loop after the
    // frame it was written at, plus a period on its way in (the server passes MIDI between two
    // clients one period on) and one on its way out, where the start (the Rec light) and the value
    // at the start come back with the one on the way out only.
    std::optional<double> played;
    const auto playedDeadline = Clock::now() + 3s;
    while (!played && Clock::now() < playedDeadline) {
        collect(20ms);
        for (const Message& m : of(Output, *start, 1e300))
            if (m.value == 40 && !played)
                played = m.frameMs - (*firstMove - *start) - 256.0 / 48.0;
    }
    ASSERT_TRUE(played) << "the recorded loop was not played; received:" << describe(m_received);
    EXPECT_NEAR(*played - *start, LoopMs, LightLateMs) << "the loop plays from the recording's end";
    // The loop start of the recording, to the frame: one loop before it played.
    const double loopStart = *played - LoopMs;
    const std::vector<Message> recordLights = of(Rec, *armed + 1.0, *played + 500.0);
    RecordProperty("rec_lights", describe(recordLights));
    ASSERT_GE(recordLights.size(), 3u) << describe(recordLights);
    const Message& started = recordLights[recordLights.size() - 2];
    const Message& finished = recordLights.back();
    EXPECT_EQ(started.value, 127) << "Rec's light shows the recording:" << describe(recordLights);
    EXPECT_EQ(finished.value, 0) << "Rec's light goes off when the recording finishes:" << describe(recordLights);
    expectLight(started, loopStart, "the recording's start", recordLights);
    // The end is found by the tick after the loop start and shown by the GUI thread when it takes
    // Rec's release.
    EXPECT_GE(finished.frameMs - *played, -1.0) << describe(recordLights);
    EXPECT_LT(finished.frameMs - *played, 250.0) << describe(recordLights);
    for (std::size_t i = 1; i + 2 < recordLights.size(); ++i) {
        EXPECT_EQ(recordLights[i].value, 0) << "while armed the light blinks off on the second beat";
        expectLight(recordLights[i], loopStart - BeatMs, "the blink", recordLights);
    }

    waitUntilFrame(*played + LoopMs + 1.5 * BeatMs);
    collect(10ms);
    const std::vector<int> before = loopValues(*played + 250.0);
    ASSERT_EQ(before.size(), 3u) << "a loop of the three knob values should play; received:"
                                 << describe(of(Output, *played, 1e300));
    ASSERT_TRUE(press(ClearPad, 127));
    // Cleared at the loop start after the press: silent (0) for a loop; Undo pressed in that loop.
    const double cleared = *played + 2.0 * LoopMs;
    waitUntilFrame(cleared + 0.5 * BeatMs);
    collect(10ms);
    ASSERT_TRUE(press(UndoPad, 127));
    waitUntilFrame(cleared + 2.0 * LoopMs + 0.5 * BeatMs);
    collect(100ms);
    const std::vector<Message> silent = of(Output, cleared + 100.0, cleared + LoopMs - 100.0);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](const Message& m) { return m.value == 0; }))
        << "after Clear the row sends its minimum; received:" << describe(of(Output, *played, 1e300))
        << "; the Clear was due at " << cleared;
    const std::vector<Message> atClear = of(Output, cleared - 100.0, cleared + 100.0);
    EXPECT_TRUE(std::any_of(atClear.begin(), atClear.end(), [](const Message& m) { return m.value == 0; }))
        << "the loop start after Clear sends the minimum (0); received:" << describe(of(Output, *played, 1e300));
    const std::vector<int> after = loopValues(cleared + LoopMs + 250.0);
    EXPECT_EQ(after, before) << "after Undo the loop should send the values it sent before the Clear; received:"
                             << describe(of(Output, *played, 1e300));

    // 3. Armed just after a loop start: the blink is known to the beat.
    const double next = cleared + 3.0 * LoopMs;
    waitUntilFrame(next + 200.0);
    const std::optional<double> armedAgain = press(Rec, 127);
    ASSERT_TRUE(armedAgain);
    waitUntilFrame(next + LoopMs + 500.0);
    collect(100ms);
    const std::vector<Message> blink = of(Rec, *armedAgain, next + LoopMs + 400.0);
    ASSERT_EQ(blink.size(), 3u) << "on, off on the second beat, on at the loop start:" << describe(blink);
    // The loop start where the recording begins, to the frame: a value of the played loop comes
    // a fixed time after every loop start.
    const std::vector<Message> firstLoop = of(Output, *played, *played + LoopMs);
    const auto knobFirst =
        std::find_if(firstLoop.begin(), firstLoop.end(), [](const Message& m) { return m.value == 40; });
    ASSERT_NE(knobFirst, firstLoop.end()) << describe(firstLoop);
    const Message& mark = *knobFirst;
    std::optional<double> startAgain;
    for (const Message& m : of(Output, blink[2].frameMs - LoopMs / 4.0, 1e300))
        if (m.value == mark.value && !startAgain)
            startAgain = m.frameMs - (mark.frameMs - *played);
    ASSERT_TRUE(startAgain) << "the loop no longer plays:" << describe(of(Output, next, 1e300));
    EXPECT_EQ(blink[0].value, 127);
    EXPECT_EQ(blink[1].value, 0);
    expectLight(blink[1], *startAgain - BeatMs, "the blink", blink);
    EXPECT_EQ(blink[2].value, 127);
    expectLight(blink[2], *startAgain, "the recording's start", blink);

    endProgram(*program, Ending::Terminate);
}

} // namespace
} // namespace rondel::e2e
