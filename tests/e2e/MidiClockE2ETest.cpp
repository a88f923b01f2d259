// The MIDI clock against a real JACK server: the internal clock generator sends to the scripted
// peer, which measures the spacing of the Timing Clock it receives from JACK frame times; and
// Debian's jack_midi_clock sends 120 beats per minute into an input device whose clock follows it.
//
// These tests need a JACK server named by JACK_DEFAULT_SERVER (scripts/test starts a private one);
// without it they are skipped.

#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "platform/JackMidiService.h"
#include "platform/SteadyClock.h"
#include "tests/e2e/JackPeer.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;
using platform::JackMidiService;

constexpr double IdealTickMs = 500.0 / 24.0; // 120 beats per minute

// transport: one command ("play", "stop") to the server's transport through jack_transport.
bool transport(const char* command)
{
    FILE* pipe = popen("jack_transport >/dev/null 2>&1", "w");
    if (pipe == nullptr)
        return false;
    std::fprintf(pipe, "%s\n", command);
    return pclose(pipe) == 0;
}

// JackMidiClockProcess: jack_midi_clock at a fixed 120 beats per minute, connected at start to the
// given ports; it sends only while the transport rolls. Ended with SIGTERM.
class JackMidiClockProcess {
  public:
    explicit JackMidiClockProcess(const std::string& connectTo)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"jack_midi_clock", "-b", "120", "-B", connectTo};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "jack_midi_clock", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~JackMidiClockProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    JackMidiClockProcess(const JackMidiClockProcess&) = delete;
    JackMidiClockProcess& operator=(const JackMidiClockProcess&) = delete;

    bool started() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

std::optional<unsigned> outputNamed(MidiSystem& system, const std::string& name)
{
    for (unsigned i = 0; i < system.outputCount(); ++i) {
        if (system.output(i)->name() == name)
            return i;
    }
    return std::nullopt;
}

std::optional<unsigned> inputNamed(MidiSystem& system, const std::string& name)
{
    for (unsigned i = 0; i < system.inputCount(); ++i) {
        if (system.input(i)->name() == name)
            return i;
    }
    return std::nullopt;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

class MidiClockE2ETest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        if (server == nullptr) {
            GTEST_SKIP() << "JACK_DEFAULT_SERVER is not set; these tests need a JACK server (scripts/test "
                            "starts one)";
        }
        m_peer = std::make_unique<JackPeer>(uniqueJackName("rondel-clock-peer"));
        if (m_peer->state() == JackPeer::State::NoServer)
            GTEST_SKIP() << "no JACK server named \"" << server << "\" is running";
        ASSERT_EQ(m_peer->state(), JackPeer::State::Ready) << "the scripted JACK peer did not start";
    }

    // makeSystem: a MidiSystem on a new JACK client, which lists the ports present now.
    void makeSystem()
    {
        m_system.reset();
        auto service = JackMidiService::create(uniqueJackName("rondel-clock"));
        ASSERT_TRUE(service) << "no JACK client could be opened although the peer runs";
        m_system = std::make_unique<MidiSystem>(service, m_timeBase);
        m_system->enumerate();
    }

    // receivedUntilQuiet: every event the peer receives until none came for quiet.
    std::vector<JackPeer::Received> receivedUntilQuiet(std::chrono::milliseconds quiet)
    {
        std::vector<JackPeer::Received> events;
        while (auto event = m_peer->waitForReceived(quiet))
            events.push_back(*event);
        return events;
    }

    // frameClockReading: the peer's frame clock and the steady clock read together, at the start
    // of one of its cycles (it writes an Active Sensing byte on its unconnected output).
    std::optional<JackPeer::Sent> frameClockReading()
    {
        if (!m_peer->send({midi::ActiveSensing}))
            return std::nullopt;
        return m_peer->waitForSent(2s);
    }

    TimeBase m_timeBase{&platform::steadyNow};
    std::unique_ptr<JackPeer> m_peer;
    std::unique_ptr<MidiSystem> m_system;
};

