// The status bar's MIDI field: how long an input clock counts as running, and the words shown.

#include "app/MidiStatus.h"

#include <gtest/gtest.h>

namespace rondel {
namespace {

struct AgeCase {
    double now;
    double lastClockTime;
    MidiStatus::Clock expected;
};

TEST(MidiStatusTest, AnInputClockRunsForTwoSecondsAfterItsLatestTick)
{
    const AgeCase cases[] = {
        {10.0, 10.0, MidiStatus::Clock::Receiving},
        {11.999, 10.0, MidiStatus::Clock::Receiving},
        {12.0, 10.0, MidiStatus::Clock::Silent},
        {10.0, 1.0e9 * -1.0, MidiStatus::Clock::Silent},
        // The time base restarted after the latest tick ("The One"): silent until the next one.
        {0.5, 30.0, MidiStatus::Clock::Silent},
    };
    for (const AgeCase& c : cases)
        EXPECT_EQ(MidiStatus::inputClock(c.now, c.lastClockTime), c.expected)
            << "now " << c.now << ", latest tick " << c.lastClockTime;
}

TEST(MidiStatusTest, TextNamesTheSystemAndTheClockState)
{
    EXPECT_EQ(MidiStatus::text("ALSA", MidiStatus::Clock::Internal, 0.0), "MIDI: ALSA - internal clock");
    EXPECT_EQ(MidiStatus::text("JACK", MidiStatus::Clock::Sending, 0.0), "MIDI: JACK - sending clock");
    EXPECT_EQ(MidiStatus::text("JACK", MidiStatus::Clock::Receiving, 119.996),
              "MIDI: JACK - receiving clock at 120.00 BPM");
    EXPECT_EQ(MidiStatus::text("none", MidiStatus::Clock::Silent, 0.0), "MIDI: none - no clock");
    EXPECT_EQ(MidiStatus::text("ALSA", MidiStatus::Clock::InputStopped, 120.0),
              "MIDI: ALSA - clock stopped, rows hold");
    EXPECT_EQ(MidiStatus::text("JACK", MidiStatus::Clock::TransportRolling, 96.999),
              "MIDI: JACK - JACK transport at 97.00 BPM");
    EXPECT_EQ(MidiStatus::text("JACK", MidiStatus::Clock::TransportStopped, 97.0),
              "MIDI: JACK - JACK transport stopped, rows hold");
    EXPECT_EQ(MidiStatus::text("JACK", MidiStatus::Clock::TransportNoBarBeat, 0.0),
              "MIDI: JACK - JACK transport without bar and beat, rows hold");
    EXPECT_EQ(MidiStatus::text("ALSA", MidiStatus::Clock::NoTransport, 0.0), "MIDI: ALSA - no JACK transport");
}

} // namespace
} // namespace rondel
