// Link as the tempo source in the real program, on a JACK server, in a network namespace of the
// loopback alone. The second Link peer is a process of its own (rondel_link_peer) with a JACK
// input that is heard 7 ms after a message reaches it; it tells for every message it receives the
// session's beat at the moment the message is heard. A scripted knob (rondel_jack_peer) records a
// loop of one bar into row 0, whose output goes to the Link peer, and taps BEAT; the internal clock
// is sent to the Link peer too.
//
// The performance: the peer's session runs at 97 BPM before the program starts; the program,
// chosen Link, shows 97.00 within a beat of joining. A loop recorded on a bar starts again on every
// bar of the session, within 1 ms, at 97 BPM and after the peer moved the session to 133 BPM, which
// the program shows within a beat; every 96th Timing Clock since each Start lies on a bar within
// 1 ms. Two taps of BEAT half a second apart propose 120 BPM, which the peer reads within 100 ms
// of the second tap. The peer stops the session: within a beat the row sends nothing more and the
// clock stops; it starts again: the clock starts on the next bar and the loop starts there again.
// The peer leaves: the program plays on at the tempo it had, alone.
//
// A cycle the server misses (an xrun, on a busy machine) moves frames against the clock: what is
// heard within SettleSeconds of one is not judged, and too few judged loop starts or ticks are a
// failure, not a pass.

#include "tests/e2e/ProgramTest.h"
#include "tests/link/LinkPeerProcess.h"
#include "tests/link/LoopbackNamespace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Heard = LinkPeerProcess::Heard;

constexpr int Channel = 1;
constexpr int KnobController = 20;
constexpr int RecController = 21;
constexpr int TapController = 22;
constexpr int OutputController = 30;
constexpr std::uint8_t ControlChange = 0xB0;
constexpr std::uint8_t TimingClock = 0xF8;
constexpr std::uint8_t Start = 0xFA;
constexpr std::uint8_t Stop = 0xFC;
constexpr int LoopStartValue = 10;
constexpr int HalfWayValue = 100;
constexpr double Bar = 4.0;
// 7 ms at 48 kHz: the Link peer is heard this long after a message reaches its port.
constexpr unsigned LatencyFrames = 336;
constexpr double LimitMs = 1.0;
constexpr double SettleSeconds = 0.3;
// At least this many loop starts and bars of the sent clock are judged (three at each tempo).
constexpr std::size_t MinimumJudged = 9;

double monotonicNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void sleepUntil(double seconds)
{
    std::this_thread::sleep_until(
        Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))));
}

// Printed: one line the program printed (--print-status) of a kind ("status", "link").
struct Printed {
    double seconds;
    std::string text;
};

std::vector<Printed> printed(const std::string& log, const std::string& kind)
{
    std::vector<Printed> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        double seconds = 0.0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), (kind + " %lf %n").c_str(), &seconds, &consumed) == 1 && consumed > 0)
            lines.push_back({seconds, line.substr(static_cast<std::size_t>(consumed))});
    }
    return lines;
}

// firstPrinted: when the program first printed a line of kind starting with start, after from.
std::optional<double> firstPrinted(const RondelProcess& program, const std::string& kind, const std::string& start,
                                   double from)
{
    for (const Printed& line : printed(program.log(), kind)) {
        if (line.seconds >= from && line.text.rfind(start, 0) == 0)
            return line.seconds;
    }
    return std::nullopt;
}

// waitPrinted: firstPrinted, waited for up to timeout.
std::optional<double> waitPrinted(const RondelProcess& program, const std::string& kind, const std::string& start,
                                  double from, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto at = firstPrinted(program, kind, start, from))
            return at;
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// Tempo: from seconds on, the session's seconds per beat.
struct Tempo {
    double from;
    double secondsPerBeat;
};

