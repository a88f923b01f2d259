#pragma once
// MidiStatus: the second field of the main window's status bar: the MIDI system in use and what
// the tempo clock does.
//
// Threads: GUI thread.

#include <wx/string.h>

namespace rondel {
struct LinkState;
}

namespace rondel::MidiStatus {

enum class Clock {
    Internal,           // the internal clock, not sent
    Sending,            // the internal clock, sent as MIDI clock
    Receiving,          // following the MIDI clock of an input
    Silent,             // following an input that sent no clock for NoClockSeconds
    InputStopped,       // following an input whose master sent Stop: the rows hold
    TransportRolling,   // following the JACK transport, which rolls with bar and beat
    TransportStopped,   // following the JACK transport, which stands: the rows hold
    TransportNoBarBeat, // following the JACK transport, which rolls without a timebase master
    NoTransport,        // the JACK transport is chosen, but the MIDI system has none
};

// How long an input may send no Timing Clock before the field says "no clock".
inline constexpr double NoClockSeconds = 2.0;

// inputClock: the state of an input clock whose latest Timing Clock came at lastClockTime, at
// time now (both seconds of the time base). A time base restarted since then counts as silence
// until the next Timing Clock.
Clock inputClock(double now, double lastClockTime);

// text: "MIDI: <system> - <clock>", with the tempo in BPM for Receiving and TransportRolling.
wxString text(const wxString& system, Clock clock, double bpm);

// Link: what the field tells of a Link session.
struct Link {
    unsigned peers = 0;
    double sessionBpm = 120.0;
    bool stopped = false; // a peer stopped the session: the rows hold
};
// linkOf: what a reading of the session tells the field.
Link linkOf(const LinkState& state);
// linkText: "Link: <N> peers, <tempo> BPM", then ", played at <tempo> BPM" when the session's
// tempo lies outside the range the rows play, and ", stopped, rows hold" while a peer stopped it.
wxString linkText(const Link& link);
// text: "MIDI: <system> - <linkText>".
wxString text(const wxString& system, const Link& link);

} // namespace rondel::MidiStatus