TEST_F(MidiClockE2ETest, TheInternalClockAt120BpmReachesThePeerOnItsGrid)
{
    makeSystem();
    const auto toPeer = outputNamed(*m_system, m_peer->inputPort());
    ASSERT_TRUE(toPeer) << "the peer's input " << m_peer->inputPort() << " is not an output port";
    MidiClock& clock = m_system->internalClock();
    clock.setSecondsPerBeat(0.5);
    clock.addDestination(m_system->output(*toPeer));
    ASSERT_TRUE(m_peer->sync(2s)) << "the connection to the peer did not settle";
    clock.setSendEnabled(true);

    // Frame times measure the clock only while the server keeps time. The dummy driver on a
    // loaded machine falls behind and skips frames (and events with them), so its frame clock then
    // runs slow against the steady clock the generator follows: a run in which the two clocks
    // parted by more than MaxFrameClockError is measured again, up to three runs; of such a run
    // only the order of the messages is judged.
    constexpr double MaxFrameClockError = 0.0025;
    for (int run = 1; run <= 3; ++run) {
        const auto before = frameClockReading();
        ASSERT_TRUE(before) << "the peer did not report its frame clock";
        const auto begin = std::chrono::steady_clock::now();
        clock.start();
        std::this_thread::sleep_for(4s);
        const auto after = frameClockReading();
        clock.stop();
        const double runMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        std::this_thread::sleep_for(150ms); // the last step sends Stop
        const auto events = receivedUntilQuiet(300ms);
        ASSERT_TRUE(after) << "the peer did not report its frame clock";
        const double frameClockRate =
            (after->frameMs - before->frameMs) / ((after->monotonicSeconds - before->monotonicSeconds) * 1000.0);

        ASSERT_GE(events.size(), 3u) << "the peer received almost nothing";
        EXPECT_EQ(events[0].bytes, std::vector<std::uint8_t>{midi::Stop}) << "the first byte is not Stop";
        EXPECT_EQ(events[1].bytes, std::vector<std::uint8_t>{midi::Start}) << "Start does not follow Stop";
        EXPECT_EQ(events.back().bytes, std::vector<std::uint8_t>{midi::Stop}) << "stopping sent no Stop";
        std::vector<double> ticks;
        for (std::size_t i = 2; i + 1 < events.size(); ++i) {
            ASSERT_EQ(events[i].bytes, std::vector<std::uint8_t>{midi::TimingClock})
                << "event " << i << " is no Timing Clock";
            ticks.push_back(events[i].frameMs);
        }
        if (std::abs(frameClockRate - 1.0) > MaxFrameClockError) {
            RecordProperty("frame_clock_error_ppm_run_" + std::to_string(run),
                           static_cast<int>(std::lround((frameClockRate - 1.0) * 1e6)));
            continue;
        }
        // One Timing Clock per grid point of the steady clock.
        const double expectedTicks = runMs / IdealTickMs;
        ASSERT_NEAR(static_cast<double>(ticks.size()), expectedTicks, 3.0)
            << ticks.size() << " Timing Clock messages in " << runMs << " ms at 120 beats per minute";

        const double meanMs = (ticks.back() - ticks.front()) / static_cast<double>(ticks.size() - 1);
        // Deviation of each tick from an ideal grid through the ticks (offset: the median deviation).
        std::vector<double> offsets;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            offsets.push_back(ticks[i] - static_cast<double>(i) * IdealTickMs);
        const double offset = percentile(offsets, 0.5);
        std::vector<double> deviations;
        for (double o : offsets)
            deviations.push_back(std::abs(o - offset));
        RecordProperty("ticks", static_cast<int>(ticks.size()));
        RecordProperty("mean_interval_us", static_cast<int>(std::lround(meanMs * 1000.0)));
        RecordProperty("deviation_p50_us", static_cast<int>(std::lround(percentile(deviations, 0.5) * 1000.0)));
        RecordProperty("deviation_p99_us", static_cast<int>(std::lround(percentile(deviations, 0.99) * 1000.0)));
        RecordProperty("deviation_max_us",
                       static_cast<int>(std::lround(*std::max_element(deviations.begin(), deviations.end()) * 1000.0)));
        EXPECT_NEAR(meanMs, IdealTickMs, IdealTickMs * 0.01)
            << "mean Timing Clock interval " << meanMs << " ms; at 120 beats per minute it is " << IdealTickMs << " ms";
        clock.clearDestinations();
        return;
    }
    clock.clearDestinations();
    GTEST_SKIP() << "the JACK server's frame clock lost time in every run, so its frame times cannot judge "
                    "the clock's timing";
}

