// The notice of what the ports sent late or lost: it says what moved since the last look, per
// port, and nothing when nothing moved.

#include "midi/PortLosses.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "tests/support/SimulatedJackService.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace rondel {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(PortLosses, SaysWhatMovedOnWhichPortSinceTheLastLook)
{
    test::SimulatedJackCycles::Settings settings;
    test::SimulatedJackCycles cycles(settings);
    auto service = std::make_shared<test::SimulatedJackService>(cycles, std::vector<std::string>{"Synth", "Drums"});
    TimeBase timeBase{[&cycles] { return platform::TimePoint(std::chrono::nanoseconds(cycles.now())); }};
    MidiSystem system(service, timeBase);
    system.enumerate();
    PortLosses losses(system);
    ASSERT_TRUE(system.output(0)->open());
    ASSERT_TRUE(system.output(1)->open());
    EXPECT_EQ(losses.poll(), "");

    // Two values handed over long after their time, and one on time: two late on Synth.
    const auto at = [&](std::int64_t ms) {
        return platform::TimePoint(std::chrono::nanoseconds(settings.startNs + ms * kMs));
    };
    bool handed = false;
    cycles.run(settings.startNs + 500 * kMs, [&](std::int64_t now) {
        if (!handed && now >= settings.startNs + 400 * kMs) {
            handed = true;
            system.output(0)->sendAt(0x0014B0, at(100));
            system.output(0)->sendAt(0x0114B0, at(200));
            system.output(0)->sendAt(0x0214B0, at(450));
        }
    });
    EXPECT_EQ(losses.poll(), "MIDI: 2 late, 0 lost on Synth");
    EXPECT_EQ(losses.poll(), "") << "nothing moved since";

    // Drums refuses what its full queue cannot take.
    for (int i = 0; i < 1100; ++i) {
        system.output(1)->sendAt(0x0014B0, at(900));
    }
    EXPECT_EQ(losses.poll(), "MIDI: 0 late, 76 lost on Drums");
    EXPECT_EQ(losses.summary(),
              "Synth: 2 late, 0 dropped, 0 refused, 0 full; Drums: 0 late, 0 dropped, 76 refused, 76 full");
}

} // namespace
} // namespace rondel
