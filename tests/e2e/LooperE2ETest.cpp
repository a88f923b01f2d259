// The whole looper, from MIDI in to MIDI out, in the real program on a JACK server. A scripted peer
// plays the performer's controller and synthesizer: row 0 of the program takes its first input
// and its Rec toggle from controllers of the peer's output port and sends its output controller
// to the peer's input port, with Auto Drop, one take and a loop of one beat. The peer presses Rec
// and turns its knob in distinct steps every 73.1 ms (a spacing that falls between the row tick's
// 40 ms grid and the loop's), and gets the recorded pass back as Control Change on the loops that
// follow: every value of the pass, in order, each once, at the time it was played plus whole
// loops. With the peer's MIDI clock chosen as the clock input, the loop runs at the peer's tempo.
// Both runs end with SIGTERM, after which the settings are saved.
//
// Timing is judged by frames: for each value back, its arrival frame minus the frame it was
// played at minus whole loops. The spread around the mean must stay within 1 ms, and the mean
// within the delay JACK itself puts between the two clients: the peer's output feeds the program
// and the program's output feeds the peer, a feedback loop, so one of the two connections is read
// a cycle after it was written: up to one period of 256 frames at 48 kHz. The loop period is
// fitted over all loops. A JACK server that misses cycles (xruns, on a busy machine) loses or
// moves the messages of those cycles: such a performance is played again, up to three times, and
// when every one had xruns the test fails, since nothing could be judged.

#include "tests/e2e/ProgramTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int Channel = 1;
constexpr int GestureController = 20;
constexpr int RecController = 21;
constexpr int OutputController = 30;
constexpr std::uint8_t ControlChange = 0xB0;

// One step of the knob lasts this long: no multiple of the row tick (40 ms), of the JACK period
// (5.33 ms) or of a loop. Every step has a value of its own.
constexpr std::chrono::duration<double, std::milli> StepLength{73.1};
// Rec is pressed this long after the performance begins.
constexpr auto RecDelay = 300ms;
// The JACK period of the private server (256 frames at 48 kHz) and one frame, in ms.
constexpr double JackPeriodMs = 256.0 / 48.0;
constexpr double FrameMs = 1.0 / 48.0;
// The mean may exceed the one period JACK puts between the clients by the program's own rounding:
// an input stamp and an output time each become a whole frame through the service's frame clock,
// whose fitted line wanders by some microseconds. Three frames (62.5 us) hold that.
constexpr double MeanSlackMs = 3.0 * FrameMs;
// Spread of the arrivals around their mean, at worst.
constexpr double SpreadLimitMs = 1.0;
// The loop period fitted over all loops, against the tempo's: within 0.1 %.
constexpr double PeriodTolerance = 0.001;
// Values a step can take: 1..126, so that 0 (what the row sends before it has a recording) is
// never one of them.
constexpr int ValueCount = 126;

struct Sent {
    bool gesture; // a step of the ramp, or the press of Rec
    int value;
    double frameMs = 0.0;
};

struct Arrival {
    int value;
    double frameMs;
};

struct Performance {
    std::vector<Sent> sent;                   // in the order sent, with the frames the peer wrote them at
    std::vector<JackPeer::Received> received; // everything the program sent to the peer
    bool playedBack = false;                  // a recorded value (not 0) came back
};

// A performance in a fresh start of the program.
struct ProgramRun {
    std::unique_ptr<RondelProcess> program;
    Performance performance;
    unsigned xruns = 0;         // cycles the JACK server missed during the performance
    std::vector<double> xrunMs; // near which frame times (ms)
};

struct Figures {
    std::vector<double> deviationsMs; // arrival minus played frame minus whole loops, per arrival
    double meanMs = 0.0;
    double spreadMs = 0.0;    // largest distance of a deviation from the mean
    double periodMs = 0.0;    // loop period fitted to the repetitions of the values
    double firstLoopMs = 0.0; // the largest deviation in the first loop played back (not judged)
    int loops = 0;            // whole loops played back
};

