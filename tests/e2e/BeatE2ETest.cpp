// One beat that keeps its place, in the real program on a JACK server, measured by frame at the
// peers.
//
// A MIDI clock master (the scripted peer's master mode) is the program's clock input. It sends
// Start and 120 BPM; row 0 records a loop of two beats from a knob and plays it to a listener.
// The master then moves to 126 BPM and later to 90 BPM without a break, stops, continues, and
// continues again after a Song Position Pointer to bar 3. Every loop start from two beats after
// each change must lie on the master's beat (a multiple of the loop's 48 ticks since Start or the
// pointer) within 1 ms, and the loop's phase against the master's beats must move by less than
// 0.01 beat across each change. While the master stands the row sends nothing.
//
// The internal clock: Immediate Mode on, BEAT tapped into a tempo and a four-beat loop recorded;
// then a new series of taps (its first tap is the new beat 0) changes the tempo ten times. A
// peer counts the Timing Clocks the program sends from the last Start: every 96th must lie within
// one frame of the four-beat loop's start, before and after every change.
//
// Order and completeness are judged in every run (every loop start once, in turn with the value
// half-way; every tick once); the precision only away from the cycles the server missed and from
// the messages the program says it sent late (--print-status), and a run disturbed throughout is
// made again, up to Attempts.

#include "tests/e2e/ProgramTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Channel = 1;
constexpr int KnobController = 20;
constexpr int RecController = 21;
constexpr int BeatController = 24;
constexpr int OutputController = 30;
constexpr std::uint8_t ControlChange = 0xB0;
constexpr int LoopStartValue = 10;
constexpr int HalfWayValue = 100;
constexpr double FrameMs = 1.0 / 48.0;
constexpr double JackPeriodMs = 256.0 / 48.0;
// A loop start this close to a missed cycle (before it: placed through a line the miss moved;
// after it: the line fits afresh) is not judged for precision.
constexpr double XrunMarginMs = 150.0;
constexpr int Attempts = 3;
// How long after a tempo change (the tap that made it) the rows may still hand over loop starts
// placed on the tempo before it: their look-ahead and a JACK period, and the tap's way to the
// program's GUI thread.
constexpr double ChangeShadowMs = 150.0;

Clock::time_point atMonotonic(double seconds)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

bool nearXrun(double frameMs, const std::vector<double>& xruns)
{
    return std::any_of(xruns.begin(), xruns.end(), [&](double x) {
        return x >= frameMs - XrunMarginMs && x <= frameMs + 2.0 * JackPeriodMs + 1.0;
    });
}

// Heard: the row's output as the listener received it, CC values by frame.
struct Heard {
    double frameMs;
    int value;
};

std::vector<Heard> rowOutput(const std::vector<JackPeer::Received>& received)
{
    std::vector<Heard> heard;
    for (const JackPeer::Received& event : received) {
        if (event.bytes.size() == 3 && event.bytes[0] == ControlChange + Channel - 1 &&
            event.bytes[1] == OutputController)
            heard.push_back({event.frameMs, event.bytes[2]});
    }
    return heard;
}

std::string describe(const std::vector<Heard>& heard)
{
    std::ostringstream text;
    for (const Heard& h : heard)
        text << "[" << h.frameMs << ": " << h.value << "] ";
    return text.str();
}

// inTurn: the loop's two values alternate, each once, from the first loop start on.
bool inTurn(const std::vector<Heard>& heard)
{
    auto first = std::find_if(heard.begin(), heard.end(), [](const Heard& h) { return h.value == LoopStartValue; });
    for (auto h = first; h != heard.end(); ++h) {
        if (h->value != ((h - first) % 2 == 0 ? LoopStartValue : HalfWayValue))
            return false;
    }
    return true;
}

