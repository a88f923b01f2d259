#pragma once
// FrameClock: the straight line that maps a JACK server's frames onto the steady clock, fitted to
// the steady time at which each process cycle started to run.
//
// A cycle runs at its first frame's due time or later, never earlier: the process thread wakes
// late by a varying amount (hundreds of microseconds on a loaded machine without realtime
// priority). So the line is fitted to the earliest readings: the cycles are taken in epochs of
// EpochCycles; the lowest reading of each epoch (against the nominal rate) is that epoch's point,
// and the line is the least-squares line through the points of the last Epochs epochs (about half
// a minute at 256 frames and 48 kHz). Until MinEpochs epochs are complete, the line has the
// nominal rate and passes through the mean of the points (before the first, through the lowest
// reading so far), so the line does not jump when the fit takes over. JACK's own conversion
// (jack_frames_to_time and back) follows each late wake-up through its filter and wanders by as
// much; this line moves by a few microseconds when an epoch is added.
//
// The line in use (what nsAt and frameAt convert with) never steps while the fit holds: a message
// placed at a steady time lands on the frame a frame-counting client would give it, and a grid of
// times (a clock's ticks) lands on frames that lie on one straight line, as they would if counted
// in frames. While the fit forms (MinEpochs) the line takes the fit whole whenever the two part by
// more than HoldNs. Afterwards it keeps its slope while it lies within HoldNs of the fit; when the
// two part further, it turns (continuous at the current frame) to the fit's slope plus the gap
// spread over SteerNs of frames. The fit's slope counts only once it stands clear of its own uncertainty (three
// standard errors): a slope read from the first seconds' noise would turn the line this way and
// that, and every turn moves a grid's frames across a frame edge; until then the line keeps the
// nominal rate.
//
// A cycle that does not follow the one before it frame for frame (a new buffer size), or an epoch
// whose lowest reading lies more than StepNs off the line (the server missed cycles and its frames
// lost time against the steady clock), starts the fit afresh.
//
// Threads: one thread at a time (the process callback); allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rondel::platform {

class FrameClock {
  public:
    static constexpr std::size_t EpochCycles = 64;
    static constexpr std::size_t Epochs = 96;
    static constexpr std::size_t MinEpochs = 8;
    // StepNs: an epoch's lowest reading this far off the line shows a step of the frame clock.
    static constexpr double StepNs = 500000.0;
    // HoldNs: how far the fit may part from the line in use before the line turns toward it.
    static constexpr double HoldNs = 10000.0;
    // SteerNs: the steady time over which a turn closes a gap of HoldNs to the fit; a wider gap
    // closes sooner in proportion, but not in less than MinSteerNs.
    static constexpr double SteerNs = 60.0e9;
    static constexpr double MinSteerNs = 2.0e9;
    // JumpNs: a gap this wide is closed at once.
    static constexpr double JumpNs = 40000.0;

    // reset: forgets every reading; sampleRate gives the nominal rate.
    void reset(double sampleRate);
    // observe: a cycle of frames starting at frame (64-bit, widened by the caller) started to run
    // at steady time ns.
    void observe(std::uint64_t frame, std::uint32_t frames, std::int64_t ns);

    bool ready() const { return m_started; }
    // settled: the line stands on the lowest reading of at least one whole epoch, so a reading far
    // off it shows the frames stepped, not a first reading that came late.
    bool settled() const { return m_started && m_pointCount > 0; }
    // formed: the line stands on a fit of at least MinEpochs epochs.
    bool formed() const { return m_started && m_pointCount >= MinEpochs; }
    // nsAt: the steady time of a frame on the line, in nanoseconds.
    std::int64_t nsAt(double frame) const;
    // frameAt: the frame (fractional) of a steady time on the line.
    double frameAt(std::int64_t ns) const;
    // nsPerFrame: the slope of the line.
    double nsPerFrame() const { return m_nominalNsPerFrame + m_usedSlope; }
    // turns: how often the line in use turned or moved after its fit had formed (its readings
    // moved against it), since the clock was made; a reset does not forget them.
    std::uint64_t turns() const { return m_turns; }

  private:
    // Point: an epoch's lowest reading; frame and residual relative to the base reading.
    struct Point {
        double frame;
        double residual;
    };

    void refit();
    void follow(double at, bool fresh);

    double m_nominalNsPerFrame = 1.0e9 / 48000.0;
    bool m_started = false;
    std::uint64_t m_expected = 0; // the frame the next cycle should start at
    std::uint64_t m_baseFrame = 0;
    std::int64_t m_baseNs = 0;

    Point m_epochLow{};
    std::size_t m_epochCycles = 0;
    std::array<Point, Epochs> m_points{};
    std::size_t m_nextPoint = 0;
    std::size_t m_pointCount = 0;

    // The line: ns = base ns + (frame - base frame) × (nominal + m_slope) + m_offset.
    double m_slope = 0.0;
    double m_offset = 0.0;
    double m_slopeError = -1.0; // standard error of m_slope; negative while no slope is fitted
    // The line in use, the same way.
    double m_usedSlope = 0.0;
    std::uint64_t m_turns = 0;
    double m_usedOffset = 0.0;
};

} // namespace rondel::platform