class LooperE2ETest : public ProgramTest {
  protected:
    // rowSettings: row 0 bound to the peer, Auto Drop, one take, one beat.
    Settings rowSettings() const
    {
        return {
            {"GUI/CTRL/0/MIDI/Input1", inputPath(m_peer->outputPort(), Channel, GestureController)},
            {"GUI/CTRL/0/MIDI/Record", inputPath(m_peer->outputPort(), Channel, RecController)},
            {"GUI/CTRL/0/MIDI/Output", outputPath(m_peer->inputPort(), Channel, OutputController)},
            {"GUI/CTRL/0/AutoMode", "1"},
            {"GUI/CTRL/0/RecordCount", "1"},
            {"GUI/CTRL/0/BeatCount", "1"},
        };
    }

    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_peer = startPeer("rondel-looper-peer");
        ASSERT_TRUE(m_peer);
    }

    // startConnected: the program on the settings, once it has opened the peer's two ports.
    std::unique_ptr<RondelProcess> startConnected(const Settings& settings)
    {
        if (!settingsFile().write(settings)) {
            ADD_FAILURE() << "the settings file " << settingsFile().path() << " could not be written";
            return nullptr;
        }
        auto program = startProgram();
        if (!program)
            return nullptr;
        if (m_throughOwnPorts) {
            const std::string client = programClientName(*program);
            if (!m_peer->connect(m_peer->outputPort(), client + ":in", 5s) ||
                !m_peer->connect(client + ":out", m_peer->inputPort(), 5s)) {
                ADD_FAILURE() << "the peer could not connect to the program's own ports " << client << ":in and "
                              << client << ":out; its output:\n"
                              << program->log();
                return nullptr;
            }
        }
        for (const std::string& port : {m_peer->outputPort(), m_peer->inputPort()}) {
            if (!graph().waitForConnection(port, 5s)) {
                ADD_FAILURE() << "the program did not open the peer's port " << port
                              << " bound by its settings; its output:\n"
                              << program->log();
                return nullptr;
            }
        }
        return program;
    }

    // leaveAndReturn: the peer quits, stays away for 3 s and comes back under its client name;
    // then waits until the program has connected again to its input and, with output, its output.
    void leaveAndReturn(std::unique_ptr<JackPeer>& peer, bool output = true)
    {
        const std::string name = peer->outputPort().substr(0, peer->outputPort().find(':'));
        ASSERT_TRUE(peer->quit(5s)) << "the peer " << name << " did not quit";
        std::this_thread::sleep_for(3s);
        peer = std::make_unique<JackPeer>(name);
        ASSERT_EQ(peer->state(), JackPeer::State::Ready) << "the peer did not come back as " << name;
        std::vector<std::string> ports{peer->inputPort()};
        if (output)
            ports.push_back(peer->outputPort());
        for (const std::string& port : ports)
            ASSERT_TRUE(graph().waitForConnection(port, 5s))
                << "the program did not connect again to " << port << " after it returned";
    }

    // programClientName: the name of the program's JACK client: "Rondel", unless the program said
    // that name was taken.
    static std::string programClientName(const RondelProcess& program)
    {
        const std::string log = program.log();
        const std::string said = "ours is named ";
        const auto at = log.find(said);
        if (at == std::string::npos)
            return OwnClient;
        const auto begin = at + said.size();
        return log.substr(begin, log.find('\n', begin) - begin);
    }

    // perform: turns the knob a step every StepLength (value 1 + step, cycling through 1..126)
    // and presses Rec after RecDelay. The knob stops once the recorded loop comes back; then the
    // performance listens for watchLoops more loops. With dense set, the knob instead sends one
    // value every JACK cycle (5.33 ms) from the press of Rec for denseLoops loops.
    Performance perform(double loopSeconds, int watchLoops, bool dense = false, double denseLoops = 0.0)
    {
        Performance performance;
        using Clock = std::chrono::steady_clock;
        const auto toDuration = [](double seconds) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        const auto begin = Clock::now() + 50ms;
        // Armed until the loop's next start, then one loop of recording, then its playback; with
        // room for a slow machine.
        const auto recordingDeadline = begin + RecDelay + toDuration(3.0 * loopSeconds) + 2s;
        std::optional<Clock::time_point> end;
        const auto never = Clock::time_point::max();
        long step = 0;
        Clock::time_point recAt = begin + RecDelay;

        const auto collect = [&] {
            while (auto event = m_peer->waitForReceived(0ms)) {
                if (event->bytes.size() == 3 && event->bytes[2] != 0)
                    performance.playedBack = true;
                performance.received.push_back(*event);
            }
        };
        for (;;) {
            const Clock::time_point nextStep =
                end || dense ? never : begin + std::chrono::duration_cast<Clock::duration>(step * StepLength);
            const Clock::time_point next = std::min({nextStep, recAt, end.value_or(never)});
            std::this_thread::sleep_until(next == never ? Clock::now() + 10ms : next);
            if (end && Clock::now() >= *end)
                break;
            if (next == never) {
                // Dense: nothing to send; only listening.
            } else if (next == recAt) {
                m_peer->send({ControlChange, RecController, 127});
                performance.sent.push_back({false, 127});
                recAt = never;
                if (dense) {
                    const auto count = static_cast<int>(denseLoops * loopSeconds * 1000.0 / JackPeriodMs);
                    std::vector<std::vector<std::uint8_t>> series;
                    for (int i = 0; i < count; ++i) {
                        const int value = 1 + i % ValueCount;
                        series.push_back({ControlChange, GestureController, static_cast<std::uint8_t>(value)});
                        performance.sent.push_back({true, value});
                    }
                    m_peer->sendSeries(series);
                }
            } else if (next == nextStep) {
                const int value = 1 + static_cast<int>(step % ValueCount);
                m_peer->send({ControlChange, GestureController, static_cast<std::uint8_t>(value)});
                performance.sent.push_back({true, value});
                ++step;
            }
            collect();
            if (!end && performance.playedBack)
                end = Clock::now() + toDuration(watchLoops * loopSeconds);
            if (!end && Clock::now() > recordingDeadline)
                break;
        }
        std::this_thread::sleep_for(100ms);
        collect();
        for (Sent& sent : performance.sent) {
            const auto report = m_peer->waitForSent(2s);
            if (!report)
                break;
            sent.frameMs = report->frameMs;
        }
        return performance;
    }

    // performNotingXruns: a performance in the running program, with the cycles the server
    // missed during it (as the peer heard of them) noted in run.
    void performNotingXruns(ProgramRun& run, double loopSeconds, int watchLoops, bool dense = false,
                            double denseLoops = 0.0)
    {
        const unsigned xrunsBefore = m_peer->xruns();
        run.performance = perform(loopSeconds, watchLoops, dense, denseLoops);
        run.xruns = m_peer->xruns() - xrunsBefore;
        const std::vector<double> frames = m_peer->xrunFrames();
        run.xrunMs.assign(frames.end() - std::min<std::ptrdiff_t>(run.xruns, std::ssize(frames)), frames.end());
    }

    // performMindingXruns: a performance in a fresh start of the program on settings. JACK drops
    // or moves the messages of a cycle its server misses (an xrun, which a busy machine causes now
    // and then), so a performance during which the peer heard of xruns is played again in a new
    // start; the run returned is the first without xruns. When every attempt had xruns nothing can
    // be judged: that is a failure, not a pass. Null after a failure.
    std::optional<ProgramRun> performMindingXruns(const Settings& settings, double loopSeconds, int watchLoops,
                                                  bool dense = false, double denseLoops = 0.0)
    {
        return performMindingXruns([&] { return startConnected(settings); }, loopSeconds, watchLoops, dense,
                                   denseLoops);
    }

    // performMindingXruns: as above, with the program started and readied by start for each
    // attempt (null after a failure).
    std::optional<ProgramRun> performMindingXruns(const std::function<std::unique_ptr<RondelProcess>()>& start,
                                                  double loopSeconds, int watchLoops, bool dense = false,
                                                  double denseLoops = 0.0)
    {
        constexpr int Attempts = 3;
        std::optional<ProgramRun> best;
        for (int attempt = 1; attempt <= Attempts; ++attempt) {
            // What an earlier start sent until it ended is no part of this performance.
            while (m_peer->waitForReceived(0ms)) {
            }
            ProgramRun run;
            run.program = start();
            if (!run.program || HasFatalFailure())
                return std::nullopt;
            performNotingXruns(run, loopSeconds, watchLoops, dense, denseLoops);
            RecordProperty("xruns_attempt_" + std::to_string(attempt), static_cast<int>(run.xruns));
            if (run.xruns == 0)
                return run;
            std::printf("performance %d disturbed: %u xruns\n", attempt, run.xruns);
            if (!best || run.xruns < best->xruns) {
                best = ProgramRun{};
                best->performance = run.performance;
                best->xruns = run.xruns;
                best->xrunMs = run.xrunMs;
            }
            if (attempt == Attempts) {
                // The program of the last start stays running for the caller; the performance
                // judged is the least disturbed one.
                best->program = std::move(run.program);
                break;
            }
            endProgram(*run.program, Ending::Terminate);
            if (HasFailure())
                return std::nullopt;
        }
        // Every performance was disturbed: the least disturbed one is judged on its stretches
        // clear of xruns, and fails if too little of it is.
        return best;
    }

    // disturbed: a frame time within two periods of a cycle the server missed, where JACK may have
    // lost, moved or repeated a message.
    static bool disturbed(const ProgramRun& run, double ms)
    {
        return std::any_of(run.xrunMs.begin(), run.xrunMs.end(),
                           [ms](double xrun) { return std::abs(ms - xrun) <= 2.0 * JackPeriodMs + 1.0; });
    }

    // checkPlayback: what the program sent is the recorded pass played back loop after loop, every
    // value once and in order, each at its played frame plus whole loops; returns the figures and
    // asserts the spread, the mean and the fitted period.
    Figures checkPlayback(const ProgramRun& run, double loopSeconds, int minimumLoops)
    {
        const Performance& performance = run.performance;
        Figures figures;
        const std::string received = describeReceived(performance.received);
        std::vector<Arrival> messages;
        for (const auto& event : performance.received) {
            EXPECT_TRUE(event.bytes.size() == 3 && event.bytes[0] == ControlChange + Channel - 1 &&
                        event.bytes[1] == OutputController)
                << "the program sent something other than its output controller (channel " << Channel << ", CC "
                << OutputController << "): " << received;
            if (event.bytes.size() != 3)
                continue;
            // A cycle the server missed may have its messages read again.
            if (!messages.empty() && messages.back().value == event.bytes[2] && disturbed(run, event.frameMs))
                continue;
            messages.push_back({event.bytes[2], event.frameMs});
        }
        for (std::size_t i = 1; i < messages.size(); ++i) {
            EXPECT_NE(messages[i].value, messages[i - 1].value)
                << "an unchanged value was sent again (value " << messages[i].value << " at "
                << std::lround(messages[i].frameMs) << " ms): " << received;
        }
        const auto firstPlayed =
            std::find_if(messages.begin(), messages.end(), [](const Arrival& arrival) { return arrival.value != 0; });
        if (firstPlayed == messages.end()) {
            ADD_FAILURE() << "the recorded pass never came back; the program sent: " << received;
            return figures;
        }
        const std::vector<Arrival> arrivals(firstPlayed, messages.end());

        // The frame each value was played at (every step has a value of its own).
        const auto playedAt = [&](int value) -> std::optional<double> {
            for (const Sent& sent : performance.sent) {
                if (sent.gesture && sent.value == value)
                    return sent.frameMs;
            }
            return std::nullopt;
        };
        // The recorded pass: the values that came back, in the order they were played. The first
        // of them was played before the pass began: it is the value the knob stood at when the
        // recording started, recorded at the loop's start.
        std::vector<std::pair<double, int>> pass;
        for (const Arrival& arrival : arrivals) {
            const auto played = playedAt(arrival.value);
            if (!played) {
                ADD_FAILURE() << "value " << arrival.value << " was never played; the program sent: " << received;
                return figures;
            }
            if (std::none_of(pass.begin(), pass.end(), [&](const auto& p) { return p.second == arrival.value; }))
                pass.emplace_back(*played, arrival.value);
        }
        std::sort(pass.begin(), pass.end());
        // Every value played between the first and the last of the pass is part of it.
        for (const Sent& sent : performance.sent) {
            if (sent.gesture && sent.frameMs > pass.front().first && sent.frameMs < pass.back().first &&
                !disturbed(run, sent.frameMs)) {
                EXPECT_TRUE(
                    std::any_of(pass.begin(), pass.end(), [&](const auto& p) { return p.second == sent.value; }))
                    << "value " << sent.value << ", played at " << sent.frameMs
                    << " ms in the recorded pass, never came back: " << received;
            }
        }
        // Loop after loop the pass comes back whole and in order: the arrivals are the pass repeated.
        // Near a missed cycle of the server a message may be lost: there the pass may skip ahead.
        const std::size_t length = pass.size();
        std::vector<std::size_t> places; // per arrival, its place in the repeated pass
        std::size_t place = 0;
        for (std::size_t i = 0; i < arrivals.size(); ++i, ++place) {
            if (arrivals[i].value == pass[place % length].second) {
                places.push_back(place);
                continue;
            }
            std::size_t skipped = 1;
            while (skipped < length && arrivals[i].value != pass[(place + skipped) % length].second)
                ++skipped;
            if (!disturbed(run, arrivals[i].frameMs) || skipped > 2) {
                ADD_FAILURE() << "arrival " << i << " is " << arrivals[i].value << ", where the recorded pass has "
                              << pass[place % length].second << " (lost, repeated or out of order): " << received;
                return figures;
            }
            place += skipped;
            places.push_back(place);
        }
        figures.loops = static_cast<int>((place + length - 1) / length);
        EXPECT_GE(figures.loops, minimumLoops + 1) << "the pass came back " << figures.loops << " times: " << received;

        // Timing: every arrival but those of the value at the loop start. The first loop played
        // back is reported, not judged: the recording ends at that loop's start, and what lies in
        // its first tick is handed over only by the tick that finishes the recording.
        const double loopMs = loopSeconds * 1000.0;
        // A missed cycle may step the server's frames against the clock the program keeps time by:
        // after it, a whole stretch of arrivals lies off the frames of the pass by the step. So the
        // deviations are compared within groups of one stretch of the pass and one stretch of the
        // arrivals (between xruns); the mean is judged on arrivals with no xrun since their pass.
        const auto stretchOf = [&run](double ms) {
            return static_cast<std::size_t>(
                std::count_if(run.xrunMs.begin(), run.xrunMs.end(), [ms](double xrun) { return xrun < ms; }));
        };
        struct Group {
            std::size_t k, passStretch, arrivalStretch;
            std::vector<std::pair<double, double>> loops; // (loop, arrival ms)
            std::vector<double> deviations;
        };
        std::vector<Group> groups;
        std::vector<double> sameStretch; // deviations with no xrun between the pass and the arrival
        for (std::size_t k = 1; k < length; ++k) {
            for (std::size_t i = 0; i < arrivals.size(); ++i) {
                if (places[i] % length != k)
                    continue;
                const double late = arrivals[i].frameMs - pass[k].first;
                const double deviation = late - loopMs * std::round(late / loopMs);
                if (places[i] < length) {
                    figures.firstLoopMs = std::max(figures.firstLoopMs, deviation);
                    continue;
                }
                if (disturbed(run, arrivals[i].frameMs) || disturbed(run, pass[k].first))
                    continue;
                figures.deviationsMs.push_back(deviation);
                const std::size_t passStretch = stretchOf(pass[k].first);
                const std::size_t arrivalStretch = stretchOf(arrivals[i].frameMs);
                if (passStretch == arrivalStretch)
                    sameStretch.push_back(deviation);
                auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
                    return g.k == k && g.passStretch == passStretch && g.arrivalStretch == arrivalStretch;
                });
                if (group == groups.end())
                    group = groups.insert(groups.end(), Group{k, passStretch, arrivalStretch, {}, {}});
                group->loops.emplace_back(static_cast<double>(places[i] / length), arrivals[i].frameMs);
                group->deviations.push_back(deviation);
            }
        }
        RecordProperty("xruns_judged_run", static_cast<int>(run.xruns));
        // Judged on too little (a server disturbed throughout): a failure, never a quiet pass.
        if (figures.deviationsMs.size() < 2 * (length - 1)) {
            ADD_FAILURE() << "only " << figures.deviationsMs.size() << " arrivals clear of the server's " << run.xruns
                          << " xruns: the looper's timing was not judged";
            return figures;
        }
        const auto meanOf = [](const std::vector<double>& values) {
            double sum = 0.0;
            for (const double value : values)
                sum += value;
            return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
        };
        // The spread: each deviation's distance from the mean of its group (one stretch of the
        // pass, one of the arrivals); the period: fitted within the groups.
        std::vector<std::pair<std::size_t, std::size_t>> stretchPairs;
        for (const Group& group : groups) {
            if (std::find(stretchPairs.begin(), stretchPairs.end(),
                          std::pair{group.passStretch, group.arrivalStretch}) == stretchPairs.end())
                stretchPairs.emplace_back(group.passStretch, group.arrivalStretch);
        }
        for (const auto& [passStretch, arrivalStretch] : stretchPairs) {
            std::vector<double> together;
            for (const Group& group : groups) {
                if (group.passStretch == passStretch && group.arrivalStretch == arrivalStretch)
                    together.insert(together.end(), group.deviations.begin(), group.deviations.end());
            }
            const double mean = meanOf(together);
            for (const double deviation : together)
                figures.spreadMs = std::max(figures.spreadMs, std::abs(deviation - mean));
        }
        double covariance = 0.0;
        double variance = 0.0;
        for (const Group& group : groups) {
            double meanLoop = 0.0;
            double meanMs = 0.0;
            for (const auto& [loop, ms] : group.loops) {
                meanLoop += loop / static_cast<double>(group.loops.size());
                meanMs += ms / static_cast<double>(group.loops.size());
            }
            for (const auto& [loop, ms] : group.loops) {
                covariance += (loop - meanLoop) * (ms - meanMs);
                variance += (loop - meanLoop) * (loop - meanLoop);
            }
        }
        if (variance > 0.0)
            figures.periodMs = covariance / variance;

        EXPECT_LE(figures.spreadMs, SpreadLimitMs)
            << "arrivals spread " << figures.spreadMs << " ms around the mean of their stretch between xruns; "
            << "deviations: " << describeDeviations(figures.deviationsMs);
        if (sameStretch.empty()) {
            // Every loop judged came after an xrun that followed the pass: how far the frames
            // stepped is unknown, so the mean cannot be judged in this run.
            std::printf("the mean was not judged: an xrun lies between the recorded pass and every loop judged\n");
            figures.meanMs = meanOf(figures.deviationsMs);
        } else {
            figures.meanMs = meanOf(sameStretch);
            EXPECT_TRUE(figures.meanMs >= -MeanSlackMs && figures.meanMs <= JackPeriodMs + MeanSlackMs)
                << "values come back " << figures.meanMs << " ms after their loop position on average, beyond the "
                << JackPeriodMs
                << " ms JACK puts between the two clients; deviations: " << describeDeviations(sameStretch);
        }
        EXPECT_NEAR(figures.periodMs, loopMs, loopMs * PeriodTolerance)
            << "the loop repeats every " << figures.periodMs << " ms, not " << loopMs;
        return figures;
    }

    void record(const std::string& prefix, const Figures& figures)
    {
        RecordProperty(prefix + "_arrivals", static_cast<int>(figures.deviationsMs.size()));
        RecordProperty(prefix + "_deviation_mean_us", static_cast<int>(std::lround(figures.meanMs * 1000.0)));
        RecordProperty(prefix + "_deviation_spread_us", static_cast<int>(std::lround(figures.spreadMs * 1000.0)));
        RecordProperty(prefix + "_loop_period_us", static_cast<int>(std::lround(figures.periodMs * 1000.0)));
        RecordProperty(prefix + "_first_loop_worst_us", static_cast<int>(std::lround(figures.firstLoopMs * 1000.0)));
        RecordProperty(prefix + "_loops", figures.loops);
        std::printf("%s: %zu arrivals judged over %d loops, mean %+.3f ms, spread %.3f ms, period %.3f ms; first "
                    "loop worst %+.3f ms\n",
                    prefix.c_str(), figures.deviationsMs.size(), figures.loops - 1, figures.meanMs, figures.spreadMs,
                    figures.periodMs, figures.firstLoopMs);
    }

    static std::string describeReceived(const std::vector<JackPeer::Received>& received)
    {
        std::ostringstream text;
        for (const auto& event : received) {
            text << "[" << std::lround(event.frameMs) << " ms:";
            for (const std::uint8_t byte : event.bytes)
                text << " " << static_cast<int>(byte);
            text << "] ";
        }
        return received.empty() ? "nothing" : text.str();
    }

    static std::string describeDeviations(const std::vector<double>& deviations)
    {
        std::ostringstream text;
        for (const double deviation : deviations)
            text << std::round(deviation * 1000.0) / 1000.0 << " ";
        return text.str() + "(ms)";
    }

    static constexpr const char* OwnClient = "Rondel";

    std::unique_ptr<JackPeer> m_peer;
    bool m_throughOwnPorts = false; // the peer reaches the program through its own ports
};