// lateNotices: the times (monotonic seconds) of the program's notices (--print-status) of
// messages its ports sent late, from monotonic time from on. A message handed over too late (the
// machine held the row timer up beyond its look-ahead, or a value that was due before the program
// could know it: the first loop start after Auto Drop, the tick after Continue) goes out at once,
// off its frame; the notice comes within about a second after it. A loop start or bar with a
// notice in the LateWindow after it is not judged for precision.
std::vector<double> lateNotices(const std::string& log, double from)
{
    std::vector<double> notices;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        double seconds = 0.0;
        int late = 0;
        if (std::sscanf(line.c_str(), "status %lf MIDI: %d late", &seconds, &late) == 2 && seconds >= from &&
            late > 0) {
            notices.push_back(seconds);
            std::printf("%s (%.3f s into the run)\n", line.c_str(), seconds - from);
        }
    }
    return notices;
}

// lateNear: a notice of a message sent late from just before frameMs to LateWindowMs after it;
// zero: the monotonic time (s) of frame time 0.
constexpr double LateWindowMs = 1200.0;
bool lateNear(double frameMs, const std::vector<double>& notices, double zero)
{
    return std::any_of(notices.begin(), notices.end(), [&](double seconds) {
        const double noticeMs = (seconds - zero) * 1000.0;
        return noticeMs >= frameMs - 100.0 && noticeMs <= frameMs + LateWindowMs;
    });
}

double monotonicNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

class BeatE2ETest : public ProgramTest {
  protected:
    // rowSettings: row 0 records the knob (CC 20, Rec on CC 21) as a loop of beats beats with one
    // pass and Auto Drop, and plays it to the listener on CC 30, stepwise.
    Settings rowSettings(const JackPeer& knob, const JackPeer& ear, int beats) const
    {
        return {
            {"GUI/CTRL/0/MIDI/Input1", inputPath(knob.outputPort(), Channel, KnobController)},
            {"GUI/CTRL/0/MIDI/Record", inputPath(knob.outputPort(), Channel, RecController)},
            {"GUI/CTRL/0/MIDI/Output", outputPath(ear.inputPort(), Channel, OutputController)},
            {"GUI/CTRL/0/AutoMode", "1"},
            {"GUI/CTRL/0/RecordCount", "1"},
            {"GUI/CTRL/0/BeatCount", std::to_string(beats)},
            {"GUI/CTRL/0/Interpolation", "0"},
        };
    }

    // frameZero: the monotonic time (s) of frame time 0, from a message the knob writes now.
    static std::optional<double> frameZero(JackPeer& knob)
    {
        if (!knob.send({ControlChange, KnobController, LoopStartValue}))
            return std::nullopt;
        const std::optional<JackPeer::Sent> probe = knob.waitForSent(2s);
        if (!probe)
            return std::nullopt;
        return probe->monotonicSeconds - probe->frameMs / 1000.0;
    }

    // record: plays the loop into the row: Rec in the loop before the one starting at startMs
    // (frame time), the knob at the start value until then and at the value half-way at
    // halfWayMs.
    static void record(JackPeer& knob, double zero, double startMs, double halfWayMs, double loopMs)
    {
        const auto at = [&](double frameMs) { return atMonotonic(zero + frameMs / 1000.0); };
        std::this_thread::sleep_until(at(startMs - 0.75 * loopMs));
        knob.send({ControlChange, RecController, 127});
        for (const double before : {0.6, 0.45, 0.3, 0.15, 0.05}) {
            std::this_thread::sleep_until(at(startMs - before * loopMs));
            knob.send({ControlChange, KnobController, LoopStartValue});
        }
        std::this_thread::sleep_until(at(halfWayMs));
        knob.send({ControlChange, KnobController, HalfWayValue});
    }
};

// A stretch of the master's run: from its first tick (a Start, a tempo change, a Continue) to its
// end, at one tempo.
struct Stretch {
    const char* what;
    double fromMs;  // the frame of its first tick (the change)
    double untilMs; // the frame of the Stop or change after it
    double tickMs;  // the master's tick there
};

