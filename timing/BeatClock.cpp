#include "timing/BeatClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace rondel {

namespace {

bool usable(double secondsPerBeat)
{
    return std::isfinite(secondsPerBeat) && secondsPerBeat > 0.0;
}

double secondsBetween(BeatClock::TimePoint from, BeatClock::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

double BeatClock::Line::beatAt(TimePoint point) const
{
    return std::min(beat + secondsBetween(anchor, point) / secondsPerBeat, limit);
}

BeatClock::TimePoint BeatClock::Line::heldFrom() const
{
    if (!std::isfinite(limit))
        return TimePoint::max();
    return pointAt(limit);
}

BeatClock::TimePoint BeatClock::Line::pointAt(double atBeat) const
{
    const double seconds = (atBeat - beat) * secondsPerBeat;
    return anchor + std::chrono::duration_cast<TimePoint::duration>(
                        std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

double BeatClock::Line::origin(TimePoint zero) const
{
    return secondsBetween(zero, anchor) - beat * secondsPerBeat;
}

BeatClock::TimePoint BeatClock::Tempo::pointAt(double atBeat) const
{
    return atBeat < after.beat ? before.pointAt(atBeat) : after.pointAt(atBeat);
}

BeatClock::BeatClock(TimePoint anchor)
    : m_tempo(Tempo{Line{anchor, 0.0, 1.0}, Line{anchor, 0.0, 1.0}})
{
}

BeatClock::Tempo BeatClock::read() const
{
    return m_tempo.load();
}

void BeatClock::setTempo(TimePoint at, double secondsPerBeat)
{
    if (!usable(secondsPerBeat))
        return;
    m_tempo.update([at, secondsPerBeat](const Tempo& present) {
        const Line& inForce = present.lineAt(at);
        return Tempo{inForce, Line{at, inForce.beatAt(at), secondsPerBeat}};
    });
}

void BeatClock::setBeat(TimePoint at, double beat, double secondsPerBeat, double limit)
{
    if (!std::isfinite(beat) || std::isnan(limit))
        return;
    m_tempo.update([at, beat, secondsPerBeat, limit](const Tempo& present) {
        const Line line{at, beat, usable(secondsPerBeat) ? secondsPerBeat : present.lineAt(at).secondsPerBeat,
                        std::max(limit, beat)};
        return Tempo{line, line};
    });
}

void BeatClock::setLines(const Tempo& lines)
{
    const auto valid = [](const Line& line) {
        return std::isfinite(line.beat) && !std::isnan(line.limit) && usable(line.secondsPerBeat);
    };
    if (!valid(lines.before) || !valid(lines.after))
        return;
    m_tempo.update([&lines](const Tempo&) { return lines; });
}

} // namespace rondel