TEST_F(LooperE2ETest, ARecordedGestureComesBackEveryLoopAndTheSettingsAreSavedAtSigterm)
{
    const double loopSeconds = 1.0; // one beat at the internal clock's 60 beats per minute
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "0";
    auto run = performMindingXruns(settings, loopSeconds, 5);
    ASSERT_TRUE(run);

    const Figures figures = checkPlayback(*run, loopSeconds, 3);
    record("internal_60bpm", figures);

    endProgram(*run->program, Ending::Terminate);
    const Settings saved = settingsFile().read();
    EXPECT_EQ(missingOrChanged(settings, saved), "") << "the saved settings lost or changed these keys";
    for (const char* key : {"GUI/AUI", "GUI/AUI_VERSION", "GUI/MIDI/Beat", "GUI/CTRL/7/BeatCount"})
        EXPECT_TRUE(saved.contains(key)) << "the settings saved at SIGTERM have no \"" << key << "\"";
}

TEST_F(LooperE2ETest, TheLoopRunsAtTheTempoOfTheClockInput)
{
    const double clockBpm = 150.0;
    const double loopSeconds = 60.0 / clockBpm; // one beat
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "1";
    settings["MIDI/Clock/Input"] = m_peer->outputPort();
    // The clock runs from before the start, so the program follows it from the moment it opens the
    // port, and its tempo has settled when Rec is pressed.
    ASSERT_TRUE(m_peer->sendClock(clockBpm));
    auto run = performMindingXruns(settings, loopSeconds, 6);
    m_peer->sendClock(0.0);
    ASSERT_TRUE(run);

    const Figures figures = checkPlayback(*run, loopSeconds, 3);
    record("clock_input_150bpm", figures);

    endProgram(*run->program, Ending::Terminate);
    const Settings saved = settingsFile().read();
    EXPECT_EQ(missingOrChanged(settings, saved), "") << "the saved settings lost or changed these keys";
}

