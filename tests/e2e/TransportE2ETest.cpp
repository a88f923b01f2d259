// The JACK transport as the tempo source, in the real program on a JACK server. A scripted
// timebase master (transport_master.py) gives bar and beat in 4/4 at 97 BPM; the program's tempo
// source is "JACK transport". One peer plays the performer's knob and Rec button into row 0, which
// records a loop of one beat; another listens to the row's output. When the master rolls the
// transport the status line must read 97.00 BPM within one beat; the recorded loop, a step from
// 10 to 100 half-way through, must start again on every transport beat: each return to 10 must
// arrive within 1 ms of the beat's frame. When the master stops the transport the row holds: it
// sends nothing more and the status line's beat stands still.
//
// The listener and the knob are two clients, so no connection feeds back on itself: JACK runs the
// knob, the program and the listener in that order within a cycle and a message lands on its frame.
//
// A cycle the server misses (an xrun, on a busy machine) moves the transport against the frame
// clock: the transport counts only the cycles that ran. The master reports each such move, and a
// loop start is compared with the beats as they lie after the latest move before it. A missed
// cycle also starts the program's frame clock afresh, and what was handed over before its line
// settled may land off its frame: a loop start within the row's look-ahead and one row tick after
// a missed cycle the listener heard, or after a move of the transport, is not judged. The row is
// listened to longer until enough starts were judged; too few judged starts are a failure, not a
// pass. Whatever the server did, every beat has its one loop start and the loop's two values come
// in turn, each once: the server runs in sync mode (scripts/test), where a missed cycle loses no
// message.

#include "tests/e2e/ProgramTest.h"
#include "tests/e2e/TransportMaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double Bpm = 97.0;
constexpr double BeatSeconds = 60.0 / Bpm;
constexpr double BeatMs = BeatSeconds * 1000.0;
constexpr int Channel = 1;
constexpr int KnobController = 20;
constexpr int RecController = 21;
constexpr int OutputController = 30;
constexpr std::uint8_t ControlChange = 0xB0;
constexpr int LoopStartValue = 10;
constexpr int HalfWayValue = 100;
// A loop boundary must arrive this close to the transport's beat.
constexpr double BoundaryLimitMs = 1.0;
// Beats of playback listened to at a time, at most MaxListens times until at least MinimumJudged
// loop starts were judged.
constexpr int ListenedBeats = 16;
constexpr int MaxListens = 3;
constexpr std::size_t MinimumJudged = 5;
// A loop start this soon after the transport moved was placed before the move.
constexpr double SettleMs = 150.0;
constexpr double JackPeriodMs = 256.0 / 48.0;

// Origin: from frame time fromMs on, transport frame 0 lies at frame time originMs.
struct Origin {
    double originMs;
    double fromMs;
};

// StatusLine: one status line the program printed (--print-status).
struct StatusLine {
    double seconds; // monotonic
    std::string text;
};

std::vector<StatusLine> statusLines(const std::string& log)
{
    std::vector<StatusLine> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        double seconds = 0.0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "status %lf %n", &seconds, &consumed) == 1 && consumed > 0)
            lines.push_back({seconds, line.substr(static_cast<std::size_t>(consumed))});
    }
    return lines;
}

Clock::time_point atMonotonic(double seconds)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

double monotonicNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

class TransportE2ETest : public ProgramTest {
  protected:
    // attempt: the whole performance in a fresh start of the program, a fresh timebase master and
    // fresh peers. When the loop does not come back as recorded while the server missed cycles,
    // and this is not the last attempt, again says so instead of a failure: a missed cycle may move
    // the master's transport under the row.
    void attempt(bool last, bool& again);
};

TEST_F(TransportE2ETest, RowsFollowTheTempoAndBeatsOfAJackTimebaseMasterAndHoldWhenItStops)
{
    constexpr int Attempts = 3;
    for (int n = 1; n <= Attempts; ++n) {
        bool again = false;
        attempt(n == Attempts, again);
        if (!again || HasFailure())
            return;
        std::printf("attempt %d disturbed: the loop did not come back whole while the server missed cycles\n", n);
    }
}

