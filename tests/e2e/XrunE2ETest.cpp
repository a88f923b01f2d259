// After the JACK server stalls (its process stopped for 50 ms, so its driver misses cycles and
// re-anchors its clock as after an xrun), what the JACK service sends is back on its frames from
// the cycle after the one the server resumed with: a grid of messages handed over by steady time
// lands on one straight line of frames before the stall, and on one line again right after it,
// shifted by what the server's frames lost. The server is one of the test's own, so nothing else on it is disturbed.

#include "platform/JackMidiService.h"
#include "tests/e2e/JackPeer.h"
#include "tests/e2e/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace rondel::e2e {
namespace {

using namespace std::chrono_literals;
using platform::MidiHandle;

constexpr double kRate = 48000.0;
constexpr auto kStep = 10ms;   // the grid
constexpr auto kAhead = 30ms;  // how far ahead each message is handed over
constexpr int kMessages = 600; // 6 s
constexpr int kStallAt = 300;  // the grid point after which the server stalls
constexpr double kPeriodMs = 256.0 / kRate * 1000.0;

std::uint32_t serialWord(int k)
{
    return 0xB0U | (static_cast<std::uint32_t>(k & 0x7F) << 8) | (static_cast<std::uint32_t>((k >> 7) & 0x7F) << 16);
}

int serialOf(const std::vector<std::uint8_t>& bytes)
{
    return bytes.size() == 3 && bytes[0] == 0xB0 ? bytes[1] | (bytes[2] << 7) : -1;
}

// stallOnce: one run on a server of its own, stalled once. What a busy machine cannot excuse fails
// the test at once; how far a message lay off its line is left in imprecise (empty when none lay
// more than 1 ms off) and worst (frames).
void stallOnce(int attempt, std::string& imprecise, double& worst)
{
    PrivateJackServer server("rondel-xrun-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    ASSERT_TRUE(server.running()) << "the test's own JACK server did not start";
    auto service = platform::JackMidiService::create("rondel-xrun", server.name());
    ASSERT_TRUE(service);
    JackPeer peer(uniqueJackName("xrun-peer"), server.name());
    ASSERT_EQ(peer.state(), JackPeer::State::Ready);
    service->refreshPorts();
    unsigned toPeer = service->outputCount();
    for (unsigned i = 0; i < service->outputCount(); ++i) {
        std::string name;
        if (service->outputName(i, name) && name == peer.inputPort()) {
            toPeer = i;
        }
    }
    ASSERT_LT(toPeer, service->outputCount()) << "the peer's input is not listed";
    MidiHandle handle = 0;
    ASSERT_TRUE(service->openOutput(toPeer, handle));
    ASSERT_TRUE(peer.sync(2s));
    // Let the frame clock settle on its first readings.
    std::this_thread::sleep_for(1s);

    // The grid, by steady time; each message handed over kAhead before its time.
    const auto first = std::chrono::steady_clock::now() + 100ms;
    std::map<int, double> sentMs;   // serial -> its time, ms after first
    std::map<int, bool> handedLate; // handed over after the cycle that holds its frame began
    std::thread staller;
    double resumedMs = 0.0; // when the server ran again, ms after first
    for (int k = 0; k < kMessages; ++k) {
        const auto due = first + k * kStep;
        std::this_thread::sleep_until(due - kAhead);
        ASSERT_TRUE(service->sendShortAt(handle, serialWord(k), due)) << "message " << k << " refused";
        handedLate[k] = std::chrono::steady_clock::now() > due - std::chrono::duration<double, std::milli>(kPeriodMs);
        sentMs[k] = std::chrono::duration<double, std::milli>(due - first).count();
        if (k == kStallAt) {
            staller = std::thread([&server, &resumedMs, first] {
                server.stall(50ms);
                resumedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
            });
        }
    }
    staller.join();
    std::map<int, double> frameMs;
    std::vector<std::pair<int, double>> again; // a serial received once more, and where
    while (auto received = peer.waitForReceived(1s)) {
        const int k = serialOf(received->bytes);
        if (k >= 0) {
            if (frameMs.count(k) != 0) {
                again.emplace_back(k, received->frameMs);
            } else {
                frameMs[k] = received->frameMs;
            }
        }
        if (frameMs.size() == kMessages) {
            break;
        }
    }
    // The server's stall makes clients miss cycles; what the peer missed in a cycle it reports as
    // an xrun is the server's doing, and so is a message that lands late next to one. The service
    // itself loses nothing.
    const std::vector<double> xruns = peer.xrunFrames();
    ASSERT_FALSE(xruns.empty()) << "the stall caused no xrun: nothing was tested";
    const auto nearXrun = [&](double frame) {
        return std::any_of(xruns.begin(), xruns.end(),
                           [&](double x) { return std::abs(frame - x) <= 3.0 * kPeriodMs; });
    };
    // Read again at the same frame next to a disturbed cycle, a message is the server's repeat of
    // a port nobody wrote again; anywhere else it was sent twice.
    for (const auto& [k, ms] : again) {
        EXPECT_TRUE(ms == frameMs[k] && nearXrun(ms)) << "message " << k << " arrived twice";
    }
    const platform::PortCounts counts = service->outputCounts(toPeer);
    EXPECT_EQ(counts.lost(), 0U) << "the service lost messages";
    std::string lost;
    double lastFrameMs = 0.0;
    double lastSentMs = -1.0;
    for (int k = 0; k < kMessages; ++k) {
        if (frameMs.count(k) != 0) {
            lastFrameMs = frameMs[k];
            lastSentMs = sentMs[k];
            continue;
        }
        const double expectedMs = lastFrameMs + (sentMs[k] - lastSentMs);
        if (lastSentMs >= 0.0 && !nearXrun(expectedMs) &&
            (sentMs[k] < resumedMs - 60.0 || sentMs[k] > resumedMs + 20.0 * kPeriodMs)) {
            lost += " " + std::to_string(k);
        }
    }
    EXPECT_TRUE(lost.empty()) << "lost away from the stall:" << lost;

    // Where each message landed against its time, in frames. At each step of the server's frames
    // against the steady clock (the stall, and any re-anchoring of a disturbed server after it,
    // each reported as an xrun) the offset steps; between two xruns it stays on one line, from the
    // cycle after the first on. Placed by the line from before a step until the step shows in the
    // cycles' times, the messages of a stretch would lie a whole step (2400 frames for the stall) apart.
    const auto offset = [&](int k) { return (frameMs[k] - sentMs[k]) * kRate / 1000.0; };
    std::vector<double> bounds = xruns;
    bounds.push_back(-1.0e300);
    bounds.push_back(1.0e300);
    std::sort(bounds.begin(), bounds.end());
    worst = 0.0;
    std::string off;
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        std::vector<std::pair<int, double>> stretch;
        for (const auto& [k, ms] : frameMs) {
            if (ms > bounds[b] + kPeriodMs && ms < bounds[b + 1] - kPeriodMs && !handedLate[k] &&
                sentMs[k] > resumedMs + kPeriodMs) {
                stretch.emplace_back(k, offset(k));
            }
        }
        if (stretch.size() < 3) {
            continue;
        }
        std::vector<double> sorted;
        for (const auto& entry : stretch) {
            sorted.push_back(entry.second);
        }
        std::sort(sorted.begin(), sorted.end());
        const double line = sorted[sorted.size() / 2];
        for (const auto& [k, o] : stretch) {
            worst = std::max(worst, std::abs(o - line));
            if (std::abs(o - line) > kRate / 1000.0) {
                off += " " + std::to_string(k) + " (" + std::to_string(static_cast<int>(o - line)) + ")";
            }
        }
    }
    imprecise = off.empty()
                    ? std::string()
                    : "more than 1 ms off the line of its stretch between xruns after the stall (frames off):" + off +
                          "; the service saw " + std::to_string(service->xrunCount()) +
                          " xruns and restarted its frame clock " + std::to_string(service->frameClockRestarts()) +
                          " times";
    std::printf("run %d after the stall: worst %.1f frames off the line; %zu xruns at the peer, %llu restarts\n",
                attempt, worst, xruns.size(), static_cast<unsigned long long>(service->frameClockRestarts()));
}

// A busy machine may disturb a run anywhere (a late wake-up of this test's sender, of the server);
// up to three runs, each judged whole for completeness, one of them clean for precision.
TEST(XrunE2ETest, AfterTheServerStallsOutputsAreBackOnTheirFramesFromTheCycleAfter)
{
    std::string imprecise;
    for (int attempt = 0; attempt < 3; ++attempt) {
        double worst = 0.0;
        stallOnce(attempt, imprecise, worst);
        if (HasFatalFailure() || HasNonfatalFailure()) {
            return;
        }
        if (imprecise.empty()) {
            RecordProperty("after_stall_worst_frames", static_cast<int>(worst));
            return;
        }
        std::printf("run %d imprecise: %s\n", attempt, imprecise.c_str());
    }
    FAIL() << "in all three runs: " << imprecise;
}

} // namespace
} // namespace rondel::e2e
