// The age of a cycle's bar/beat: current on a server that gives each cycle the bar/beat of its own
// first frame (jackd), one cycle old on one that gives the bar/beat its timebase master computed in
// the cycle before (PipeWire's JACK), found at the start of each roll, following a quantum that
// changes mid-roll, and never taken for a relocation.

#include "platform/BarBeatAge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace rondel::platform {
namespace {

enum class Server { Current, OneCycleOld };

// Cycle: one process cycle of the simulated server: its length, whether the transport rolls in
// it, and a relocation of the transport to a frame before it.
struct Cycle {
    std::uint32_t frames = 256;
    bool rolling = true;
    std::int64_t locateTo = -1;
};

struct AgeCase {
    std::string name;
    Server server;
    double bpm;
    double ticksPerBeat;
    double sampleRate;
    std::vector<Cycle> cycles;
    std::vector<std::uint32_t> ages; // what observe returns, cycle by cycle
    bool oneCycleOld;                // afterwards
};

std::ostream& operator<<(std::ostream& out, const AgeCase& c)
{
    return out << c.name;
}

// barBeatAt: what a 4/4 timebase master gives for transport frame (bar 1 beat 1 at frame 0), the
// tick cut down.
TransportReading barBeatAt(std::uint64_t frame, const AgeCase& c)
{
    const double beats = static_cast<double>(frame) / (c.sampleRate * 60.0 / c.bpm);
    const auto whole = static_cast<std::int32_t>(beats);
    TransportReading reading;
    reading.hasBarBeat = true;
    reading.bar = whole / 4 + 1;
    reading.beat = whole % 4 + 1;
    reading.tick = static_cast<std::int32_t>((beats - whole) * c.ticksPerBeat);
    reading.ticksPerBeat = c.ticksPerBeat;
    reading.beatsPerBar = 4.0;
    reading.beatsPerMinute = c.bpm;
    reading.sampleRate = c.sampleRate;
    return reading;
}

std::vector<Cycle> cycles(std::initializer_list<std::pair<int, Cycle>> runs)
{
    std::vector<Cycle> all;
    for (const auto& [count, cycle] : runs)
        all.insert(all.end(), static_cast<std::size_t>(count), cycle);
    return all;
}

constexpr Cycle Stop{256, false, -1};
constexpr Cycle Roll{256, true, -1};

class BarBeatAgeCases : public ::testing::TestWithParam<AgeCase> {};

TEST_P(BarBeatAgeCases, TellsHowManyFramesBeforeTheCycleTheBarAndBeatLie)
{
    const AgeCase& c = GetParam();
    BarBeatAge age;
    std::uint64_t transportFrame = 96000; // the master's bar 2 or later: no frame is special
    std::uint64_t computedFor = transportFrame;
    double cycleFrame = 1'000'000.0;
    std::vector<std::uint32_t> ages;
    for (const Cycle& cycle : c.cycles) {
        if (cycle.locateTo >= 0)
            transportFrame = static_cast<std::uint64_t>(cycle.locateTo);
        // The master computes the bar/beat of this cycle's transport frame; one server hands it to
        // this cycle, the other to the next.
        TransportReading reading = barBeatAt(c.server == Server::Current ? transportFrame : computedFor, c);
        computedFor = transportFrame;
        reading.rolling = cycle.rolling;
        reading.cycleFrame = cycleFrame;
        ages.push_back(age.observe(reading, transportFrame));
        cycleFrame += cycle.frames;
        if (cycle.rolling)
            transportFrame += cycle.frames;
    }
    EXPECT_EQ(ages, c.ages);
    EXPECT_EQ(age.oneCycleOld(), c.oneCycleOld);
}

// ages: n copies of an age.
std::vector<std::uint32_t> ages(std::initializer_list<std::pair<int, std::uint32_t>> runs)
{
    std::vector<std::uint32_t> all;
    for (const auto& [count, value] : runs)
        all.insert(all.end(), static_cast<std::size_t>(count), value);
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    BarBeatAge, BarBeatAgeCases,
    ::testing::Values(AgeCase{"jackd_current_at_256", Server::Current, 120.0, 1920.0, 48000.0,
                              cycles({{3, Stop}, {6, Roll}}), ages({{9, 0}}), false},
                      AgeCase{"pipewire_one_cycle_old_at_256", Server::OneCycleOld, 120.0, 1920.0, 48000.0,
                              cycles({{3, Stop}, {6, Roll}}), ages({{4, 0}, {5, 256}}), true},
                      // The first rolling cycle's bar/beat was computed while the transport stood at its frame:
                      // age 0 there; later each reading lies the length of the cycle before back.
                      AgeCase{"pipewire_quantum_64_to_1024_and_back_mid_roll",
                              Server::OneCycleOld,
                              97.0,
                              1920.0,
                              48000.0,
                              cycles({{2, Stop}, {3, Cycle{64}}, {2, Cycle{1024}}, {2, Cycle{64}}}),
                              {0, 0, 0, 64, 64, 64, 1024, 1024, 64},
                              true},
                      AgeCase{"pipewire_at_44100", Server::OneCycleOld, 60.0, 1920.0, 44100.0,
                              cycles({{1, Stop}, {4, Cycle{512}}}), ages({{2, 0}, {3, 512}}), true},
                      AgeCase{"jackd_at_44100_quantum_1024", Server::Current, 60.0, 1920.0, 44100.0,
                              cycles({{1, Stop}, {4, Cycle{1024}}}), ages({{5, 0}}), false},
                      // A relocation mid-roll: that cycle's age is 0, back or forward; then one cycle old again.
                      AgeCase{"pipewire_relocated_back_and_far_forward",
                              Server::OneCycleOld,
                              120.0,
                              1920.0,
                              48000.0,
                              cycles({{1, Stop},
                                      {3, Roll},
                                      {1, Cycle{256, true, 4800}},
                                      {2, Roll},
                                      {1, Cycle{256, true, 4'800'000}},
                                      {2, Roll}}),
                              {0, 0, 256, 256, 0, 256, 256, 0, 256, 256},
                              true},
                      // So coarse a tick that a current bar/beat stands still over a cycle: nothing is decided,
                      // and the bar/beat counts as current.
                      AgeCase{"coarse_ticks_decide_nothing", Server::OneCycleOld, 120.0, 4.0, 48000.0,
                              cycles({{1, Stop}, {5, Roll}}), ages({{6, 0}}), false},
                      // A second roll that cannot decide (its first cycles one frame long) keeps what the first
                      // decided; stopped cycles are age 0.
                      AgeCase{"a_roll_that_cannot_decide_keeps_the_last_decision",
                              Server::OneCycleOld,
                              120.0,
                              1920.0,
                              48000.0,
                              cycles({{1, Stop}, {3, Roll}, {2, Stop}, {2, Cycle{1}}, {1, Roll}}),
                              {0, 0, 256, 256, 0, 0, 0, 1, 1},
                              true},
                      // jackd after a roll on which nothing could be told: still current.
                      AgeCase{"jackd_stays_current_across_rolls", Server::Current, 120.0, 1920.0, 48000.0,
                              cycles({{1, Stop}, {3, Roll}, {2, Stop}, {3, Roll}}), ages({{9, 0}}), false}),
    [](const ::testing::TestParamInfo<AgeCase>& info) { return info.param.name; });

// A reading without bar and beat (no timebase master) decides nothing and has no age.
TEST(BarBeatAge, AReadingWithoutBarAndBeatDecidesNothing)
{
    BarBeatAge age;
    TransportReading reading;
    reading.rolling = true;
    reading.sampleRate = 48000.0;
    for (std::uint64_t frame = 0; frame < 10 * 256; frame += 256)
        EXPECT_EQ(age.observe(reading, frame), 0u) << "at transport frame " << frame;
    EXPECT_FALSE(age.oneCycleOld());
}

} // namespace
} // namespace rondel::platform
