#pragma once
// FrameClock: the straight line that maps a JACK server's frames onto the steady clock, read off
// the steady time at which each process cycle started to run.
//
// A cycle runs at its first frame's due time or later, never earlier, and how much later wanders
// with the machine's load: by tens of microseconds from one second to the next even on a quiet
// machine with realtime priority, by hundreds without it. A receiver that counts frames (a synth,
// a drum machine taking MIDI clock) hears every message at its frame, so what matters is that the
// line never moves under a grid of times placed through it: a line that followed every wander of
// the wake-ups would move a clock's ticks across frame edges, one tick a frame early, the next a
// frame late. So the line keeps the nominal rate and stays put as long as the wake-ups allow:
// - While it settles (the first SettleWindows windows of WindowNs) it steps down to every earlier
//   reading, so it starts on the quickest wake-up seen.
// - Afterwards the lowest reading of each window is kept as a point (the last FitWindows of them,
//   about half a minute). The line moves only when a window's lowest reading leaves the bounds
//   around it: more than LowNs before the line (a cycle ran that much earlier than the line puts
//   it: the frames run fast) or more than HighNs after it (they run slow, or the machine's
//   quickest wake-up rose for good). Then it turns (continuous at the current frame): to the
//   frames' rate as the least-squares slope through the points gives it, where that slope stands
//   clear of its uncertainty (three standard errors), plus a fixed steer that closes the gap over
//   SteerNs of steady time (at most MaxSteer of the nominal rate), without a step; a gap that
//   still widens under the steer turns it again, to a rate read off more points; once the line has
//   reached the readings' floor, it turns to the frames' rate alone. Wake-ups that wander by tens,
//   even a hundred microseconds never move it; a sound card's crystal 50 ppm off turns it a few
//   times in the first minute, each rate read off a longer span than the one before.
// - A window's lowest reading more than StepNs after the line, or a cycle that does not follow the
//   one before it frame for frame (a new buffer size, a gap), starts the line afresh: the frames
//   stepped against the steady clock.
//
// Threads: one thread at a time (the process callback); allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rondel::platform {

class FrameClock {
  public:
    // WindowNs: the steady time over which the lowest reading is taken as one point.
    static constexpr double WindowNs = 500.0e6;
    static constexpr std::size_t SettleWindows = 2;
    static constexpr std::size_t FitWindows = 64;
    // MinFitWindows: the points the slope is read from at the least.
    static constexpr std::size_t MinFitWindows = 8;
    // LowNs, HighNs: how far before (after) the line a window's lowest reading may lie before the
    // line is steered toward it.
    static constexpr double LowNs = 150.0e3;
    static constexpr double HighNs = 250.0e3;
    static constexpr double SteerNs = 10.0e9;
    static constexpr double MaxSteer = 20.0e-6;
    // StepNs: a window's lowest reading this far after the line shows a step of the frame clock.
    static constexpr double StepNs = 5.0e6;

    // reset: forgets every reading; sampleRate gives the nominal rate.
    void reset(double sampleRate);
    // observe: a cycle of frames starting at frame (64-bit, widened by the caller) started to run
    // at steady time ns.
    void observe(std::uint64_t frame, std::uint32_t frames, std::int64_t ns);

    bool ready() const { return m_started; }
    // settled: the line stands on the lowest reading of at least one whole window, so a reading
    // far off it shows the frames stepped, not a first reading that came late.
    bool settled() const { return m_started && m_windows >= 1; }
    // formed: the line has settled on the quickest wake-up and no longer steps.
    bool formed() const { return m_started && m_windows >= SettleWindows; }
    // nsAt: the steady time of a frame on the line, in nanoseconds.
    std::int64_t nsAt(double frame) const;
    // frameAt: the frame (fractional) of a steady time on the line.
    double frameAt(std::int64_t ns) const;
    // nsPerFrame: the slope of the line.
    double nsPerFrame() const { return m_nominalNsPerFrame + m_usedSlope; }
    // turns: how often the line turned after it had formed (the frames ran off its rate, or the
    // wake-ups left the bounds around it), since the clock was made; a reset does not forget them.
    std::uint64_t turns() const { return m_turns; }

  private:
    // Point: a window's lowest reading; frame and residual against the nominal rate, relative to
    // the base reading.
    struct Point {
        double frame;
        double residual;
    };
    struct Fit {
        double slope = 0.0;
        double offset = 0.0;
        double error = -1.0; // standard error of the slope; negative when none was fitted
        double span = 0.0;   // frames from the first point to the last
    };

    void start(std::uint64_t frame, std::int64_t ns);
    // endWindow: the window's lowest reading becomes a point; the line turns if the points ask.
    void endWindow();
    Fit fit() const;
    // takeRate: the rate the points give, where they give it clearly.
    void takeRate();
    // lineAt: the line in use, as a residual against the nominal rate, at a frame from the base.
    double lineAt(double at) const { return m_usedOffset + m_usedSlope * at; }
    // turn: the line in use takes slope from the frame at on, continuous there.
    void turn(double at, double slope);

    double m_nominalNsPerFrame = 1.0e9 / 48000.0;
    bool m_started = false;
    std::uint64_t m_expected = 0; // the frame the next cycle should start at
    std::uint64_t m_baseFrame = 0;
    std::int64_t m_baseNs = 0;

    Point m_windowLow{};
    double m_windowStart = 0.0; // the residual-free steady time the window began at, ns from base
    bool m_windowOpen = false;
    std::size_t m_windows = 0; // windows ended since the start
    std::array<Point, FitWindows> m_points{};
    std::size_t m_nextPoint = 0;
    std::size_t m_pointCount = 0;

    // The line in use: ns = base ns + (frame - base frame) × (nominal + m_usedSlope) + m_usedOffset.
    double m_usedSlope = 0.0;
    double m_usedOffset = 0.0;
    double m_rateSlope = 0.0; // the slope taken from the points; m_usedSlope less any steering
    double m_steer = 0.0;     // the steer while steering
    double m_steerGap = 0.0;  // the widest gap steered against so far
    bool m_steering = false;
    std::uint64_t m_turns = 0;
};

} // namespace rondel::platform
