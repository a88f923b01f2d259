/*
 * Turns transport readings into a beat grid and hands that grid between threads. barBeatPoint
 * checks a reading and converts it to a beat count at a frame; observe extends that point back to
 * beat 0 and either refines the current run or starts a new one. TransportCell is independent of
 * the follower: its publish and read share a sequence count that is odd while the fields are being
 * written.
 */
#include "platform/TransportFollower.h"

#include <cmath>

namespace rondel::platform {

namespace {

constexpr double MaxBeatsPerMinute = 10000.0;

bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0.0;
}

} // namespace

std::optional<BarBeatPoint> barBeatPoint(const TransportReading& reading)
{
    // NaN and infinity fail positiveFinite, so the divisions below have usable divisors. The
    // ceiling admits the short last beat of a fractional bar: with 3.5 beats per bar, beat 4
    // passes and beat 5 does not.
    if (!reading.hasBarBeat || !positiveFinite(reading.ticksPerBeat) || !positiveFinite(reading.beatsPerBar) ||
        !positiveFinite(reading.beatsPerMinute) || reading.beatsPerMinute > MaxBeatsPerMinute ||
        !positiveFinite(reading.sampleRate) || reading.bar < 1 || reading.beat < 1 ||
        reading.beat > std::ceil(reading.beatsPerBar) || reading.tick < 0 || reading.tick >= reading.ticksPerBeat)
        return std::nullopt;
    // Bar 3, beat 2, tick 480 of 960 in a bar of 4 gives 8 + 1 + 0.5 = 9.5 beats.
    const double beats = (reading.bar - 1.0) * reading.beatsPerBar + (reading.beat - 1.0) +
                         static_cast<double>(reading.tick) / reading.ticksPerBeat;
    return BarBeatPoint{beats, reading.cycleFrame - reading.frameOffset, 60.0 / reading.beatsPerMinute};
}

void TransportFollower::observe(const TransportReading& reading)
{
    if (!reading.rolling) {
        // Only the status changes, so tempo and beat 0 stay readable; clearing m_running makes the
        // next valid rolling reading replace beat 0 even if it lies close.
        m_beat.status = TransportBeat::Status::Stopped;
        m_running = false;
        return;
    }
    const std::optional<BarBeatPoint> point = barBeatPoint(reading);
    if (!point) {
        m_beat.status = TransportBeat::Status::NoBarBeat;
        m_running = false;
        return;
    }
    const double framesPerBeat = point->secondsPerBeat * reading.sampleRate;
    // At 120 BPM and 48000 frames per second a beat is 24000 frames, so 9.5 beats at frame 300000
    // put beat 0 at 72000.
    const double beatZero = point->frame - point->beats * framesPerBeat;
    const double tickFrames = framesPerBeat / reading.ticksPerBeat;
    // The tick is cut down, so a reading places beat 0 at or after the true one: within a run the
    // earliest is kept.
    const bool agrees = m_running && point->secondsPerBeat == m_beat.secondsPerBeat &&
                        reading.beatsPerBar == m_beat.beatsPerBar && reading.ticksPerBeat == m_ticksPerBeat &&
                        std::abs(beatZero - m_beat.beatZeroFrame) <= tickFrames + AgreeFrames;
    if (!agrees || beatZero < m_beat.beatZeroFrame)
        m_beat.beatZeroFrame = beatZero;
    m_running = true;
    m_ticksPerBeat = reading.ticksPerBeat;
    m_beat.status = TransportBeat::Status::Rolling;
    m_beat.secondsPerBeat = point->secondsPerBeat;
    m_beat.beatsPerBar = reading.beatsPerBar;
}

void TransportCell::publish(const TransportBeat& beat)
{
    const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the field stores: a reader that picks up a new field value also
    // finds the count changed.
    std::atomic_thread_fence(std::memory_order_release);
    m_status.store(beat.status, std::memory_order_relaxed);
    m_secondsPerBeat.store(beat.secondsPerBeat, std::memory_order_relaxed);
    m_beatZeroFrame.store(beat.beatZeroFrame, std::memory_order_relaxed);
    m_beatZeroNs.store(beat.beatZeroNs, std::memory_order_relaxed);
    m_steadySecondsPerBeat.store(beat.steadySecondsPerBeat, std::memory_order_relaxed);
    m_beatsPerBar.store(beat.beatsPerBar, std::memory_order_relaxed);
    // Even again; the release makes the fields visible to a reader that acquires this count.
    m_sequence.store(sequence + 2, std::memory_order_release);
}

TransportBeat TransportCell::read() const
{
    for (;;) {
        const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
        TransportBeat beat;
        beat.status = m_status.load(std::memory_order_relaxed);
        beat.secondsPerBeat = m_secondsPerBeat.load(std::memory_order_relaxed);
        beat.beatZeroFrame = m_beatZeroFrame.load(std::memory_order_relaxed);
        beat.beatZeroNs = m_beatZeroNs.load(std::memory_order_relaxed);
        beat.steadySecondsPerBeat = m_steadySecondsPerBeat.load(std::memory_order_relaxed);
        beat.beatsPerBar = m_beatsPerBar.load(std::memory_order_relaxed);
        // Keeps the field loads before the second look at the count, which otherwise could miss a
        // write that overlapped them.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1U) == 0 && m_sequence.load(std::memory_order_relaxed) == before)
            return beat;
    }
}

} // namespace rondel::platform
