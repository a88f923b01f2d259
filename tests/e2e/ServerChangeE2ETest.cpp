// The program while its JACK server changes under it. The server's period changes mid-run
// (jack_bufsize; on PipeWire's JACK it sets the daemon's quantum) from 256 frames to 64, to 1024
// and back, and on PipeWire the sample rate changes mid-run too (44.1 kHz, then 48 kHz again;
// jackd cannot change its rate while it runs): after each change the program's clock output goes
// on at its tempo on a regular grid again, with no Timing Clock lost or doubled, and the program
// ends normally. The server is the one the whole suite uses; its period and rate are put back
// whatever the test's outcome.

#include "tests/e2e/PrivatePipeWire.h"
#include "tests/e2e/ProgramTest.h"
#include "tests/e2e/Stretches.h"
#include "tests/e2e/TickTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr double IdealMs = 60000.0 / 60.0 / 24.0; // the program's clock at its first tempo, 60 BPM
constexpr auto Settle = 1s;                       // after a change, before the ticks are judged
constexpr auto Judged = 3s;                       // ticks judged at each setting
// How far a tick may lie off its stretch's line: a frame clock that did not re-anchor after a
// change puts ticks a period (1.3 to 21 ms) off; one that did lies within a frame or two.
constexpr double MaxOffLineUs = 1000.0;
// The peer counts a change of period as a cycle that started elsewhere than the one before ended,
// like an xrun, and so it counts the cycles a busy PipeWire daemon skips at 64 frames without
// telling its clients of an xrun (a few a second seen). Ticks are judged from Settle after a
// change, and in the stretches between such skips, from a quarter second after each.
constexpr XrunMargins ChangeMargins{50.0, 250.0};
constexpr std::size_t MinStretchTicks = 12; // half a second

// commandOutput: what a shell command printed, without the final newline; empty when it failed.
std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        if (pclose(pipe) != 0)
            return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// ServerSetting: one setting of the server: how to make it, and what the server then reports.
struct ServerSetting {
    std::string name;
    std::string command;
    std::string bufferSize; // jack_bufsize's answer
    std::string sampleRate; // jack_samplerate's answer
};

// Restores the suite's period (and on PipeWire its rate) on leaving the test, however it leaves.
struct ServerRestorer {
    bool pipeWire;
    ~ServerRestorer()
    {
        if (pipeWire)
            commandOutput("pw-metadata -n settings 0 clock.force-rate 0");
        commandOutput("jack_bufsize 256");
    }
};

class ServerChangeE2ETest : public ProgramTest {};

TEST_F(ServerChangeE2ETest, TheClockGoesOnAtItsTempoWhenThePeriodOrTheRateChangesMidRun)
{
    const bool pipeWire = onPipeWireJack();
    std::vector<ServerSetting> settings{
        {"256 frames", "jack_bufsize 256", "256", "48000"},
        {"64 frames", "jack_bufsize 64", "64", "48000"},
        {"1024 frames", "jack_bufsize 1024", "1024", "48000"},
        {"back to 256 frames", "jack_bufsize 256", "256", "48000"},
    };
    if (pipeWire) {
        settings.push_back({"44.1 kHz", "pw-metadata -n settings 0 clock.force-rate 44100", "256", "44100"});
        settings.push_back({"back to 48 kHz", "pw-metadata -n settings 0 clock.force-rate 0", "256", "48000"});
    } else {
        std::printf("jackd: its sample rate cannot change while it runs; only the period changes here\n");
    }
    const ServerRestorer restorer{pipeWire};

    auto ear = startPeer("rondel-server-change-ear");
    ASSERT_TRUE(ear);
    ASSERT_TRUE(settingsFile().write({
        {"MIDI/Clock/IsInput", "0"},
        {"MIDI/Clock/Send", "1"},
        {"MIDI/Clock/" + ear->inputPort(), "1"},
    }));
    auto program = startProgram();
    ASSERT_TRUE(program);
    ASSERT_TRUE(graph().waitForConnection(ear->inputPort(), 5s)) << "the program did not open " << ear->inputPort();

    // The clock starts on a bar of the beat: up to four beats (4 s at the first start's 60 BPM) after
    // the program opened the port.
    bool started = false;
    for (const auto until = std::chrono::steady_clock::now() + 6s;
         !started && std::chrono::steady_clock::now() < until;) {
        if (auto event = ear->waitForReceived(20ms))
            started = event->bytes == std::vector<std::uint8_t>{0xF8};
    }
    ASSERT_TRUE(started) << "the clock sent no Timing Clock within 6 s of its start:\n" << program->log();

    std::vector<JackPeer::Received> heard;
    const auto listen = [&](std::chrono::milliseconds length) {
        const auto until = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < until) {
            if (auto event = ear->waitForReceived(20ms))
                heard.push_back(*event);
        }
    };
    for (const ServerSetting& setting : settings) {
        SCOPED_TRACE(setting.name);
        commandOutput(setting.command);
        std::string size;
        std::string rate;
        for (int i = 0; i < 100 && (size != setting.bufferSize || rate != setting.sampleRate); ++i) {
            std::this_thread::sleep_for(20ms);
            size = commandOutput("jack_bufsize");
            rate = commandOutput("jack_samplerate");
        }
        ASSERT_EQ(size, setting.bufferSize) << "the server did not take the period (" << setting.command << ")";
        ASSERT_EQ(rate, setting.sampleRate) << "the server did not take the rate (" << setting.command << ")";
        listen(Settle);
        heard.clear();
        const unsigned xrunsBefore = ear->xruns();
        listen(Judged);
        ASSERT_TRUE(program->running()) << "the program ended at " << setting.name << ":\n" << program->log();

        std::vector<double> ticks;
        for (const JackPeer::Received& event : heard) {
            if (event.bytes == std::vector<std::uint8_t>{0xF8})
                ticks.push_back(event.frameMs);
        }
        const auto expected = static_cast<double>(std::chrono::milliseconds(Judged).count()) / IdealMs;
        ASSERT_GE(static_cast<double>(ticks.size()), expected - 2.0)
            << "the clock sent " << ticks.size() << " Timing Clocks in " << Judged.count() << " s, not about "
            << expected << "; the program's output:\n"
            << program->log();
        ASSERT_LE(static_cast<double>(ticks.size()), expected + 2.0)
            << "the clock sent " << ticks.size() << " Timing Clocks in " << Judged.count() << " s, not about "
            << expected;
        const std::vector<std::vector<double>> stretches =
            splitAtXruns(ticks, ear->xrunFrames(), ChangeMargins, MinStretchTicks);
        const unsigned xruns = ear->xruns() - xrunsBefore;
        ASSERT_FALSE(stretches.empty()) << "xruns fell all through the judged ticks (" << xruns << " xruns, at "
                                        << describeXruns(ear->xrunFrames()) << "; ticks from " << ticks.front()
                                        << " to " << ticks.back() << " ms)";
        const TickTiming timing = TickTiming::fit(stretches, IdealMs);
        std::printf("%s: %zu ticks, %s; %u xruns\n", setting.name.c_str(), ticks.size(), timing.describe().c_str(),
                    xruns);
        EXPECT_LT(timing.worstRateError, 1e-3) << "the clock runs at another tempo: " << timing.describe();
        EXPECT_GT(timing.minGapMs, IdealMs / 2.0) << "a Timing Clock came twice: " << timing.describe();
        EXPECT_LE(timing.maxUs, MaxOffLineUs) << "ticks lie off their grid: " << timing.describe();
    }
    endProgram(*program, Ending::Terminate);
}

} // namespace
} // namespace rondel::e2e