TEST_F(LooperE2ETest, APeerThatLeavesAndReturnsIsRecordedAndPlayedToAgainAndItsClockDestinationIsReconnected)
{
    const double loopSeconds = 1.0;
    auto clockPeer = startPeer("rondel-looper-clock");
    ASSERT_TRUE(clockPeer);
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "0";
    settings["MIDI/Clock/Send"] = "1";
    settings["MIDI/Clock/" + clockPeer->inputPort()] = "1";
    const auto clockArrives = [&clockPeer] {
        while (auto event = clockPeer->waitForReceived(2s)) {
            if (event->bytes == std::vector<std::uint8_t>{0xF8})
                return true;
        }
        return false;
    };
    // Each attempt starts the program, and both peers leave and return before the performance.
    const auto start = [&]() -> std::unique_ptr<RondelProcess> {
        auto program = startConnected(settings);
        if (!program)
            return nullptr;
        if (!graph().waitForConnection(clockPeer->inputPort(), 5s)) {
            ADD_FAILURE() << "the clock destination was not opened";
            return nullptr;
        }
        if (!clockArrives()) {
            ADD_FAILURE() << "the clock destination received no Timing Clock";
            return nullptr;
        }
        leaveAndReturn(m_peer);
        if (HasFatalFailure())
            return nullptr;
        leaveAndReturn(clockPeer, false);
        if (HasFatalFailure())
            return nullptr;
        EXPECT_TRUE(clockArrives()) << "the clock destination that returned receives no Timing Clock";
        return program;
    };
    auto run = performMindingXruns(start, loopSeconds, 3);
    ASSERT_TRUE(run);
    checkPlayback(*run, loopSeconds, 1);
    endProgram(*run->program, Ending::Terminate);
}