// barOffsetMs: how far from the nearest bar a beat lies, in ms at the tempo of the moment.
double barOffsetMs(const Heard& event, const std::vector<Tempo>& tempos)
{
    double secondsPerBeat = tempos.front().secondsPerBeat;
    for (const Tempo& tempo : tempos) {
        if (tempo.from <= event.seconds)
            secondsPerBeat = tempo.secondsPerBeat;
    }
    return std::remainder(event.beat, Bar) * secondsPerBeat * 1000.0;
}

std::string describe(const std::vector<double>& offsets)
{
    std::ostringstream text;
    for (const double offset : offsets)
        text << std::round(offset * 1000.0) / 1000.0 << " ";
    return text.str() + "(ms)";
}

class LinkE2ETest : public ProgramTest {
  protected:
    void SetUp() override
    {
        const std::string fault = test::loopbackOnlyFault();
        ASSERT_EQ(fault, "") << "the program would switch Link on outside a namespace of the loopback alone";
        ProgramTest::SetUp();
    }

    bool nearXrun(double seconds, const std::vector<double>& xruns) const
    {
        return std::any_of(xruns.begin(), xruns.end(),
                           [&](double xrun) { return std::abs(seconds - xrun) < SettleSeconds; });
    }
};

TEST_F(LinkE2ETest, RowsAndTheSentClockPlayInTheSessionsTempoAndBars)
{
    LinkPeerProcess peer(uniqueJackName("rondel-link-peer"), 97.0, LatencyFrames, home() / "peer.log");
    const std::optional<std::string> ready = peer.waitFor("ready", 10s);
    ASSERT_TRUE(ready) << "the Link peer did not start: " << peer.reports();
    const std::string peerPort = ready->substr(6);
    auto knob = startPeer("rondel-link-knob");
    ASSERT_TRUE(knob);

    const Settings settings{
        {"GUI/CTRL/0/MIDI/Input1", inputPath(knob->outputPort(), Channel, KnobController)},
        {"GUI/CTRL/0/MIDI/Record", inputPath(knob->outputPort(), Channel, RecController)},
        {"GUI/CTRL/0/MIDI/Output", outputPath(peerPort, Channel, OutputController)},
        {"GUI/CTRL/0/AutoMode", "1"},
        {"GUI/CTRL/0/RecordCount", "1"},
        {"GUI/CTRL/0/BeatCount", "4"},
        {"GUI/CTRL/0/Interpolation", "0"},
        {"GUI/MIDI/Beat", inputPath(knob->outputPort(), Channel, TapController)},
        {"MIDI/Clock/Source", "link"},
        {"MIDI/Clock/Send", "1"},
        {"MIDI/Clock/" + peerPort, "1"},
    };
    ASSERT_TRUE(settingsFile().write(settings));
    // The peer's session runs longer than Link's half a second when the program joins it.
    std::this_thread::sleep_for(1s);
    auto program = startProgramWith({"--midi", "jack", "--print-status"});
    ASSERT_TRUE(program);
    for (const std::string& port : {knob->outputPort(), peerPort})
        ASSERT_TRUE(graph().waitForConnection(port, 5s)) << "the program did not open " << port << ":\n"
                                                         << program->log();

    // Joining: the program shows the session's tempo within a beat of the peer counting it.
    const std::optional<std::string> joined = peer.waitFor("peers 1", 10s);
    ASSERT_TRUE(joined) << "the peer never counted the program: " << peer.reports();
    double joinedAt = 0.0;
    ASSERT_EQ(std::sscanf(joined->c_str(), "peers 1 %lf", &joinedAt), 1);
    const auto shown97 = waitPrinted(*program, "status", "BPM: 97.00 ", joinedAt - 1.0, 3s);
    ASSERT_TRUE(shown97) << "the status line never read 97.00 BPM:\n" << program->log();
    const double joinDelayMs = (*shown97 - joinedAt) * 1000.0;
    EXPECT_LE(joinDelayMs, 60000.0 / 97.0) << "97.00 BPM was shown " << joinDelayMs << " ms after joining";
    EXPECT_TRUE(waitPrinted(*program, "link", "Link: 1 peer, 97.00 BPM", 0.0, 2s)) << program->log();

    // Record a bar: Rec in the bar before bar b, the knob at 10 before b and at 100 half-way.
    // Auto Drop plays it from b + 4 on.
    std::optional<LinkPeerProcess::Beat> line = peer.beat();
    ASSERT_TRUE(line);
    const double b = std::ceil((line->beatAt(monotonicNow()) + 4.2) / Bar) * Bar;
    sleepUntil(line->secondsAt(b - 3.9));
    knob->send({ControlChange, RecController, 127});
    for (const double at : {-3.5, -2.5, -1.5, -0.5, -0.15}) {
        sleepUntil(line->secondsAt(b + at));
        knob->send({ControlChange, KnobController, LoopStartValue});
    }
    sleepUntil(line->secondsAt(b + 2.0));
    knob->send({ControlChange, KnobController, HalfWayValue});

    // The loop's first start, at b + 4, waits for the row tick that finishes the recording: the
    // loop is judged from its second start on.
    const double judgedFrom = line->secondsAt(b + Bar + 0.5);
    // Three loop starts at 97 BPM, then 133 BPM half a beat after a bar.
    sleepUntil(line->secondsAt(b + 16.5));
    ASSERT_TRUE(peer.command("tempo 133"));
    const std::optional<std::string> set133 = peer.waitFor("tempo-set", 2s);
    ASSERT_TRUE(set133);
    double changedAt = 0.0;
    ASSERT_EQ(std::sscanf(set133->c_str(), "tempo-set %*s %lf", &changedAt), 1);
    const auto shown133 = waitPrinted(*program, "status", "BPM: 133.00 ", changedAt, 3s);
    ASSERT_TRUE(shown133) << "the status line never read 133.00 BPM:\n" << program->log();
    const double followDelayMs = (*shown133 - changedAt) * 1000.0;
    EXPECT_LE(followDelayMs, 60000.0 / 133.0) << "133.00 BPM was shown " << followDelayMs << " ms after the change";

    // Three loop starts at 133 BPM, then two taps of BEAT half a second apart: 120 BPM proposed.
    line = peer.beat();
    ASSERT_TRUE(line);
    const double c = std::ceil(line->beatAt(monotonicNow()) / Bar) * Bar + 12.0;
    sleepUntil(line->secondsAt(c + 0.5));
    while (knob->waitForSent(0ms)) {
    }
    knob->send({ControlChange, TapController, 127});
    ASSERT_TRUE(knob->waitForSent(2s));
    sleepUntil(line->secondsAt(c + 0.5) + 0.5);
    knob->send({ControlChange, TapController, 127});
    const std::optional<JackPeer::Sent> tapped = knob->waitForSent(2s);
    ASSERT_TRUE(tapped);
    const std::size_t tempoLines = peer.count("tempo");
    std::optional<double> proposedBpm;
    double proposedAt = 0.0;
    for (std::size_t skip = 0; skip < tempoLines + 4 && !proposedBpm; ++skip) {
        const std::optional<std::string> told = peer.waitFor("tempo", 2s, skip);
        double bpm = 0.0;
        double at = 0.0;
        if (told && std::sscanf(told->c_str(), "tempo %lf %lf", &bpm, &at) == 2 && at >= tapped->monotonicSeconds &&
            std::abs(bpm - 133.0) > 0.01) {
            proposedBpm = bpm;
            proposedAt = at;
        }
    }
    ASSERT_TRUE(proposedBpm) << "the peer never read a tempo proposed by the taps: " << peer.reports();
    EXPECT_NEAR(*proposedBpm, 120.0, 3.0) << "two taps half a second apart proposed " << *proposedBpm << " BPM";
    const double proposalDelayMs = (proposedAt - tapped->monotonicSeconds) * 1000.0;
    EXPECT_LE(proposalDelayMs, 100.0) << "the peer read the proposed tempo " << proposalDelayMs
                                      << " ms after the second tap";

    // Two loop starts at the tapped tempo, then the peer stops the session half a beat after a bar.
    line = peer.beat();
    ASSERT_TRUE(line);
    const double d = std::ceil(line->beatAt(monotonicNow()) / Bar) * Bar + 8.0;
    sleepUntil(line->secondsAt(d + 0.5));
    ASSERT_TRUE(peer.command("stop"));
    const std::optional<std::string> stopLine = peer.waitFor("stop", 2s);
    ASSERT_TRUE(stopLine);
    double stoppedAt = 0.0;
    ASSERT_EQ(std::sscanf(stopLine->c_str(), "stop %lf", &stoppedAt), 1);
    const double holdBeat = line->secondsPerBeat;
    std::this_thread::sleep_for(std::chrono::duration<double>(3.0 * holdBeat));
    const std::optional<Printed> stoppedText = [&]() -> std::optional<Printed> {
        for (const Printed& text : printed(program->log(), "link"))
            if (text.seconds >= stoppedAt && text.text.find(", stopped, rows hold") != std::string::npos)
                return text;
        return std::nullopt;
    }();
    ASSERT_TRUE(stoppedText) << "the status never said the session stopped:\n" << program->log();
    EXPECT_LE(stoppedText->seconds - stoppedAt, holdBeat) << stoppedText->text;
    ASSERT_TRUE(peer.command("play"));
    const std::optional<std::string> playLine = peer.waitFor("play", 2s);
    ASSERT_TRUE(playLine);
    double playedAt = 0.0;
    ASSERT_EQ(std::sscanf(playLine->c_str(), "play %lf", &playedAt), 1);
    line = peer.beat();
    ASSERT_TRUE(line);
    const double restartBar = std::ceil((line->beatAt(playedAt) - 1e-6) / Bar) * Bar;
    sleepUntil(line->secondsAt(restartBar + 8.5));

    // The peer leaves: the program plays on alone at the tempo it had.
    ASSERT_TRUE(peer.command("leave"));
    char alone[64];
    std::snprintf(alone, sizeof alone, "Link: 0 peers, %.2f BPM", 60.0 / line->secondsPerBeat);
    EXPECT_TRUE(waitPrinted(*program, "link", alone, 0.0, 5s)) << "after the peer left: " << program->log();

    // Judging.
    const std::vector<Heard> heard = peer.heard();
    const std::vector<double> xruns = peer.xruns();
    std::vector<Tempo> tempos{{0.0, 60.0 / 97.0}};
    {
        std::istringstream reports(peer.reports());
        for (std::string report; std::getline(reports, report);) {
            double bpm = 0.0;
            double at = 0.0;
            if (std::sscanf(report.c_str(), "tempo %lf %lf", &bpm, &at) == 2 ||
                std::sscanf(report.c_str(), "tempo-set %lf %lf", &bpm, &at) == 2)
                tempos.push_back({at, 60.0 / bpm});
        }
        std::sort(tempos.begin(), tempos.end(), [](const Tempo& x, const Tempo& y) { return x.from < y.from; });
    }
    // Loop starts: every return to 10 from bar b + 8 on lies on a bar (the first one after the
    // restart is judged by itself below).
    std::vector<double> loopOffsets;
    std::vector<double> loopTimes;
    std::optional<Heard> firstAfterRestart;
    for (const Heard& event : heard) {
        if (event.bytes.size() != 3 || event.bytes[0] != ControlChange + Channel - 1 ||
            event.bytes[1] != OutputController || event.bytes[2] != LoopStartValue)
            continue;
        if (event.seconds > playedAt && !firstAfterRestart) {
            firstAfterRestart = event;
            continue;
        }
        if (event.seconds < judgedFrom || nearXrun(event.seconds, xruns))
            continue;
        loopTimes.push_back(event.seconds);
        loopOffsets.push_back(barOffsetMs(event, tempos));
    }
    ASSERT_GE(loopOffsets.size(), MinimumJudged) << "too few loop starts were heard clear of the server's "
                                                 << xruns.size() << " missed cycles; heard " << peer.reports();
    double loopWorst = 0.0;
    for (const double offset : loopOffsets)
        loopWorst = std::max(loopWorst, std::abs(offset));
    EXPECT_LE(loopWorst, LimitMs) << "loop starts lie off the session's bars by " << describe(loopOffsets);
    std::printf("loop starts off the session's bars by %s\n", describe(loopOffsets).c_str());

    // Stopped: nothing from the row later than a beat after the stop, until the restart; a Stop of
    // the clock within a beat.
    const auto afterStop = std::count_if(heard.begin(), heard.end(), [&](const Heard& event) {
        return event.bytes.size() == 3 && event.bytes[1] == OutputController &&
               event.seconds > stoppedAt + holdBeat + 0.007 && event.seconds < playedAt;
    });
    EXPECT_EQ(afterStop, 0) << "the row went on sending after the session stopped";
    const auto clockStop = std::find_if(heard.begin(), heard.end(), [&](const Heard& event) {
        return event.bytes.size() == 1 && event.bytes[0] == Stop && event.seconds > stoppedAt;
    });
    ASSERT_NE(clockStop, heard.end()) << "the clock was not stopped with the session";
    EXPECT_LE(clockStop->seconds - stoppedAt, holdBeat + 0.007)
        << "the clock stopped " << clockStop->seconds - stoppedAt << " s after";
    const auto ticksWhileStopped = std::count_if(heard.begin(), heard.end(), [&](const Heard& event) {
        return event.bytes.size() == 1 && event.bytes[0] == TimingClock && event.seconds > clockStop->seconds &&
               event.seconds < playedAt;
    });
    EXPECT_EQ(ticksWhileStopped, 0) << "Timing Clock went on while the session stood";

    // Started again: the loop starts again on the session's first bar after the start. (The rows
    // see the beat run again with the first row tick after that bar, so this one start comes up to
    // a row tick late: its lateness is told, not held to the millisecond.)
    ASSERT_TRUE(firstAfterRestart) << "the loop did not start again after the session did";
    const double restartLateMs = barOffsetMs(*firstAfterRestart, tempos);
    EXPECT_NEAR(std::round(firstAfterRestart->beat / Bar) * Bar, restartBar, 0.01)
        << "the loop started again on beat " << firstAfterRestart->beat << ", not on the bar after the start";
    EXPECT_GE(restartLateMs, -LimitMs) << "the loop started again before the bar";
    EXPECT_LT(restartLateMs, holdBeat * 1000.0)
        << "the loop started again " << restartLateMs << " ms after the bar, not on it";

    // The sent clock: every Start and every 96th Timing Clock after it on a bar.
    std::vector<double> clockOffsets;
    std::size_t starts = 0;
    std::optional<double> restartClockBeat;
    long sinceStart = -1;
    for (const Heard& event : heard) {
        if (event.bytes.size() != 1)
            continue;
        if (event.bytes[0] == Start) {
            ++starts;
            sinceStart = 0;
            if (event.seconds > playedAt && !restartClockBeat)
                restartClockBeat = event.beat;
            if (!nearXrun(event.seconds, xruns))
                clockOffsets.push_back(barOffsetMs(event, tempos));
            continue;
        }
        if (event.bytes[0] == Stop) {
            sinceStart = -1;
            continue;
        }
        if (event.bytes[0] != TimingClock || sinceStart < 0)
            continue;
        if (sinceStart++ % 96 == 0 && !nearXrun(event.seconds, xruns))
            clockOffsets.push_back(barOffsetMs(event, tempos));
    }
    ASSERT_GE(clockOffsets.size(), MinimumJudged) << "too few bars of the sent clock judged";
    double clockWorst = 0.0;
    for (const double offset : clockOffsets)
        clockWorst = std::max(clockWorst, std::abs(offset));
    EXPECT_LE(clockWorst, LimitMs) << "the sent clock's bars lie off the session's by " << describe(clockOffsets);
    std::printf("bars of the sent clock off the session's by %s\n", describe(clockOffsets).c_str());
    ASSERT_TRUE(restartClockBeat) << "the clock did not start again with the session";
    EXPECT_NEAR(*restartClockBeat, restartBar, 0.001) << "the clock started again on beat " << *restartClockBeat;

    std::printf("Link at 97 BPM: shown %.1f ms after joining; 133 BPM shown %.1f ms after the peer set it; the "
                "tapped %.2f BPM read by the peer %.1f ms after the tap; %zu loop starts judged, worst %.3f ms off a "
                "bar; %zu bars of the sent clock judged (%zu Starts), worst %.3f ms; the loop started again %.1f ms "
                "after its bar; %zu xruns\n",
                joinDelayMs, followDelayMs, *proposedBpm, proposalDelayMs, loopOffsets.size(), loopWorst,
                clockOffsets.size(), starts, clockWorst, restartLateMs, xruns.size());
    RecordProperty("join_shown_after_us", static_cast<int>(std::lround(joinDelayMs * 1000.0)));
    RecordProperty("tempo_shown_after_us", static_cast<int>(std::lround(followDelayMs * 1000.0)));
    RecordProperty("proposal_read_after_us", static_cast<int>(std::lround(proposalDelayMs * 1000.0)));
    RecordProperty("loop_start_worst_us", static_cast<int>(std::lround(loopWorst * 1000.0)));
    RecordProperty("clock_bar_worst_us", static_cast<int>(std::lround(clockWorst * 1000.0)));

    endProgram(*program, Ending::Terminate);
    EXPECT_EQ(settingsFile().read()["MIDI/Clock/Source"], "link");
}