TEST_F(MidiClockE2ETest, AnInputFollowsJackMidiClockAt120Bpm)
{
    transport("stop");
    JackMidiClockProcess source(m_peer->inputPort());
    ASSERT_TRUE(source.started()) << "jack_midi_clock could not be started";
    const std::string sourcePort = "jack_midi_clock:mclk_out";
    std::optional<unsigned> fromSource;
    for (int attempt = 0; attempt < 50 && !fromSource; ++attempt) {
        std::this_thread::sleep_for(100ms);
        makeSystem();
        fromSource = inputNamed(*m_system, sourcePort);
    }
    ASSERT_TRUE(fromSource) << sourcePort << " did not appear";
    auto device = m_system->input(*fromSource);
    ASSERT_TRUE(device->open()) << "the input from jack_midi_clock could not be opened";
    ASSERT_TRUE(m_peer->sync(2s));

    // The peer receives the same Timing Clock as the device, at the same frames. jack_midi_clock
    // places them exactly 1000 frames apart; a server that skips frames (an xrun of the dummy
    // driver on a loaded machine) stretches that spacing in frame time, by which every receiver
    // stamps. The device's estimate is read as each tick is reported by the peer; the device may
    // be up to Margin ticks ahead of or behind the peer then, so a reading is judged once the
    // ticks from Held + Margin before it to Margin after it are all evenly spaced.
    constexpr std::size_t Held = 192;
    constexpr std::size_t Margin = 12;
    std::vector<double> ticks;
    std::vector<double> readings;
    std::optional<double> afterEightBeats;
    ASSERT_TRUE(transport("play")) << "jack_transport could not start the transport";
    while (!afterEightBeats && ticks.size() < 1500) {
        const auto event = m_peer->waitForReceived(2s);
        if (!event)
            break;
        if (event->bytes != std::vector<std::uint8_t>{midi::TimingClock})
            continue;
        ticks.push_back(event->frameMs);
        readings.push_back(device->clock().secondsPerBeat());
        const std::size_t last = ticks.size() - 1;
        if (last < Held + 2 * Margin)
            continue;
        const std::size_t first = last - (Held + 2 * Margin);
        const double span = ticks[last] - ticks[first];
        if (std::abs(span - static_cast<double>(last - first) * IdealTickMs) < 0.5)
            afterEightBeats = readings[last - Margin];
    }
    transport("stop");
    device->close();
    ASSERT_GE(ticks.size(), Held + 2 * Margin + 1)
        << "jack_midi_clock stopped sending after " << ticks.size() << " ticks";
    RecordProperty("seconds_per_beat_after_2_beats_ns", static_cast<int>(std::lround(readings[48] * 1e9)));
    RecordProperty("ticks_received", static_cast<int>(ticks.size()));
    if (!afterEightBeats)
        GTEST_SKIP() << "the JACK server skipped frames in every stretch of " << Held + 2 * Margin << " ticks";
    RecordProperty("seconds_per_beat_after_8_beats_ns", static_cast<int>(std::lround(*afterEightBeats * 1e9)));
    EXPECT_NEAR(*afterEightBeats, 0.5, 0.5 * 0.001)
        << "the followed tempo is " << 60.0 / *afterEightBeats << " beats per minute, not 120";
}

} // namespace
} // namespace rondel::e2e