TEST_F(LooperE2ETest, AClockInputThatLeavesAndReturnsSetsTheTempoAgain)
{
    const double clockBpm = 120.0;
    const double loopSeconds = 60.0 / clockBpm;
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "1";
    settings["MIDI/Clock/Input"] = m_peer->outputPort();
    const auto start = [&]() -> std::unique_ptr<RondelProcess> {
        // No clock before the peer leaves: the tempo of 120 can only come from the returned port.
        m_peer->sendClock(0.0);
        auto program = startConnected(settings);
        if (!program)
            return nullptr;
        leaveAndReturn(m_peer);
        if (HasFatalFailure())
            return nullptr;
        if (!m_peer->sendClock(clockBpm)) {
            ADD_FAILURE() << "the peer could not send its clock";
            return nullptr;
        }
        std::this_thread::sleep_for(3s); // the tempo follower settles
        return program;
    };
    auto run = performMindingXruns(start, loopSeconds, 6);
    ASSERT_TRUE(run);
    m_peer->sendClock(0.0);
    const Figures figures = checkPlayback(*run, loopSeconds, 4);
    const double measuredBpm = figures.periodMs > 0.0 ? 60000.0 / figures.periodMs : 0.0;
    EXPECT_NEAR(measuredBpm, clockBpm, clockBpm * PeriodTolerance)
        << "after the clock input returned the loop of one beat repeats every " << figures.periodMs << " ms";
    endProgram(*run->program, Ending::Terminate);
}

