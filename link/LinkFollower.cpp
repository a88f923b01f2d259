#include "link/LinkFollower.h"

#include <chrono>
#include <cmath>

namespace rondel {

namespace {

using TimePoint = BeatClock::TimePoint;

// Readings closer than these to the beat as it stands change nothing (the session's line is
// read afresh every cycle, and rounds differently each time).
constexpr double SameBeat = 1.0e-7;
constexpr double SameRate = 1.0e-9;
// A start this close after a bar (in beats) starts on that bar.
constexpr double OnBar = 1.0e-6;

TimePoint pointOf(std::int64_t ns)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

bool usable(double secondsPerBeat)
{
    return std::isfinite(secondsPerBeat) && secondsPerBeat > 0.0;
}

// runsAs: line, in force at now, runs (holds nowhere) at the beat and rate of target there.
bool runsAs(const BeatClock::Line& line, const BeatClock::Line& target, TimePoint now)
{
    return !std::isfinite(line.limit) && std::abs(line.beatAt(now) - target.beatAt(now)) < SameBeat &&
           std::abs(line.secondsPerBeat - target.secondsPerBeat) < SameRate * target.secondsPerBeat;
}

} // namespace

std::optional<LinkFollower::Timeline> LinkFollower::follow(const LinkState& state, TimePoint now,
                                                           const BeatClock::Tempo& present)
{
    if (!state.enabled || !usable(state.secondsPerBeat) || !std::isfinite(state.beat))
        return std::nullopt;
    const BeatClock::Line session{pointOf(state.anchorNs), state.beat, state.secondsPerBeat};
    const bool outside = LinkTempo::outside(state.sessionBpm);
    const double playedSeconds = outside ? 60.0 / LinkTempo::played(state.sessionBpm) : state.secondsPerBeat;

    if (state.startStopUsed && !state.playing) {
        if (m_mode != Mode::Holding)
            return hold(state, now, present, playedSeconds);
        if (std::abs(m_held.secondsPerBeat - playedSeconds) < SameRate * playedSeconds)
            return std::nullopt;
        // A new tempo while stopped is shown; the beat stays where it holds.
        m_held.secondsPerBeat = playedSeconds;
        return Timeline{{m_held, m_held}, playedSeconds};
    }
    if (m_mode == Mode::Holding) {
        // Started again: from the session's first bar at or after the start.
        const double startBeat = state.beatAt(state.playingFromNs);
        m_resumeBeat = std::ceil(startBeat / LinkState::Quantum - OnBar) * LinkState::Quantum;
        m_mode = Mode::Resuming;
    }
    if (m_mode == Mode::Resuming) {
        const TimePoint from = session.pointAt(m_resumeBeat);
        if (from > now) {
            const BeatClock::Line run{from, m_resumeBeat, playedSeconds};
            const BeatClock::Tempo lines{m_held, run};
            if (present.after.anchor == lines.after.anchor && present.after.beat == lines.after.beat &&
                present.after.secondsPerBeat == lines.after.secondsPerBeat && present.before.limit == m_held.limit)
                return std::nullopt;
            return Timeline{lines, playedSeconds};
        }
        // The bar is reached (or was read too late to start on it): the session's beat from here.
        m_mode = Mode::Following;
    }
    if (outside)
        return free(state, now, present);
    m_mode = Mode::Following;
    if (runsAs(present.lineAt(now), session, now))
        return std::nullopt;
    return Timeline{{session, session}, state.secondsPerBeat};
}

LinkFollower::Timeline LinkFollower::hold(const LinkState& state, TimePoint now, const BeatClock::Tempo& present,
                                          double secondsPerBeat)
{
    const TimePoint at = std::max(pointOf(state.playingFromNs), now);
    const double beat = present.beatAt(at);
    m_held = BeatClock::Line{at, beat, secondsPerBeat, beat};
    m_mode = Mode::Holding;
    // A stop still ahead leaves the beat running up to it.
    const BeatClock::Line& before = at > now ? present.lineAt(now) : m_held;
    return Timeline{{before, m_held}, secondsPerBeat};
}

std::optional<LinkFollower::Timeline> LinkFollower::free(const LinkState& state, TimePoint now,
                                                         const BeatClock::Tempo& present)
{
    const double secondsPerBeat = 60.0 / LinkTempo::played(state.sessionBpm);
    const BeatClock::Line& line = present.lineAt(now);
    const BeatClock::Line run{now, line.beatAt(now), secondsPerBeat};
    const bool wasFree = m_mode == Mode::Free;
    m_mode = Mode::Free;
    if (wasFree && runsAs(line, run, now))
        return std::nullopt;
    return Timeline{{run, run}, secondsPerBeat};
}

} // namespace rondel
