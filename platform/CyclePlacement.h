#pragma once
// CyclePlacement: where the steady times of messages fall in the JACK cycle being processed, and
// the steady time of a frame of it. It widens the server's 32-bit frame counter to 64 bits (the
// counter wraps after 24.9 hours at 48 kHz, 6.2 hours at 192 kHz) and keeps the FrameClock that
// ties frames to the steady clock, started afresh as soon as the frames are seen to step against
// the steady clock. An xrun the server reports is no step by itself (a client late for its cycle
// makes one while the server's clock runs on); the cycles' own times tell:
// - the first cycle after a reported xrun that runs more than LateStepNs (and a period) later than
//   the line puts it: the server stalled and re-anchored its clock, and the line starts afresh at
//   that cycle, so the cycle after it is on its frames again;
// - once the line has settled on a whole window's lowest reading: when a cycle starts to run
//   earlier than the line puts its first frame by more than EarlyStepNs (a cycle never runs before
//   its time, so the frames gained time), or when LateStepCycles cycles in a row, covering
//   LateStepSpanNs of frames at the least, run more than LateStepNs (and a period) later than the
//   line puts them, all by the same amount within
//   EarlyStepNs (a server that re-anchored its clock after a stall it did not report; late
//   wake-ups of a busy machine come late by differing amounts, and the cycles after them catch
//   up). The line starts afresh from the least late of those cycles. Before that, the line follows
//   the lowest reading so far (FrameClock);
// - when the cycle does not follow the one before it frame for frame, or a window's lowest
//   reading lies far after the line (FrameClock's own checks).
// So outputs and input stamps are back on their frames from the cycle after a reported step, and
// a few cycles after one the server did not report.
//
// Threads: noteXrun on any thread; everything else on the process thread (or a simulation of it);
// restarts on any thread.

#include "platform/FrameClock.h"

#include <atomic>
#include <cstdint>

namespace rondel::platform {

class CyclePlacement {
  public:
    // LateStepNs, LateStepCycles, LateStepSpanNs: cycles in a row this much later than the line
    // (and a period), by one amount, this many and over this span of frames at the least, show a
    // step. (At small periods a busy machine wakes a few cycles in a row late by similar amounts.)
    static constexpr double LateStepNs = 2.0e6;
    static constexpr unsigned LateStepCycles = 3;
    static constexpr double LateStepSpanNs = 10.0e6;
    // EarlyStepNs: a cycle that runs this much earlier than the line puts it shows a step.
    static constexpr double EarlyStepNs = FrameClock::StepNs;

    // noteXrun: the server reported an xrun (counted; the cycles' times decide whether the frames
    // stepped).
    void noteXrun() { m_xruns.fetch_add(1, std::memory_order_relaxed); }

    // beginCycle: a cycle of frames whose first frame is cycleStart (the server's 32-bit counter)
    // at sampleRate started to run at steady time wokeNs.
    void beginCycle(std::uint32_t cycleStart, std::uint32_t frames, double sampleRate, std::int64_t wokeNs);

    // frame: the cycle's first frame, widened to 64 bits.
    std::uint64_t frame() const { return m_frame; }
    // offsetOf: the fractional frame offset in this cycle of steady time ns (negative: past).
    double offsetOf(std::int64_t ns) const { return m_clock.frameAt(ns) - static_cast<double>(m_frame); }
    // nsAtOffset: the steady time of a frame offset in this cycle.
    std::int64_t nsAtOffset(double offset) const { return m_clock.nsAt(static_cast<double>(m_frame) + offset); }
    const FrameClock& clock() const { return m_clock; }
    // xruns: how many xruns were noted.
    std::uint64_t xruns() const { return m_xruns.load(std::memory_order_relaxed); }
    // restarts: how often the line was started afresh after a step.
    std::uint64_t restarts() const { return m_restarts.load(std::memory_order_relaxed); }
    // turns: how often the line turned after its fit had formed (FrameClock::turns), any thread.
    std::uint64_t turns() const { return m_turns.load(std::memory_order_relaxed); }
    // lineOffsetNs: where the line puts frame zero of the widened counter, in steady nanoseconds,
    // as the nominal rate carries the latest cycle's frame back to it; any thread (for a test to
    // compare with a peer's own reading of the frames).
    std::int64_t lineOffsetNs() const { return m_lineOffsetNs.load(std::memory_order_relaxed); }

  private:
    void restart();

    FrameClock m_clock;
    double m_sampleRate = 0.0;
    bool m_widening = false;
    std::uint64_t m_frame = 0;
    unsigned m_lateCycles = 0;     // cycles in a row that ran far later than the line, by one amount
    double m_firstLate = 0.0;      // how late the first of them ran
    double m_leastLate = 0.0;      // and the least late of them
    std::uint64_t m_xrunsSeen = 0; // the xruns noted by the latest cycle
    std::atomic<std::uint64_t> m_xruns{0};
    std::atomic<std::uint64_t> m_restarts{0};
    std::atomic<std::uint64_t> m_turns{0};
    std::atomic<std::int64_t> m_lineOffsetNs{0};
};

} // namespace rondel::platform