TEST_F(BeatE2ETest, RowsFollowAClockMasterInPhaseThroughTempoChangesStopContinueAndASongPosition)
{
    constexpr double StartBpm = 120.0;
    constexpr int LoopTicks = 48; // a loop of two beats
    const auto tickMsAt = [](double bpm) { return 60000.0 / bpm / 24.0; };
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        auto knob = startPeer("rondel-beat-knob");
        auto ear = startPeer("rondel-beat-ear");
        auto master = startPeer("rondel-beat-master");
        ASSERT_TRUE(knob && ear && master);
        Settings settings = rowSettings(*knob, *ear, 2);
        settings["MIDI/Clock/Source"] = "input";
        settings["MIDI/Clock/IsInput"] = "1";
        settings["MIDI/Clock/Input"] = master->outputPort();
        ASSERT_TRUE(settingsFile().write(settings));
        auto program = startProgramWith({"--midi", "jack", "--print-status"});
        ASSERT_TRUE(program);
        for (const std::string& port : {knob->outputPort(), ear->inputPort(), master->outputPort()})
            ASSERT_TRUE(graph().waitForConnection(port, 5s)) << "the program did not open " << port << ":\n"
                                                             << program->log();
        std::this_thread::sleep_for(300ms);
        const std::optional<double> zero = frameZero(*knob);
        ASSERT_TRUE(zero) << "the knob wrote nothing";
        const auto frameNow = [&] {
            return (std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - *zero) * 1000.0;
        };
        const auto sleepUntilFrame = [&](double frameMs) {
            std::this_thread::sleep_until(atMonotonic(*zero + frameMs / 1000.0));
        };

        // Start at 120 BPM; the follower settles over two seconds, then the loop is recorded from
        // the first two-beat boundary a beat and a half ahead.
        const double performanceFrom = monotonicNow();
        std::vector<Stretch> stretches;
        ASSERT_TRUE(master->master("start " + std::to_string(tickMsAt(StartBpm))));
        std::this_thread::sleep_for(2s);
        std::vector<JackPeer::MasterEvent> events = master->masterEvents();
        ASSERT_FALSE(events.empty()) << "the master sent nothing";
        ASSERT_EQ(events.front().kind, "mstart");
        const JackPeer::MasterEvent last = events.back();
        const auto loopStart =
            static_cast<std::int64_t>(std::ceil((static_cast<double>(last.position) + 36.0) / LoopTicks) * LoopTicks);
        const double startMs = last.frameMs + static_cast<double>(loopStart - last.position) * tickMsAt(StartBpm);
        const double loopMs = LoopTicks * tickMsAt(StartBpm);
        record(*knob, *zero, startMs, startMs + loopMs / 2.0, loopMs);
        // Auto Drop plays it from the next loop start; four more loops at 120.
        sleepUntilFrame(startMs + 5.0 * loopMs);
        stretches.push_back({"Start at 120 BPM", events.front().frameMs, 0.0, tickMsAt(StartBpm)});

        // The changes, each followed by four loops (at the new tempo) and a beat.
        struct Change {
            const char* what;
            std::string command;
            double bpm;
        };
        const std::vector<Change> changes{
            {"126 BPM", "tempo " + std::to_string(tickMsAt(126.0)), 126.0},
            {"90 BPM", "tempo " + std::to_string(tickMsAt(90.0)), 90.0},
            {"Continue", "continue", 90.0},
            {"Continue after a pointer to bar 3", "continue", 90.0},
        };
        std::vector<double> stops;
        for (const Change& change : changes) {
            if (change.command == "continue") {
                ASSERT_TRUE(master->master("stop"));
                std::this_thread::sleep_for(1500ms);
                stops.push_back(frameNow());
                if (std::string(change.what).find("pointer") != std::string::npos) {
                    ASSERT_TRUE(master->master("pointer 32")); // bar 3: beat 8, tick 192
                    std::this_thread::sleep_for(100ms);
                }
            }
            const double from = frameNow();
            ASSERT_TRUE(master->master(change.command));
            stretches.back().untilMs = from;
            stretches.push_back({change.what, from, 0.0, tickMsAt(change.bpm)});
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(4.5 * LoopTicks * tickMsAt(change.bpm)));
        }
        ASSERT_TRUE(master->master("stop"));
        std::this_thread::sleep_for(1s);
        stretches.back().untilMs = frameNow();

        // Each stretch begins at its first master event after the command: the tick after a tempo
        // change, the Continue.
        events = master->masterEvents();
        std::map<std::int64_t, double> tickFrames; // the latest tick of each position
        std::vector<JackPeer::MasterEvent> ticks;
        for (const JackPeer::MasterEvent& e : events) {
            if (e.kind == "mtick")
                ticks.push_back(e);
        }
        for (std::size_t s = 1; s < stretches.size(); ++s) {
            const auto first = std::find_if(ticks.begin(), ticks.end(), [&](const JackPeer::MasterEvent& e) {
                return e.frameMs > stretches[s].fromMs;
            });
            ASSERT_NE(first, ticks.end()) << stretches[s].what << ": the master sent no tick after it";
            // A tempo change takes effect from the tick after the last one at the old tempo.
            stretches[s].fromMs = first->frameMs;
        }

        const std::vector<double> xruns = ear->xrunFrames();
        const std::vector<Heard> heard = rowOutput([&] {
            std::vector<JackPeer::Received> all;
            while (auto event = ear->waitForReceived(0ms))
                all.push_back(*event);
            return all;
        }());
        EXPECT_TRUE(inTurn(heard)) << "the loop's values did not come in turn, each once: " << describe(heard);
        // Half a loop apart at the fastest tempo, never in a burst (at Continue, or at the pointer).
        const auto burst = std::adjacent_find(
            heard.begin(), heard.end(), [](const Heard& a, const Heard& b) { return b.frameMs - a.frameMs < 100.0; });
        EXPECT_EQ(burst, heard.end()) << "the row sent its loop in a burst at " << burst->frameMs
                                      << " ms: " << describe(heard);

        // Every loop start, in the stretch it lies in, against the master's tick there: the
        // master's tick of a loop start's position lies within 1 ms of it.
        struct Judged {
            std::size_t stretch;
            std::int64_t position;
            double frameMs;
            double offsetMs;
            bool precise; // clear of the server's missed cycles (and of messages sent late, below)
        };
        std::vector<Judged> judged;
        std::ostringstream misplaced;
        const double dropMs = startMs + loopMs;
        for (const Heard& h : heard) {
            // The first loop start after the drop is placed by the tick that finished the
            // recording; the ones after it by the beat.
            if (h.value != LoopStartValue || h.frameMs < dropMs + loopMs / 4.0)
                continue;
            const auto stretch = std::find_if(stretches.rbegin(), stretches.rend(),
                                              [&](const Stretch& s) { return s.fromMs <= h.frameMs + 1.0; });
            if (stretch == stretches.rend())
                continue;
            const auto s = static_cast<std::size_t>(stretches.rend() - stretch - 1);
            // The master's tick nearest the loop start, within the stretch.
            const auto nearest = std::min_element(ticks.begin(), ticks.end(), [&](const auto& a, const auto& b) {
                return std::abs(a.frameMs - h.frameMs) < std::abs(b.frameMs - h.frameMs);
            });
            if (nearest == ticks.end())
                continue;
            if (h.frameMs < stretch->fromMs + 2.0 * 24.0 * stretch->tickMs)
                continue; // within the two beats after the change
            // The master's loop boundary nearest it: the tick of the nearest multiple of 48.
            const std::int64_t boundary =
                static_cast<std::int64_t>(std::llround(static_cast<double>(nearest->position) / LoopTicks)) * LoopTicks;
            const auto onBoundary = std::min_element(ticks.begin(), ticks.end(), [&](const auto& a, const auto& b) {
                const double da = a.position == boundary ? std::abs(a.frameMs - h.frameMs) : 1e300;
                const double db = b.position == boundary ? std::abs(b.frameMs - h.frameMs) : 1e300;
                return da < db;
            });
            if (onBoundary == ticks.end() || onBoundary->position != boundary)
                continue;
            const double offset = h.frameMs - onBoundary->frameMs;
            if (nearest->position % LoopTicks != 0)
                misplaced << "[" << stretch->what << ": a loop start at " << h.frameMs << " ms on tick "
                          << nearest->position << ", " << offset << " ms off the boundary] ";
            judged.push_back({s, boundary, h.frameMs, offset, !nearXrun(h.frameMs, xruns)});
        }
        EXPECT_EQ(misplaced.str(), "") << "loop starts off the master's two-beat boundaries; heard " << describe(heard);

        // While the master stood, the row sent nothing (after what it had handed over before it
        // saw the Stop).
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const double stoppedMs = stops[i] - 1400.0;
            const auto during = std::count_if(heard.begin(), heard.end(), [&](const Heard& h) {
                return h.frameMs > stoppedMs + 200.0 && h.frameMs < stops[i] + 50.0;
            });
            EXPECT_EQ(during, 0) << "the row went on playing while the master stood (stop " << i + 1 << ")";
        }

        // Precision per stretch, and the phase across each change, in a run whose ports sent
        // nothing late.
        const unsigned xrunCount = ear->xruns();
        const std::vector<double> late = lateNotices(program->log(), performanceFrom);
        for (Judged& j : judged)
            j.precise = j.precise && !lateNear(j.frameMs, late, *zero);
        std::vector<double> mean(stretches.size(), 0.0);
        std::vector<double> worst(stretches.size(), 0.0);
        std::vector<int> count(stretches.size(), 0);
        std::vector<int> all(stretches.size(), 0);
        for (const Judged& j : judged) {
            ++all[j.stretch];
            if (!j.precise)
                continue;
            ++count[j.stretch];
            mean[j.stretch] += j.offsetMs;
            worst[j.stretch] = std::max(worst[j.stretch], std::abs(j.offsetMs));
        }
        bool disturbed = false;
        for (std::size_t s = 0; s < stretches.size(); ++s) {
            EXPECT_GE(all[s], 2) << stretches[s].what << ": only " << all[s]
                                 << " loop starts two beats after the change; heard " << describe(heard);
            if (count[s] == 0) {
                disturbed = true;
                continue;
            }
            mean[s] /= count[s];
            std::printf("%-34s %d of %d loop starts judged, offset from the master's beat mean %+.4f ms, worst %.4f "
                        "ms\n",
                        stretches[s].what, count[s], all[s], mean[s], worst[s]);
            EXPECT_LE(worst[s], 1.0) << stretches[s].what << ": loop starts lie off the master's beat by up to "
                                     << worst[s] << " ms (" << xrunCount << " xruns)";
            RecordProperty(std::string("worst_us_") + std::to_string(s),
                           static_cast<int>(std::lround(worst[s] * 1000)));
        }
        for (std::size_t s = 1; s < stretches.size(); ++s) {
            if (count[s] == 0 || count[s - 1] == 0)
                continue;
            const double moved =
                mean[s] / (24.0 * stretches[s].tickMs) - mean[s - 1] / (24.0 * stretches[s - 1].tickMs);
            std::printf("phase moved across \"%s\": %+.5f beat\n", stretches[s].what, moved);
            EXPECT_LT(std::abs(moved), 0.01) << "the loop's phase against the master's beats moved by " << moved
                                             << " beat across " << stretches[s].what;
        }
        endProgram(*program, Ending::Terminate);
        if (!disturbed || HasFailure() || attempt == Attempts) {
            if (disturbed)
                std::printf("a stretch was disturbed throughout by the server's %u missed cycles: its precision was "
                            "not judged\n",
                            xrunCount);
            return;
        }
        std::printf("attempt %d disturbed (%u xruns): made again\n", attempt, xrunCount);
    }
}

