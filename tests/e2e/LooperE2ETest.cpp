// The whole looper, from MIDI in to MIDI out, in the real program on a JACK server. A scripted peer
// plays the performer's controller and synthesizer: row 0 of the program takes its first input
// and its Rec toggle from controllers of the peer's output port and sends its output controller
// to the peer's input port, with Auto Drop, one take and a loop of one beat. The peer presses Rec,
// plays a stepped ramp that repeats once per loop, and gets the ramp back as Control Change on
// the loops that follow: in order, each step once (an unchanged value is not sent again), at the
// loop positions where it was played. With the peer's MIDI clock chosen as the clock input, the
// loop runs at the peer's tempo. Both runs end with SIGTERM, after which the settings are saved.
//
// A JACK server that misses cycles (xruns, on a busy machine) loses or repeats the messages of
// those cycles: such a performance is played again, up to three times, and when the last one has
// xruns too, its check allows for one lost message at a time. Timing figures (deviation of
// arrivals from the loop positions, loop period, xruns) are written as test properties.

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

constexpr int Channel = 1;
constexpr int GestureController = 20;
constexpr int RecController = 21;
constexpr int OutputController = 30;
constexpr std::uint8_t ControlChange = 0xB0;

// One step of the played ramp lasts this long: more than two row ticks (40 ms), so that every step
// is recorded at a position of its own and played back on at least two ticks.
constexpr auto StepLength = 100ms;
// Rec is pressed this long after the performance begins.
constexpr auto RecDelay = 300ms;

// The deviation allowed between a step's arrival and its loop position, two row ticks either way:
// the row stamps a value with the position of the latest tick (up to one tick, 40 ms, before the
// value arrived) and plays it from the first tick past that position (a tick later, or two when a
// loop is no whole number of ticks); JACK adds a period or two of 5.3 ms on the way in and out.
constexpr double ToleranceMs = 80.0;

// The loop period is fitted to arrivals that each come on a row tick, late by part of a tick and by
// the machine's scheduling; the fit is held to 3 %, a band that tells a tempo from its double or
// half by far.
constexpr double PeriodTolerance = 0.03;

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
    unsigned xruns = 0; // cycles the JACK server missed during the performance
};

struct Figures {
    std::vector<double> deviationsMs; // arrival minus loop position of the step, per arrival
    double meanMs = 0.0;
    double maxAbsMs = 0.0;
    double periodMs = 0.0; // loop period fitted to the repetitions of the steps
};

class LooperE2ETest : public ProgramTest {
  protected:
    // The ramp played in one loop of loopSeconds: one step per StepLength, all values distinct and
    // none 0 (the value the row sends before it has recorded anything).
    static std::vector<int> rampFor(double loopSeconds)
    {
        const auto steps =
            static_cast<int>(std::lround(loopSeconds / std::chrono::duration<double>(StepLength).count()));
        std::vector<int> ramp;
        for (int i = 0; i < steps; ++i)
            ramp.push_back(10 + i * 100 / steps);
        return ramp;
    }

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

