#pragma once
// BeatClock: the beat, the integral of tempo over time. Its value is a tempo line: from an anchor
// (a steady-clock reading) on, the beat runs from the anchor's beat at a number of seconds per
// beat. A tempo change starts a new line at the beat the old one had reached there, so it changes
// the speed from that moment and never the place; setBeat puts the beat somewhere (The One makes
// the present beat 0, a received Start or Song Position sets it). A change may take effect at a
// moment still ahead (the clock generator's look-ahead has handed ticks up to then): the line
// before it stays in force until that moment.
//
// A loop of n beats is at beat modulo n, so loops of any lengths keep their bars across changes.
//
// Threads: read (and every const operation) from any thread, lock-free and allocation-free: a
// sequence lock (SeqLock) whose readers retry while a writer is in the middle. setTempo and
// setBeat from any thread; writers are rare (a tap, a received tick) and a writer that meets
// another one in the middle waits for it to finish a handful of stores.

#include "platform/SteadyClock.h"
#include "timing/SeqLock.h"

#include <limits>

namespace rondel {

class BeatClock {
  public:
    using TimePoint = platform::TimePoint;

    // Line: the beat at anchor and the seconds per beat from there (both ways), held at limit
    // (a followed clock's next tick, or where a Stop held it).
    struct Line {
        TimePoint anchor{};
        double beat = 0.0;
        double secondsPerBeat = 1.0;
        double limit = std::numeric_limits<double>::infinity();

        double beatAt(TimePoint point) const;
        TimePoint pointAt(double atBeat) const;
        // heldFrom: the moment the line reaches its limit (far in the future for none).
        TimePoint heldFrom() const;
        // origin: the moment of beat 0 on this line, in seconds from zero: a loop of n beats read
        // as (time - origin) / secondsPerBeat modulo n is at the line's beat modulo n.
        double origin(TimePoint zero) const;
    };

    // Tempo: the line in force before change and the one from change on.
    struct Tempo {
        Line before;
        Line after; // after.anchor is the moment of the change

        const Line& lineAt(TimePoint point) const { return point < after.anchor ? before : after; }
        double beatAt(TimePoint point) const { return lineAt(point).beatAt(point); }
        // pointAt: the moment the beat reaches atBeat.
        TimePoint pointAt(double atBeat) const;
    };

    // A clock at beat 0 at anchor, one second per beat.
    explicit BeatClock(TimePoint anchor = TimePoint{});
    BeatClock(const BeatClock&) = delete;
    BeatClock& operator=(const BeatClock&) = delete;

    // read: a consistent copy of the tempo lines.
    Tempo read() const;
    double beatAt(TimePoint point) const { return read().beatAt(point); }

    // setTempo: from at on the beat runs at secondsPerBeat, from the beat it has at at. A period
    // that is not positive and finite is ignored. A change at a moment before a pending one
    // replaces it.
    void setTempo(TimePoint at, double secondsPerBeat);
    // setBeat: at is beat; from there it runs at secondsPerBeat (the present one when that is not
    // positive and finite) up to limit. Before at, too: the beat jumps, for every reader at once.
    void setBeat(TimePoint at, double beat, double secondsPerBeat,
                 double limit = std::numeric_limits<double>::infinity());
    // setLines: the beat follows an outside timeline (a Link session): lines.before is in force up
    // to lines.after.anchor, lines.after from there on, as given (a held line before a start that
    // lies ahead holds the beat until then). Lines whose beats are not finite, whose limits are
    // NaN or whose periods are not positive and finite are ignored.
    void setLines(const Tempo& lines);

  private:
    SeqLock<Tempo> m_tempo;
};

} // namespace rondel
