#pragma once
// LinkFollower: turns each reading of a Link session (LinkState) into the beat the rows and the
// sent clock follow: the lines of a BeatClock, for MidiClock::setTimeline. It follows the session
// in one of four ways:
// - Following: the beat is the session's own line, its tempo and its bar (loops of a bar's beats
//   start on the session's bars, others where its beat is a multiple of their length); a new
//   tempo or a moved beat of the session is taken at once.
// - Holding: a peer stopped the session (LinkState::startStopUsed, not playing): the beat holds
//   where it stood when the stop was read (or where a stop still ahead lies), as it does for a
//   stopped JACK transport; the rows hold and the sent clock stops.
// - Resuming: a peer started it again: the beat holds up to the session's first bar at or after
//   the start and runs from there, so the rows and the sent clock start on that bar.
// - Free: the session's tempo lies outside LinkTempo's range: the beat runs on from where it
//   stood, at the nearer end of the range, free of the session's beat, until the session's tempo
//   is back inside the range and its beat is taken up again.
// A reading of a session that is off changes nothing.
//
// Threads: one thread at a time (the one that reads the session); allocates nothing.

#include "link/LinkState.h"
#include "timing/BeatClock.h"

#include <optional>

namespace rondel {

class LinkFollower {
  public:
    using TimePoint = BeatClock::TimePoint;
    enum class Mode { Following, Holding, Resuming, Free };

    // Timeline: the lines the beat is to follow and the tempo played (seconds per beat).
    struct Timeline {
        BeatClock::Tempo lines;
        double secondsPerBeat;
    };

    // follow: the reading state at the moment now, with the beat as it stands (present): the
    // timeline the beat is to take, or nothing when it already follows the session (or the
    // reading cannot be followed: Link off, a tempo that is not positive and finite).
    std::optional<Timeline> follow(const LinkState& state, TimePoint now, const BeatClock::Tempo& present);
    Mode mode() const { return m_mode; }
    // reset: the next reading is followed afresh (Link chosen again).
    void reset() { m_mode = Mode::Following; }

  private:
    // hold: the beat holds from the later of the stop and now.
    Timeline hold(const LinkState& state, TimePoint now, const BeatClock::Tempo& present, double secondsPerBeat);
    // free: the beat runs on at the nearer end of the range.
    std::optional<Timeline> free(const LinkState& state, TimePoint now, const BeatClock::Tempo& present);

    Mode m_mode = Mode::Following;
    BeatClock::Line m_held;    // Holding, Resuming: where the beat holds
    double m_resumeBeat = 0.0; // Resuming: the bar it runs from
};

} // namespace rondel