    // perform: plays the ramp (repeating every loop) and presses Rec after RecDelay. The ramp
    // stops once the recorded loop comes back; then the performance listens for watchLoops more
    // loops.
    Performance perform(const std::vector<int>& ramp, double loopSeconds, int watchLoops)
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
            const Clock::time_point nextStep = end ? never : begin + step * StepLength;
            const Clock::time_point next = std::min({nextStep, recAt, end.value_or(never)});
            std::this_thread::sleep_until(next);
            if (end && next >= *end)
                break;
            if (next == recAt) {
                m_peer->send({ControlChange, RecController, 127});
                performance.sent.push_back({false, 127});
                recAt = never;
            } else {
                const int value = ramp[static_cast<std::size_t>(step) % ramp.size()];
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

    // performMindingXruns: a performance in a fresh start of the program on settings. JACK drops
    // the messages of a cycle its server misses (an xrun, which a busy machine causes now and
    // then), so a performance during which the peer heard of xruns is played again in a new start;
    // the run returned is the first without xruns, else the last. Null after a failure.
    std::optional<ProgramRun> performMindingXruns(const Settings& settings, const std::vector<int>& ramp,
                                                  double loopSeconds, int watchLoops)
    {
        constexpr int Attempts = 3;
        for (int attempt = 1;; ++attempt) {
            // What an earlier start sent until it ended is no part of this performance.
            while (m_peer->waitForReceived(0ms)) {
            }
            ProgramRun run;
            run.program = startConnected(settings);
            if (!run.program)
                return std::nullopt;
            const unsigned xrunsBefore = m_peer->xruns();
            run.performance = perform(ramp, loopSeconds, watchLoops);
            run.xruns = m_peer->xruns() - xrunsBefore;
            RecordProperty("xruns_attempt_" + std::to_string(attempt), static_cast<int>(run.xruns));
            if (run.xruns == 0 || attempt == Attempts)
                return run;
            endProgram(*run.program, Ending::Terminate);
            if (HasFailure())
                return std::nullopt;
        }
    }

    // checkPlayback: what the program sent is the ramp played back loop after loop; returns the
    // timing figures.
    Figures checkPlayback(const ProgramRun& run, const std::vector<int>& ramp, double loopSeconds, int minimumLoops)
    {
        const Performance& performance = run.performance;
        Figures figures;
        const std::string received = describeReceived(performance.received);
        for (const auto& event : performance.received) {
            EXPECT_TRUE(event.bytes.size() == 3 && event.bytes[0] == ControlChange + Channel - 1 &&
                        event.bytes[1] == OutputController)
                << "the program sent something other than its output controller (channel " << Channel << ", CC "
                << OutputController << "): " << received;
        }
        const std::vector<Arrival> messages = withoutServerCopies(performance.received, run.xruns);
        RecordProperty("server_copies", static_cast<int>(performance.received.size() - messages.size()));
        for (std::size_t i = 1; i < messages.size(); ++i) {
            EXPECT_NE(messages[i].value, messages[i - 1].value)
                << "an unchanged value was sent again (value " << messages[i].value << " at "
                << std::lround(messages[i].frameMs) << " ms): " << received;
        }
        const auto firstPlayed =
            std::find_if(messages.begin(), messages.end(), [](const Arrival& arrival) { return arrival.value != 0; });
        if (firstPlayed == messages.end()) {
            ADD_FAILURE() << "the recorded ramp never came back; the program sent: " << received;
            return figures;
        }
        const std::vector<Arrival> arrivals(firstPlayed, messages.end());

        // Shape: every value is a step of the ramp and comes one step after the value before it,
        // loop after loop. A message lost in a missed cycle of the server drops a step, so with
        // xruns a value may come two steps after the one before.
        const auto stepOf = [&ramp](int value) {
            const auto found = std::find(ramp.begin(), ramp.end(), value);
            return found == ramp.end() ? -1 : static_cast<int>(found - ramp.begin());
        };
        const int steps = static_cast<int>(ramp.size());
        const int largestAdvance = run.xruns == 0 ? 1 : 2;
        int loops = 0;
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const int step = stepOf(arrivals[i].value);
            if (step < 0) {
                ADD_FAILURE() << "value " << arrivals[i].value << " was never played; the program sent: " << received;
                return figures;
            }
            if (i == 0)
                continue;
            const int previous = stepOf(arrivals[i - 1].value);
            const int advance = (step - previous + steps) % steps;
            EXPECT_TRUE(advance >= 1 && advance <= largestAdvance)
                << "value " << arrivals[i].value << " came back after " << arrivals[i - 1].value
                << ", not in the order played (" << run.xruns << " xruns): " << received;
            if (step < previous)
                ++loops;
        }
        EXPECT_GE(loops, minimumLoops) << "the ramp came back " << loops << " times, not " << minimumLoops << ": "
                                       << received;

        // Timing: a step comes back a whole number of loops after it was played. The first value
        // is left out: it is sent when the played loop is replaced, which is the loop's start,
        // while the step at the start was played (as the value pending when the recording
        // began) up to a step earlier, and again at the end of the recorded loop.
        const double loopMs = loopSeconds * 1000.0;
        for (const Arrival& arrival : std::vector<Arrival>(arrivals.begin() + 1, arrivals.end())) {
            std::optional<double> playedMs;
            for (const Sent& sent : performance.sent) {
                if (sent.gesture && sent.value == arrival.value && sent.frameMs < arrival.frameMs)
                    playedMs = sent.frameMs;
            }
            if (!playedMs)
                continue;
            const double late = arrival.frameMs - *playedMs;
            figures.deviationsMs.push_back(late - loopMs * std::round(late / loopMs));
        }
        if (figures.deviationsMs.empty())
            return figures;
        double sum = 0.0;
        for (const double deviation : figures.deviationsMs) {
            sum += deviation;
            figures.maxAbsMs = std::max(figures.maxAbsMs, std::abs(deviation));
        }
        figures.meanMs = sum / static_cast<double>(figures.deviationsMs.size());
        EXPECT_LE(figures.maxAbsMs, ToleranceMs)
            << "a step came back " << figures.maxAbsMs
            << " ms away from its loop position; deviations: " << describeDeviations(figures.deviationsMs);

        // Period: a least-squares fit of the arrival times of each step against the number of its
        // loop (the first value again left out). A step comes back on the first row tick that
        // reaches its position, so each arrival is late by part of a tick; the fit averages that
        // out, where the span between two arrivals would keep up to a whole tick of it.
        double covariance = 0.0;
        double variance = 0.0;
        for (const int value : ramp) {
            std::vector<std::pair<double, double>> points; // loop number, arrival ms
            for (std::size_t i = 1; i < arrivals.size(); ++i) {
                if (arrivals[i].value != value)
                    continue;
                const double first = points.empty() ? arrivals[i].frameMs : points.front().second;
                points.emplace_back(std::round((arrivals[i].frameMs - first) / loopMs), arrivals[i].frameMs);
            }
            if (points.size() < 2)
                continue;
            double meanLoop = 0.0;
            double meanMs = 0.0;
            for (const auto& [loop, ms] : points) {
                meanLoop += loop / static_cast<double>(points.size());
                meanMs += ms / static_cast<double>(points.size());
            }
            for (const auto& [loop, ms] : points) {
                covariance += (loop - meanLoop) * (ms - meanMs);
                variance += (loop - meanLoop) * (loop - meanLoop);
            }
        }
        if (variance > 0.0)
            figures.periodMs = covariance / variance;
        return figures;
    }