void TransportE2ETest::attempt(bool last, bool& again)
{
    auto knob = startPeer("rondel-transport-knob");
    auto ear = startPeer("rondel-transport-ear");
    ASSERT_TRUE(knob && ear);
    TransportMaster master(uniqueJackName("rondel-transport-master"), Bpm, home() / "master.log");
    ASSERT_TRUE(master.waitFor("ready", 10s)) << "the timebase master did not start: " << master.reports();

    const Settings settings{
        {"GUI/CTRL/0/MIDI/Input1", inputPath(knob->outputPort(), Channel, KnobController)},
        {"GUI/CTRL/0/MIDI/Record", inputPath(knob->outputPort(), Channel, RecController)},
        {"GUI/CTRL/0/MIDI/Output", outputPath(ear->inputPort(), Channel, OutputController)},
        {"GUI/CTRL/0/AutoMode", "1"},
        {"GUI/CTRL/0/RecordCount", "1"},
        {"GUI/CTRL/0/BeatCount", "1"},
        {"GUI/CTRL/0/Interpolation", "0"},
        {"MIDI/Clock/Source", "jack-transport"},
    };
    ASSERT_TRUE(settingsFile().write(settings));
    auto program = startProgramWith({"--midi", "jack", "--print-status"});
    ASSERT_TRUE(program);
    for (const std::string& port : {knob->outputPort(), ear->inputPort()})
        ASSERT_TRUE(graph().waitForConnection(port, 5s)) << "the program did not open " << port << ":\n"
                                                         << program->log();
    std::this_thread::sleep_for(300ms);

    // Rolling: the status line reads the master's tempo within one beat.
    ASSERT_TRUE(master.command("start"));
    const std::optional<std::string> rolling = master.waitFor("rolling", 5s);
    ASSERT_TRUE(rolling) << "the transport did not roll: " << master.reports();
    double originMs = 0.0;
    double rollingAt = 0.0;
    ASSERT_EQ(std::sscanf(rolling->c_str(), "rolling %lf %lf", &originMs, &rollingAt), 2) << *rolling;
    std::this_thread::sleep_until(atMonotonic(rollingAt + 2.0 * BeatSeconds));
    std::optional<double> tempoShownAt;
    for (const StatusLine& line : statusLines(program->log())) {
        if (line.seconds >= rollingAt && line.text.find("BPM: 97.00 ") == 0) {
            tempoShownAt = line.seconds;
            break;
        }
    }
    ASSERT_TRUE(tempoShownAt) << "the status line never read 97.00 BPM; the program's output:\n" << program->log();
    const double tempoDelayMs = (*tempoShownAt - rollingAt) * 1000.0;
    EXPECT_LE(tempoDelayMs, BeatMs) << "the status line read 97.00 BPM only " << tempoDelayMs
                                    << " ms after the transport rolled";

    // Record one beat: Rec in beat b, the knob at 10 before the loop starts at beat b + 1 and at
    // 100 half-way through it. Auto Drop plays the loop from beat b + 2 on.
    // The transport's beats lie on frames; the frames lose time against the monotonic clock at
    // each cycle the server misses. So the beats are found in monotonic time by the frame and the
    // monotonic time of a knob message written just now.
    ASSERT_TRUE(knob->send({ControlChange, KnobController, LoopStartValue}));
    const std::optional<JackPeer::Sent> probe = knob->waitForSent(2s);
    ASSERT_TRUE(probe) << "the knob wrote nothing";
    const double frameZero = probe->monotonicSeconds - probe->frameMs / 1000.0; // monotonic time of frame time 0
    const auto beatAt = [&](double seconds) { return ((seconds - frameZero) * 1000.0 - originMs) / BeatMs; };
    const double beatsNow = beatAt(monotonicNow());
    const double b = std::ceil(beatsNow) + 1.0;
    const auto atBeat = [&](double beat) { return atMonotonic(frameZero + (originMs + beat * BeatMs) / 1000.0); };
    // Rec is pressed a quarter beat (155 ms) into beat b: well after the loop start at b, so it
    // arms for the start at b + 1 (a press just after a loop start, within the row's grace or
    // before the row's next tick saw the start, counts for the start just passed), and long before
    // b + 1, whatever holds the press up on a busy machine. The knob's value is sent again until
    // the loop starts, so it is the pending value whenever Rec arrives in beat b.
    std::this_thread::sleep_until(atBeat(b + 0.25));
    knob->send({ControlChange, RecController, 127});
    for (const double at : {0.4, 0.6, 0.8, 0.9}) {
        std::this_thread::sleep_until(atBeat(b + at));
        knob->send({ControlChange, KnobController, LoopStartValue});
    }
    std::this_thread::sleep_until(atBeat(b + 1.5));
    knob->send({ControlChange, KnobController, HalfWayValue});
    // Listened to ListenedBeats at a time, up to MaxListens times, until MinimumJudged loop starts
    // lie clear of the server's missed cycles and the transport's moves.
    const unsigned xrunsBefore = ear->xruns();
    std::vector<JackPeer::Received> received;
    std::vector<Origin> origins;
    std::vector<double> xrunFrames;
    std::vector<double> offsetsMs;
    std::vector<double> startBeats; // the transport beat of every loop start after the first loop played
    std::ostringstream heard;
    for (int listen = 1; listen <= MaxListens && offsetsMs.size() < MinimumJudged; ++listen) {
        std::this_thread::sleep_until(atBeat(b + 3.0 + listen * ListenedBeats));
        while (auto event = ear->waitForReceived(0ms))
            received.push_back(*event);
        xrunFrames = ear->xrunFrames();
        origins.assign(1, {originMs, originMs});
        std::istringstream reports(master.reports());
        for (std::string line; std::getline(reports, line);) {
            Origin moved{};
            if (std::sscanf(line.c_str(), "origin %lf %lf", &moved.originMs, &moved.fromMs) == 2)
                origins.push_back(moved);
        }
        // Every return to the loop's start value after the first loop played lies on a transport
        // beat.
        offsetsMs.clear();
        startBeats.clear();
        heard.str("");
        for (const JackPeer::Received& event : received) {
            if (event.bytes.size() != 3)
                continue;
            heard << "[" << event.frameMs << " ms: " << static_cast<int>(event.bytes[2]) << "] ";
            if (event.bytes[0] != ControlChange + Channel - 1 || event.bytes[1] != OutputController ||
                event.bytes[2] != LoopStartValue)
                continue;
            const auto origin = std::find_if(origins.rbegin(), origins.rend(),
                                             [&](const Origin& o) { return o.fromMs <= event.frameMs; });
            const double beat = std::round((event.frameMs - origin->originMs) / BeatMs);
            if (beat <= b + 2.0)
                continue;
            startBeats.push_back(beat);
            if (origin->fromMs > event.frameMs - SettleMs ||
                std::any_of(xrunFrames.begin(), xrunFrames.end(), [&](double xrun) {
                    return xrun >= event.frameMs - SettleMs && xrun <= event.frameMs + 2.0 * JackPeriodMs + 1.0;
                }))
                continue;
            offsetsMs.push_back(event.frameMs - (origin->originMs + beat * BeatMs));
        }
    }
    const unsigned xruns = ear->xruns() - xrunsBefore;
    std::vector<int> values;
    for (const JackPeer::Received& event : received) {
        if (event.bytes.size() == 3 && event.bytes[1] == OutputController &&
            (!values.empty() || event.bytes[2] == LoopStartValue))
            values.push_back(event.bytes[2]);
    }
    bool valuesInTurn = true;
    for (std::size_t i = 0; i < values.size(); ++i)
        valuesInTurn = valuesInTurn && values[i] == (i % 2 == 0 ? LoopStartValue : HalfWayValue);
    const bool startsOnEveryBeat =
        startBeats.size() >= MinimumJudged &&
        std::adjacent_find(startBeats.begin(), startBeats.end(),
                           [](double beat, double next) { return next != beat + 1.0; }) == startBeats.end();
    if (!(startsOnEveryBeat && valuesInTurn) && xruns > 0 && !last) {
        again = true;
        return;
    }
    std::ostringstream knobSent;
    for (auto sent = knob->waitForSent(0ms); sent; sent = knob->waitForSent(0ms))
        knobSent << sent->frameMs << " ";
    ASSERT_GE(startBeats.size(), MinimumJudged)
        << "the loop did not start again on the transport's beats (beat " << b << " at frame time "
        << originMs + b * BeatMs << " ms; the knob wrote at " << knobSent.str() << "ms); heard " << heard.str() << " ("
        << xruns << " xruns)";
    // Whatever the server did: one loop start on every beat, and the loop's two values in turn,
    // each once.
    const auto skipped = std::adjacent_find(startBeats.begin(), startBeats.end(),
                                            [](double beat, double next) { return next != beat + 1.0; });
    EXPECT_EQ(skipped, startBeats.end()) << "the loop started on beat " << *skipped << " and next on beat "
                                         << *std::next(skipped) << "; heard " << heard.str() << " (" << xruns
                                         << " xruns)";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int expected = i % 2 == 0 ? LoopStartValue : HalfWayValue;
        if (values[i] != expected) {
            ADD_FAILURE() << "value " << i << " of the loop played back is " << values[i] << ", not " << expected
                          << " (a value lost or repeated); heard " << heard.str() << " (" << xruns << " xruns)";
            break;
        }
    }
    ASSERT_GE(offsetsMs.size(), MinimumJudged)
        << "only " << offsetsMs.size() << " of " << startBeats.size() << " loop starts lie clear of the server's "
        << xruns << " missed cycles and " << origins.size() - 1 << " transport moves: the timing was not judged";
    double worst = 0.0;
    double sum = 0.0;
    for (const double offset : offsetsMs) {
        worst = std::max(worst, std::abs(offset));
        sum += offset;
    }
    const double mean = sum / static_cast<double>(offsetsMs.size());
    std::ostringstream offsets;
    for (const double offset : offsetsMs)
        offsets << std::round(offset * 1000.0) / 1000.0 << " ";
    std::printf("97 BPM transport: status read 97.00 after %.1f ms; %zu of %zu loop starts judged, offset from "
                "the beat mean %+.3f ms, worst %.3f ms; %u xruns, %zu transport moves\n",
                tempoDelayMs, offsetsMs.size(), startBeats.size(), mean, worst, xruns, origins.size() - 1);
    RecordProperty("tempo_shown_after_us", static_cast<int>(std::lround(tempoDelayMs * 1000.0)));
    RecordProperty("boundary_offset_mean_us", static_cast<int>(std::lround(mean * 1000.0)));
    RecordProperty("boundary_offset_worst_us", static_cast<int>(std::lround(worst * 1000.0)));
    RecordProperty("xruns", static_cast<int>(xruns));
    EXPECT_LE(worst, BoundaryLimitMs) << "loop starts lie off the transport's beats by (ms): " << offsets.str() << "; "
                                      << xruns << " xruns";

    // Stopped: the row holds, sending nothing after what it had handed over, and the status line
    // stands still.
    ASSERT_TRUE(master.command("stop"));
    const std::optional<std::string> stopped = master.waitFor("stopped", 5s);
    ASSERT_TRUE(stopped) << master.reports();
    double stoppedAt = 0.0;
    ASSERT_EQ(std::sscanf(stopped->c_str(), "stopped %lf", &stoppedAt), 1);
    std::this_thread::sleep_until(atMonotonic(stoppedAt + 3.0 * BeatSeconds));
    std::vector<double> lateMs;
    for (auto event = ear->waitForReceived(0ms); event; event = ear->waitForReceived(0ms))
        lateMs.push_back(event->frameMs);
    // The row's look-ahead and the row tick: what was handed over before the stop was seen.
    const double stopFrameMs = originMs + (stoppedAt - rollingAt) * 1000.0;
    const auto afterHold =
        std::count_if(lateMs.begin(), lateMs.end(), [&](double ms) { return ms > stopFrameMs + 2.0 * SettleMs; });
    EXPECT_EQ(afterHold, 0) << "the row went on sending after the transport stopped";
    // The tempo line is printed when it changes, at most once a second: after the stop at most the
    // line as it stood (a change held back by that second), then nothing.
    std::vector<std::string> shown;
    std::string last;
    for (const StatusLine& line : statusLines(program->log())) {
        if (line.text.find("BPM: ") != 0)
            continue;
        last = line.text;
        if (line.seconds > stoppedAt + 0.2)
            shown.push_back(line.text);
    }
    EXPECT_LE(shown.size(), 1u) << "the status line moved while the transport stood: " << shown.front() << " ... "
                                << shown.back();
    EXPECT_EQ(last.find("BPM: 97.00 "), 0u) << last;

    endProgram(*program, Ending::Terminate);
    EXPECT_EQ(settingsFile().read()["MIDI/Clock/Source"], "jack-transport");
}

} // namespace
} // namespace rondel::e2e
