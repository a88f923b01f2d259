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
    // The limit is exclusive: an age of 1.999 seconds still counts as receiving, while exactly 2.0
    // is silent. In the last case the age is 0.5 - 30.0 = -29.5, which a bare "less than two" test
    // would accept, so negative ages need their own check.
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

// The Link session: its peers and tempo, what the rows play when its tempo lies outside their
// range, and a stop.
TEST(MidiStatusTest, LinkTextNamesThePeersTheTempoAndWhatTheRowsDo)
{
    struct Case {
        MidiStatus::Link link;
        const char* expected;
    };
    for (const Case& c : {
             Case{{0, 120.0, false}, "Link: 0 peers, 120.00 BPM"},
             Case{{1, 96.999, false}, "Link: 1 peer, 97.00 BPM"},
             Case{{3, 133.0, true}, "Link: 3 peers, 133.00 BPM, stopped, rows hold"},
             Case{{1, 20.0, false}, "Link: 1 peer, 20.00 BPM, played at 30.00 BPM"},
             Case{{2, 999.0, true}, "Link: 2 peers, 999.00 BPM, played at 300.00 BPM, stopped, rows hold"},
         })
        EXPECT_EQ(MidiStatus::linkText(c.link), c.expected);
    EXPECT_EQ(MidiStatus::text("JACK", MidiStatus::Link{1, 97.0, false}), "MIDI: JACK - Link: 1 peer, 97.00 BPM");
}

} // namespace
} // namespace rondel
