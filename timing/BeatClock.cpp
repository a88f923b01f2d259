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
{
    const Line line{anchor, 0.0, 1.0};
    store(m_before, line);
    store(m_after, line);
}

BeatClock::Tempo BeatClock::read() const
{
    for (;;) {
        const std::uint64_t first = m_sequence.load(std::memory_order_acquire);
        if (first % 2 != 0)
            continue;
        Tempo tempo{load(m_before), load(m_after)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_sequence.load(std::memory_order_relaxed) == first)
            return tempo;
    }
}

void BeatClock::setTempo(TimePoint at, double secondsPerBeat)
{
    if (!usable(secondsPerBeat))
        return;
    change([at, secondsPerBeat](const Tempo& present) {
        const Line& inForce = present.lineAt(at);
        return Tempo{inForce, Line{at, inForce.beatAt(at), secondsPerBeat}};
    });
}

void BeatClock::setBeat(TimePoint at, double beat, double secondsPerBeat, double limit)
{
    if (!std::isfinite(beat) || std::isnan(limit))
        return;
    change([at, beat, secondsPerBeat, limit](const Tempo& present) {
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
    change([&lines](const Tempo&) { return lines; });
}

template <typename Change> void BeatClock::change(Change&& next)
{
    // The lines are read and written inside the writer's turn, so two writers on two threads
    // apply their changes one after the other, the later on top of the earlier.
    std::uint64_t sequence = m_sequence.load(std::memory_order_relaxed);
    while (sequence % 2 != 0 || !m_sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                                                  std::memory_order_relaxed))
        sequence = m_sequence.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const Tempo tempo = next(Tempo{load(m_before), load(m_after)});
    store(m_before, tempo.before);
    store(m_after, tempo.after);
    m_sequence.store(sequence + 2, std::memory_order_release);
}

BeatClock::Line BeatClock::load(const AtomicLine& line)
{
    return Line{TimePoint(TimePoint::duration(line.anchor.load(std::memory_order_relaxed))),
                line.beat.load(std::memory_order_relaxed), line.secondsPerBeat.load(std::memory_order_relaxed),
                line.limit.load(std::memory_order_relaxed)};
}

void BeatClock::store(AtomicLine& line, const Line& value)
{
    line.anchor.store(value.anchor.time_since_epoch().count(), std::memory_order_relaxed);
    line.beat.store(value.beat, std::memory_order_relaxed);
    line.secondsPerBeat.store(value.secondsPerBeat, std::memory_order_relaxed);
    line.limit.store(value.limit, std::memory_order_relaxed);
}

} // namespace rondel