    void record(const std::string& prefix, const Figures& figures)
    {
        RecordProperty(prefix + "_arrivals", static_cast<int>(figures.deviationsMs.size()));
        RecordProperty(prefix + "_deviation_mean_us", static_cast<int>(std::lround(figures.meanMs * 1000.0)));
        RecordProperty(prefix + "_deviation_max_abs_us", static_cast<int>(std::lround(figures.maxAbsMs * 1000.0)));
        RecordProperty(prefix + "_loop_period_us", static_cast<int>(std::lround(figures.periodMs * 1000.0)));
    }

    // withoutServerCopies: the values received in order. A client that misses its cycle (an xrun)
    // has its last output read again by the server, so after xruns a message may arrive again
    // within a JACK period or two; such copies are left out. The row sends at most one message
    // per 40 ms tick, so a value the row itself repeated is kept.
    static std::vector<Arrival> withoutServerCopies(const std::vector<JackPeer::Received>& received, unsigned xruns)
    {
        constexpr double CopyWindowMs = 12.0;
        std::vector<Arrival> values;
        double lastMs = 0.0;
        for (const auto& event : received) {
            if (event.bytes.size() != 3)
                continue;
            const Arrival arrival{event.bytes[2], event.frameMs};
            const bool copy = xruns > 0 && !values.empty() && values.back().value == arrival.value &&
                              arrival.frameMs - lastMs <= CopyWindowMs;
            lastMs = arrival.frameMs;
            if (!copy)
                values.push_back(arrival);
        }
        return values;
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
            text << std::lround(deviation) << " ";
        return text.str() + "(ms)";
    }

    static constexpr const char* OwnClient = "Rondel";

    std::unique_ptr<JackPeer> m_peer;
    bool m_throughOwnPorts = false; // the peer reaches the program through its own ports
};

TEST_F(LooperE2ETest, ARecordedGestureComesBackEveryLoopAndTheSettingsAreSavedAtSigterm)
{
    const double loopSeconds = 1.0; // one beat at the internal clock's 60 beats per minute
    const std::vector<int> ramp = rampFor(loopSeconds);
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "0";
    auto run = performMindingXruns(settings, ramp, loopSeconds, 3);
    ASSERT_TRUE(run);

    const Figures figures = checkPlayback(*run, ramp, loopSeconds, 2);
    record("internal_60bpm", figures);
    EXPECT_NEAR(figures.periodMs, loopSeconds * 1000.0, loopSeconds * 1000.0 * PeriodTolerance)
        << "the loop of one beat at 60 beats per minute repeats every " << figures.periodMs << " ms";

    endProgram(*run->program, Ending::Terminate);
    const Settings saved = settingsFile().read();
    EXPECT_EQ(missingOrChanged(settings, saved), "") << "the saved settings lost or changed these keys";
    for (const char* key : {"GUI/AUI", "GUI/AUI_VERSION", "GUI/MIDI/Beat", "GUI/CTRL/7/BeatCount"})
        EXPECT_TRUE(saved.contains(key)) << "the settings saved at SIGTERM have no \"" << key << "\"";
}