TEST_F(BeatE2ETest, EveryBarOfTheSentClockLiesOnAFourBeatLoopsStartAcrossTenTapTempoChanges)
{
    constexpr int BarTicks = 96;
    // The second series of taps: its first tap is the new beat 0, each later one a new tempo.
    const std::vector<double> intervalsMs{520, 480, 450, 500, 540, 470, 430, 490, 510, 460};
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        auto knob = startPeer("rondel-tap-knob");
        auto ear = startPeer("rondel-tap-ear");
        auto counter = startPeer("rondel-tap-counter");
        ASSERT_TRUE(knob && ear && counter);
        Settings settings = rowSettings(*knob, *ear, 4);
        settings["MIDI/Clock/Source"] = "output";
        settings["MIDI/Clock/IsInput"] = "0";
        settings["MIDI/Clock/Send"] = "1";
        settings["MIDI/Clock/" + counter->inputPort()] = "1";
        settings["GUI/MIDI/Beat"] = inputPath(knob->outputPort(), Channel, BeatController);
        settings["GUI/ImmediateMode"] = "1";
        ASSERT_TRUE(settingsFile().write(settings));
        auto program = startProgramWith({"--midi", "jack", "--print-status"});
        ASSERT_TRUE(program);
        for (const std::string& port : {knob->outputPort(), ear->inputPort(), counter->inputPort()})
            ASSERT_TRUE(graph().waitForConnection(port, 5s)) << "the program did not open " << port << ":\n"
                                                             << program->log();
        std::this_thread::sleep_for(3s); // the frame clock's fit forms before the clock is judged
        const std::optional<double> zero = frameZero(*knob);
        ASSERT_TRUE(zero) << "the knob wrote nothing";
        const auto tap = [&] {
            knob->send({ControlChange, BeatController, 127});
            knob->send({ControlChange, BeatController, 0}, 64);
        };
        std::vector<JackPeer::Received> counted;
        const auto drain = [&] {
            while (auto event = counter->waitForReceived(0ms))
                counted.push_back(*event);
        };

        // The first series: 120 BPM from its first tap.
        auto begin = Clock::now();
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_until(begin + i * 500ms);
            tap();
        }
        std::this_thread::sleep_for(1500ms);
        drain();
        const auto lastStart = [&] {
            return std::find_if(counted.rbegin(), counted.rend(),
                                [](const JackPeer::Received& e) { return e.bytes == std::vector<std::uint8_t>{0xFA}; });
        };
        ASSERT_NE(lastStart(), counted.rend()) << "the tapped clock sent no Start";
        std::vector<double> ticks;
        for (auto e = lastStart().base(); e != counted.end(); ++e) {
            if (e->bytes == std::vector<std::uint8_t>{0xF8})
                ticks.push_back(e->frameMs);
        }
        ASSERT_GE(ticks.size(), 48u) << "the tapped clock sent too few ticks";
        const double tickMs = (ticks.back() - ticks[ticks.size() - 25]) / 24.0;
        const auto n = static_cast<std::int64_t>(ticks.size() - 1);
        const std::int64_t bar = (n + BarTicks + BarTicks - 1) / BarTicks * BarTicks;
        const double startMs = ticks.back() + static_cast<double>(bar - n) * tickMs;
        record(*knob, *zero, startMs, startMs + 48.0 * tickMs, BarTicks * tickMs);
        std::this_thread::sleep_until(atMonotonic(*zero + (startMs + 1.25 * BarTicks * tickMs) / 1000.0));

        // The second series: beat 0 at its first tap, then ten tempo changes; then four bars.
        const double seriesFrom = monotonicNow();
        begin = Clock::now();
        auto at = begin;
        tap();
        std::vector<double> changedAt; // monotonic seconds of each tempo change's tap
        for (const double interval : intervalsMs) {
            at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(interval));
            std::this_thread::sleep_until(at);
            changedAt.push_back(monotonicNow());
            tap();
        }
        std::this_thread::sleep_for(8s);
        drain();
        const std::vector<double> xruns = counter->xrunFrames();
        std::vector<JackPeer::Received> fromEar;
        while (auto event = ear->waitForReceived(0ms))
            fromEar.push_back(*event);
        const std::vector<Heard> heard = rowOutput(fromEar);

        // From the last Start on: Timing Clock only, each once (no interval twice or half the one
        // before it).
        const auto start = lastStart();
        ASSERT_NE(start, counted.rend());
        ticks.clear();
        std::ostringstream strange;
        for (auto e = start.base(); e != counted.end(); ++e) {
            if (e->bytes == std::vector<std::uint8_t>{0xF8})
                ticks.push_back(e->frameMs);
            else
                strange << static_cast<int>(e->bytes[0]) << " at " << e->frameMs << " ";
        }
        EXPECT_EQ(strange.str(), "") << "bytes other than Timing Clock after the last Start";
        ASSERT_GE(ticks.size(), static_cast<std::size_t>(4 * BarTicks)) << "the clock stopped early";
        for (std::size_t i = 2; i < ticks.size(); ++i) {
            const double gap = ticks[i] - ticks[i - 1];
            const double before = ticks[i - 1] - ticks[i - 2];
            if (!(gap > 0.6 * before && gap < 1.6 * before)) {
                ADD_FAILURE() << "tick " << i << " since Start follows the one before by " << gap << " ms, after "
                              << before << " ms: a tick left out or sent twice";
                break;
            }
        }
        // The tempo changes the counter saw: runs of ticks a steady interval apart (to a frame and
        // a half: the ticks lie on frames), at least half a beat long.
        std::vector<double> tempos;
        for (std::size_t i = 1, run = 0; i < ticks.size(); ++i) {
            const double gap = ticks[i] - ticks[i - 1];
            if (run > 0 &&
                std::abs(gap - (ticks[i - 1] - ticks[i - 1 - run]) / static_cast<double>(run)) > 1.5 * FrameMs)
                run = 0;
            if (++run == 12)
                tempos.push_back(60000.0 / (24.0 * gap));
        }
        std::ostringstream tempoText;
        for (const double bpm : tempos)
            tempoText << std::round(bpm * 100.0) / 100.0 << " ";
        std::printf("tempos the counter saw since the last Start: %s\n", tempoText.str().c_str());
        EXPECT_GE(tempos.size(), 8u) << "the taps hardly changed the tempo: " << tempoText.str();
        // Start goes with the first tick (both placed through the frame clock's line: within a
        // frame, never after the tick).
        const double startFrame = start.base()[-1].frameMs;
        EXPECT_LE(startFrame, ticks.front()) << "Start comes after the first tick";
        EXPECT_NEAR(startFrame, ticks.front(), FrameMs + 1e-3) << "Start does not go with the first tick";

        // Every bar from the first after the Start: a loop start within one frame of its tick,
        // and none elsewhere. The program places the rows and the clock's ticks through its frame
        // clock's line. So each bar's loop start must lie within one frame of the run's common
        // offset (the beat the ticks and the loops share, across every change), and that offset
        // within a frame of the tick.
        std::vector<double> loopStarts;
        for (const Heard& h : heard) {
            if (h.value == LoopStartValue && h.frameMs > ticks[BarTicks] - 5.0)
                loopStarts.push_back(h.frameMs);
        }
        EXPECT_TRUE(inTurn(heard)) << "the loop's values did not come in turn, each once: " << describe(heard);
        const std::vector<double> late = lateNotices(program->log(), seriesFrom);
        std::ostringstream offsets; // each bar's loop start against its tick
        int judged = 0;
        int shadowed = 0;
        double worst = 0.0;
        std::vector<double> judgedOffsets;
        std::ostringstream missing;
        for (std::size_t k = BarTicks; k < ticks.size(); k += BarTicks) {
            const auto nearest = std::min_element(loopStarts.begin(), loopStarts.end(), [&](double a, double b) {
                return std::abs(a - ticks[k]) < std::abs(b - ticks[k]);
            });
            if (nearest == loopStarts.end() || std::abs(*nearest - ticks[k]) > 5.0) {
                missing << "tick " << k << " at " << ticks[k] << " ms; ";
                continue;
            }
            offsets << std::showpos << *nearest - ticks[k] << std::noshowpos << " ms at tick " << k << "; ";
            // A bar just after a tempo change: the rows had handed its loop start over on the
            // tempo before the change (they hand over further ahead than the clock), the clock
            // its tick on the new one. Left open, said, not judged.
            const bool justChanged = std::any_of(changedAt.begin(), changedAt.end(), [&](double seconds) {
                const double changeMs = (seconds - *zero) * 1000.0;
                return ticks[k] >= changeMs && ticks[k] < changeMs + ChangeShadowMs;
            });
            if (justChanged) {
                ++shadowed;
                offsets << "(just after a change) ";
            }
            if (nearXrun(ticks[k], xruns) || lateNear(ticks[k], late, *zero) || justChanged)
                continue;
            ++judged;
            worst = std::max(worst, std::abs(*nearest - ticks[k]));
            judgedOffsets.push_back(*nearest - ticks[k]);
        }
        double common = 0.0;
        double spread = 0.0;
        if (!judgedOffsets.empty()) {
            std::vector<double> sorted = judgedOffsets;
            std::sort(sorted.begin(), sorted.end());
            common = sorted[sorted.size() / 2];
            for (const double offset : judgedOffsets)
                spread = std::max(spread, std::abs(offset - common));
        }
        EXPECT_EQ(missing.str(), "") << "bars of the sent clock without a loop start: heard " << describe(heard);
        EXPECT_EQ(loopStarts.size(), (ticks.size() - 1) / BarTicks)
            << "loop starts besides the bars: " << describe(heard);
        std::printf("ten tap changes: %zu ticks since Start, %d of %zu bars judged: worst %.4f ms off the loop's "
                    "start, %.4f ms off the common offset of %+.4f ms (a frame is %.4f ms); %u xruns, %d notices of "
                    "messages sent late; %d bars just after a change not judged (%s)\n",
                    ticks.size(), judged, (ticks.size() - 1) / BarTicks, worst, spread, common, FrameMs,
                    counter->xruns(), static_cast<int>(late.size()), shadowed, offsets.str().c_str());
        RecordProperty("bars_judged", judged);
        RecordProperty("bar_worst_ns", static_cast<int>(std::lround(worst * 1e6)));
        RecordProperty("bar_spread_ns", static_cast<int>(std::lround(spread * 1e6)));
        if (judged > 0) {
            EXPECT_LE(spread, FrameMs + 1e-3) << "a bar of the sent clock lies " << spread
                                              << " ms off the others' place on the loops: " << offsets.str();
            EXPECT_LE(std::abs(common), FrameMs + 1e-3)
                << "the sent clock's bars lie " << common << " ms off the loops' starts: " << offsets.str();
        }
        endProgram(*program, Ending::Terminate);
        if (judged >= 3 || HasFailure() || attempt == Attempts) {
            if (judged == 0 && missing.str().empty())
                std::printf("no bar was clear of the server's missed cycles and of messages sent late: the "
                            "precision was not judged\n");
            return;
        }
        std::printf("attempt %d disturbed: %d bars judged\n", attempt, judged);
    }
}

} // namespace
} // namespace rondel::e2e