// Link chosen while JACK is absent (no MIDI system at all): the rows still follow the session,
// read by the looper's own tick: its tempo at joining and its changes; the choice is kept.
TEST_F(LinkE2ETest, WithoutJackTheSessionIsFollowedAllTheSame)
{
    LinkPeerProcess peer(uniqueJackName("rondel-link-peer"), 97.0, 0, home() / "peer.log");
    ASSERT_TRUE(peer.waitFor("ready", 10s)) << "the Link peer did not start: " << peer.reports();
    ASSERT_TRUE(settingsFile().write({{"MIDI/Clock/Source", "link"}}));
    std::this_thread::sleep_for(1s);
    auto program = startProgramWith({"--midi", "none", "--print-status"});
    ASSERT_TRUE(program);
    EXPECT_NE(program->log().find("MIDI system: none"), std::string::npos) << program->log();
    ASSERT_TRUE(waitPrinted(*program, "link", "Link: 1 peer, 97.00 BPM", 0.0, 10s)) << program->log();
    ASSERT_TRUE(waitPrinted(*program, "status", "BPM: 97.00 ", 0.0, 2s)) << program->log();
    const double changedAt = monotonicNow();
    ASSERT_TRUE(peer.command("tempo 133"));
    const auto shown = waitPrinted(*program, "status", "BPM: 133.00 ", changedAt, 3s);
    ASSERT_TRUE(shown) << program->log();
    EXPECT_LE(*shown - changedAt, 60.0 / 133.0)
        << "133.00 BPM was shown " << (*shown - changedAt) * 1000.0 << " ms after the change";
    endProgram(*program, Ending::Terminate);
    EXPECT_EQ(settingsFile().read()["MIDI/Clock/Source"], "link");
}

} // namespace
} // namespace rondel::e2e