TEST_F(LooperE2ETest, TheLoopRunsAtTheTempoOfTheClockInput)
{
    const double clockBpm = 120.0;
    const double loopSeconds = 60.0 / clockBpm; // one beat
    const std::vector<int> ramp = rampFor(loopSeconds);
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "1";
    settings["MIDI/Clock/Input"] = m_peer->outputPort();
    // The clock runs from before the start, so the program follows it from the moment it opens the
    // port, and its tempo has settled when Rec is pressed.
    ASSERT_TRUE(m_peer->sendClock(clockBpm));
    auto run = performMindingXruns(settings, ramp, loopSeconds, 6);
    m_peer->sendClock(0.0);
    ASSERT_TRUE(run);

    const Figures figures = checkPlayback(*run, ramp, loopSeconds, 4);
    record("clock_input_120bpm", figures);
    const double measuredBpm = figures.periodMs > 0.0 ? 60000.0 / figures.periodMs : 0.0;
    EXPECT_NEAR(measuredBpm, clockBpm, clockBpm * PeriodTolerance)
        << "the loop of one beat repeats every " << figures.periodMs << " ms, " << measuredBpm
        << " beats per minute; the clock input runs at " << clockBpm;

    endProgram(*run->program, Ending::Terminate);
    const Settings saved = settingsFile().read();
    EXPECT_EQ(missingOrChanged(settings, saved), "") << "the saved settings lost or changed these keys";
}

TEST_F(LooperE2ETest, APeerThatLeavesAndReturnsIsRecordedAndPlayedToAgainAndItsClockDestinationIsReconnected)
{
    const double loopSeconds = 1.0;
    const std::vector<int> ramp = rampFor(loopSeconds);
    auto clockPeer = startPeer("rondel-looper-clock");
    ASSERT_TRUE(clockPeer);
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "0";
    settings["MIDI/Clock/" + clockPeer->inputPort()] = "1";
    auto program = startConnected(settings);
    ASSERT_TRUE(program);
    ASSERT_TRUE(graph().waitForConnection(clockPeer->inputPort(), 5s)) << "the clock destination was not opened";

    leaveAndReturn(m_peer);
    ASSERT_FALSE(HasFatalFailure());
    // The program sends the clock only while Send Clock is ticked, which no setting holds: the
    // clock destination's return is seen in the connection the program makes to it again.
    leaveAndReturn(clockPeer, false);
    ASSERT_FALSE(HasFatalFailure());

    ProgramRun run;
    run.performance = perform(ramp, loopSeconds, 2);
    checkPlayback(run, ramp, loopSeconds, 1);
    endProgram(*program, Ending::Terminate);
}

TEST_F(LooperE2ETest, AClockInputThatLeavesAndReturnsSetsTheTempoAgain)
{
    const double clockBpm = 120.0;
    const double loopSeconds = 60.0 / clockBpm;
    const std::vector<int> ramp = rampFor(loopSeconds);
    Settings settings = rowSettings();
    settings["MIDI/Clock/IsInput"] = "1";
    settings["MIDI/Clock/Input"] = m_peer->outputPort();
    auto program = startConnected(settings);
    ASSERT_TRUE(program);

    // No clock before the peer leaves: the tempo of 120 can only come from the returned port.
    leaveAndReturn(m_peer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_peer->sendClock(clockBpm));
    std::this_thread::sleep_for(3s); // the tempo follower settles

    ProgramRun run;
    run.performance = perform(ramp, loopSeconds, 6);
    m_peer->sendClock(0.0);
    const Figures figures = checkPlayback(run, ramp, loopSeconds, 4);
    const double measuredBpm = figures.periodMs > 0.0 ? 60000.0 / figures.periodMs : 0.0;
    EXPECT_NEAR(measuredBpm, clockBpm, clockBpm * PeriodTolerance)
        << "after the clock input returned the loop of one beat repeats every " << figures.periodMs << " ms";
    endProgram(*program, Ending::Terminate);
}

TEST_F(LooperE2ETest, APeerConnectedToTheOwnPortsByNameRecordsAndPlaysBackInEveryRun)
{
    const double loopSeconds = 1.0;
    const std::vector<int> ramp = rampFor(loopSeconds);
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
        auto performed = performMindingXruns(settings, ramp, loopSeconds, 2);
        ASSERT_TRUE(performed);
        const std::string client = programClientName(*performed->program);
        checkPlayback(*performed, ramp, loopSeconds, 1);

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

} // namespace
} // namespace rondel::e2e