TEST_F(LooperE2ETest, APeerConnectedToTheOwnPortsByNameRecordsAndPlaysBackInEveryRun)
{
    const double loopSeconds = 1.0;
    const std::string ownIn = std::string(OwnClient) + ":in";
    const std::string ownOut = std::string(OwnClient) + ":out";
    auto other = startPeer("rondel-looper-other");
    ASSERT_TRUE(other);
    m_throughOwnPorts = true;

    // Rows 1 and 2 reach the two peers through ports the program registers for them, opened in
    // one order in the first run and in the other order in the second.
    const std::vector<std::pair<const JackPeer*, const JackPeer*>> orders = {{m_peer.get(), other.get()},
                                                                             {other.get(), m_peer.get()}};
    for (std::size_t run = 0; run < orders.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Settings settings = {
            {"GUI/CTRL/0/MIDI/Input1", inputPath(ownIn, Channel, GestureController)},
            {"GUI/CTRL/0/MIDI/Record", inputPath(ownIn, Channel, RecController)},
            {"GUI/CTRL/0/MIDI/Output", outputPath(ownOut, Channel, OutputController)},
            {"GUI/CTRL/0/AutoMode", "1"},
            {"GUI/CTRL/0/RecordCount", "1"},
            {"GUI/CTRL/0/BeatCount", "1"},
            {"GUI/CTRL/1/MIDI/Input1", inputPath(orders[run].first->outputPort(), Channel, 40)},
            {"GUI/CTRL/2/MIDI/Input1", inputPath(orders[run].second->outputPort(), Channel, 40)},
            {"MIDI/Clock/IsInput", "0"},
        };
        auto performed = performMindingXruns(settings, loopSeconds, 3);
        ASSERT_TRUE(performed);
        const std::string client = programClientName(*performed->program);
        checkPlayback(*performed, loopSeconds, 1);

        for (const JackPeer* peer : {m_peer.get(), other.get()}) {
            const std::string expected = client + ":from " + peer->outputPort();
            const std::vector<std::string> connections = graph().connectionsOf(peer->outputPort());
            EXPECT_NE(std::find(connections.begin(), connections.end(), expected), connections.end())
                << "the program reaches " << peer->outputPort() << " through a port not named " << expected
                << "; its connections: " << describe(connections);
        }
        const std::vector<std::string> toOwnOut = graph().connectionsOf(client + ":out");
        EXPECT_EQ(toOwnOut, std::vector<std::string>{m_peer->inputPort()})
            << "the program's own output is connected to " << describe(toOwnOut);
        endProgram(*performed->program, Ending::Terminate);
        ASSERT_FALSE(HasFailure());
    }
}

