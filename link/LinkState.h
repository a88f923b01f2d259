#pragma once
// LinkState: what one reading of an Ableton Link session tells the looper: whether Link is on,
// how many other peers share the session, its tempo, its beat at a quantum of LinkState::Quantum
// beats (its bar) as a line on the steady clock, and its start/stop state. The line is the
// session's own timeline: at anchorNs (a steady-clock reading, ns) the session is at beat, and it
// runs secondsPerBeat steady seconds per beat, so the beat of any moment near the reading is
// beat + (moment - anchorNs) / secondsPerBeat. The beat's magnitude is this peer's own; its phase
// at the quantum (beat modulo Quantum) is the session's, shared by every peer.
//
// Start/stop: the session's start/stop state is the latest start or stop any peer asked for
// (playing, from playingFromNs). A peer that joins keeps its own state until a peer changes it,
// so startStopUsed says whether the session changed it since Link was switched on here: only
// then does it say anything about the session.
//
// LinkTempo: the tempo range the looper plays a session at; LinkCell hands readings between
// threads.
//
// Threads: LinkState and LinkTempo are plain values and functions (any thread); LinkCell as
// described there.

#include <atomic>
#include <cstdint>

namespace rondel {

struct LinkState {
    // Quantum: the beats of the session's bar: loops and the sent clock start on its multiples.
    static constexpr double Quantum = 4.0;

    bool enabled = false;    // Link is on: this peer takes part in a session on the network
    std::uint32_t peers = 0; // the other peers of the session
    double sessionBpm = 120.0;
    std::int64_t anchorNs = 0;
    double beat = 0.0;
    double secondsPerBeat = 0.5;
    bool startStopUsed = false;
    bool playing = false;
    std::int64_t playingFromNs = 0;

    // phase: the beat within the bar, 0 <= phase < Quantum.
    double phase() const;
    // beatAt: the beat at the steady time ns on the reading's line.
    double beatAt(std::int64_t ns) const;
    // nsAt: the steady time (ns) of a beat on the reading's line.
    std::int64_t nsAt(double atBeat) const;

    friend bool operator==(const LinkState&, const LinkState&) = default;
};

namespace LinkTempo {

// The range the rows and the sent clock play at, that of the drum machines and sequencers a sent
// MIDI clock drives. A session outside it (Link itself allows 20 to 999 BPM) is played at the
// nearer end, free of the session's beat, and the status says so.
inline constexpr double MinBpm = 30.0;
inline constexpr double MaxBpm = 300.0;

// played: the tempo a session at bpm is played at (bpm held inside the range; anything that is
// not a finite number gives MinBpm).
double played(double bpm);
// outside: the session's tempo is not played as it is.
bool outside(double bpm);

} // namespace LinkTempo

// LinkCell: the latest LinkState, published by one thread at a time without waiting and read
// whole by any other (a sequence count around atomic fields; a reader that meets a write in
// progress reads again). Allocates nothing.
class LinkCell {
  public:
    void publish(const LinkState& state);
    LinkState read() const;

  private:
    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<bool> m_enabled{false};
    std::atomic<std::uint32_t> m_peers{0};
    std::atomic<double> m_sessionBpm{120.0};
    std::atomic<std::int64_t> m_anchorNs{0};
    std::atomic<double> m_beat{0.0};
    std::atomic<double> m_secondsPerBeat{0.5};
    std::atomic<bool> m_startStopUsed{false};
    std::atomic<bool> m_playing{false};
    std::atomic<std::int64_t> m_playingFromNs{0};
};

} // namespace rondel