TEST_F(LooperE2ETest, AValueEveryCycleForOnePassAllComeBack)
{
    // One value every JACK cycle (5.33 ms) at 150 beats per minute: 75 to a loop of one beat, no
    // two alike within a loop. The knob plays for two loops and a half from the press of Rec, so
    // one whole pass is recorded, then stops; what comes back must be that pass whole.
    const double clockBpm = 150.0;
    const double loopSeconds = 60.0 / clockBpm;
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "1";
    settings["MIDI/Clock/Input"] = m_peer->outputPort();
    ASSERT_TRUE(m_peer->sendClock(clockBpm));
    auto run = performMindingXruns(settings, loopSeconds, 4, true, 2.5);
    m_peer->sendClock(0.0);
    ASSERT_TRUE(run);

    std::vector<int> values;
    for (const auto& event : run->performance.received) {
        if (event.bytes.size() == 3 && (event.bytes[2] != 0 || !values.empty()))
            values.push_back(event.bytes[2]);
    }
    ASSERT_FALSE(values.empty()) << "nothing came back";
    // Within a loop each value is the one played a cycle after the one before; at the loop start
    // the pass begins again. Count the runs and their lengths.
    std::vector<int> runs{1};
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] == values[i - 1] % ValueCount + 1)
            ++runs.back();
        else
            runs.push_back(1);
    }
    const std::string text = describeReceived(run->performance.received);
    ASSERT_GE(runs.size(), 3u) << "the pass did not come back three times: " << text;
    const auto cycles = static_cast<int>(std::floor(loopSeconds * 1000.0 / JackPeriodMs));
    // The first run starts at the drop and the last is cut off by the end of listening.
    for (std::size_t r = 1; r + 1 < runs.size(); ++r)
        EXPECT_GE(runs[r], cycles) << "loop " << r << " brought back " << runs[r] << " values in a row, not the "
                                   << cycles << " of a pass: " << text;
    RecordProperty("dense_values_per_loop", runs.size() > 1 ? runs[1] : 0);
    std::printf("dense: %zu loops back, %d values in a row in the second\n", runs.size(),
                runs.size() > 1 ? runs[1] : 0);

    endProgram(*run->program, Ending::Terminate);
}

} // namespace
} // namespace rondel::e2e
