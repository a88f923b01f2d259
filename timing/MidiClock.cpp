#include "timing/MidiClock.h"

#include "platform/OneShotTimer.h"
#include "timing/BeatClock.h"
#include "timing/TimeBase.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rondel {

namespace {

constexpr double TicksPerBeat = 24.0;
// A bar: four beats, the rows' longest common loop; every start of the sent clock falls on one.
constexpr std::uint32_t TicksPerBar = 96;
constexpr std::size_t HistorySize = 192;
// The estimate is the least-squares line through at most FitSize of the newest ticks (two beats):
// with ±1 ms of jitter it is within a few hundredths of a BPM. A tick StepResidual or more off
// that line (beyond any jitter a port adds) is a step of the master's tempo.
constexpr std::size_t FitSize = 48;
constexpr double StepResidual = 0.0018;
// Two ticks in a row that far off on the same side are a step (one alone is a late tick).
// After a step the master's ticks go on from the last tick of the old tempo, which the old line
// places far more precisely than any jittered tick: the new line is pinned there (a hinge on the
// line fitted up to it), which halves its error against a free line through the same few ticks.
// The step is noticed a few ticks after it happened; the hinge is the one of the StepSearch ticks
// before the tick that noticed it whose two lines fit the ticks best, chosen anew with every
// tick, until HingeSpan ticks lie past it and the free line takes over. While a young hinged line
// is followed (fewer than HingeSettle ticks past its hinge) no new step is looked for, and its
// estimate is handed out from HingeSettle / 4 ticks on.
constexpr std::size_t StepSearch = 16;
constexpr std::size_t HingeSettle = 12;
constexpr std::size_t OldLineSize = HistorySize - StepSearch;
constexpr std::size_t HingeSpan = 2 * FitSize;
constexpr double HingeDropped = 25.0;
constexpr std::uint8_t TimingClock = 0xF8;
constexpr std::uint8_t Start = 0xFA;
constexpr std::uint8_t Stop = 0xFC;
// A followed tempo outside 1..600 beats per minute comes from a burst or a broken stamp, not from
// a clock source; such an estimate is not handed out.
constexpr double MinFollowedSecondsPerBeat = 0.1;
constexpr double MaxFollowedSecondsPerBeat = 60.0;
// Two received ticks further apart than one tick at 1 beat per minute: the source was stopped.
constexpr double MaxTickGap = MaxFollowedSecondsPerBeat / TicksPerBeat;
// A followed timeline's beat that moved under the ticks handed by less than this (beats) is caught
// up by the next ticks: a new tempo read a cycle after the moment it took effect at, with ticks
// handed ahead at the old one, moves it by a few hundredths of a beat. More is a jump (a session
// joined, a peer that moved the beat): the receivers start again on the next bar.
constexpr double MaxFollowedSlip = 0.25;

} // namespace

struct MidiClock::Impl {
    using TimePoint = platform::TimePoint;

    // Entry: one destination and what it is owed. Entries are built on the GUI thread before they
    // are published, and kept when the list is rebuilt, so their state outlives list changes.
    struct Entry {
        explicit Entry(std::shared_ptr<ClockDestination> d)
            : destination(std::move(d))
        {
        }
        std::shared_ptr<ClockDestination> destination;
        // failing: it refused the latest byte offered. Written under the list lock, read by the
        // GUI thread without it.
        std::atomic<bool> failing{false};
        // Under the list lock: a Stop it refused; a Start it missed (refused, or a Timing Clock
        // refused while the receivers run), due again on the next whole beat.
        bool owesStop = false;
        bool owesStart = false;
    };
    using Destinations = std::vector<std::shared_ptr<Entry>>;

    Impl(TimeBase& timeBase, Scheduler scheduler)
        : m_timeBase(timeBase)
        , m_beat(timeBase.start())
        , m_scheduler(std::move(scheduler))
        , m_timer([this] { step(); })
    {
    }

    void tick(double t);
    // estimate: the tempo from the received ticks, t the newest (input thread).
    void estimate(double t);
    // restartHistory: the next tick starts the history afresh (the estimate stays until two
    // ticks are held): after a long silence, and after Stop, where the master's ticks may pause
    // and resume on another grid.
    void restartHistory();
    // beginStep: the tick at index lies off the line: a step of the master's tempo, whose last
    // old tick is searched among the ticks before it.
    void beginStep(std::uint64_t index);
    // followStep: the tick at index, t, after a step: the hinged line that fits best.
    void followStep(std::uint64_t index, double t);
    // fitFree: the least-squares line through the newest ticks.
    void fitFree();
    // publish: the fitted tick as the estimate, if it is a believable tempo.
    void publish(double tick);
    // follow: the beat at the received tick t on place position (in ticks).
    void follow(double t, std::int64_t position);
    // hold: the beat stands from t on where it is.
    void hold(double t);
    TimePoint pointOf(double t) const { return TimeBase::point(t, m_timeBase.start()); }
    // noteHanded: when is the latest byte handed over so far if it is later than the one before.
    void noteHanded(TimePoint when);
    // offer: the byte to one destination (list lock held); counts and marks a refusal.
    bool offer(Entry& entry, std::uint8_t byte, TimePoint when);
    // lead: the longest clockLead of the destinations, in seconds.
    double lead();
    bool send(std::uint8_t byte, TimePoint when);
    // sendStop: Stop to every destination (all), or only to those that still owe one; true when
    // one still does.
    bool sendStop(TimePoint when, bool all);
    // sendTick: tick number count since the start to every destination, with Stop and Start
    // before it for the start itself and for a destination due to start again.
    void sendTick(TimePoint when, std::uint32_t count);
    void step();
    // handOver: hands every tick before now + LookAhead (with Stop and Start before the first one
    // after a start).
    void handOver(TimePoint start, double now);
    // applyTempo: the beat runs at secondsPerBeat from the later of now and the last tick handed.
    void applyTempo(double secondsPerBeat);
    void schedule(unsigned delayMs);
    // publish: makes next the destination list; the previous list is released by the caller, off
    // the lock.
    void publish(Destinations& next);

    TimeBase& m_timeBase;
    BeatClock m_beat;

    // Tick history (MIDI input thread only): a ring of the latest received times.
    std::array<double, HistorySize> m_history{};
    std::size_t m_oldest = 0;
    std::size_t m_count = 0;
    std::uint64_t m_received = 0; // ticks taken into the history since it started afresh
    std::size_t m_fit = 0;        // how many of the newest ticks the estimate fits
    double m_fitNext = 0.0;       // where the fitted line puts the next tick
    double m_fitTick = 0.0;       // the fitted line's tick (its slope)
    // Hinge: a candidate for the last tick of the old tempo, and its sums over the ticks after it
    // (x: ticks since it, y: time since the old line's place for it).
    struct Hinge {
        std::uint64_t index = 0; // the candidate tick
        double at = 0.0;         // where the old line places it
        double oldSquares = 0.0; // squared residuals on the old line, from the first candidate to it
        double sxx = 0.0;
        double sxy = 0.0;
        double syy = 0.0;
    };
    std::array<Hinge, StepSearch> m_hinges{};
    std::size_t m_hingeCount = 0; // 0: no step being followed, the free line
    double m_jitterSquare = 1e-6; // the mean square of the ticks off the old line
    std::size_t m_past = 0;       // ticks past the best hinge
    std::uint64_t m_segment = 0;  // the first tick of the present tempo (the best hinge)
    int m_offSide = 0;            // the side the previous tick lay off the line by a step (0: on it)
    // Following (MIDI input thread only): what the next tick is.
    enum class Follow { Running, Armed, Continuing, Stopped };
    Follow m_follow = Follow::Running;
    bool m_positioned = false;   // m_position holds a tick's place
    std::int64_t m_position = 0; // place of the last tick counted, in ticks from beat 0
    std::int64_t m_resume = -1;  // place of the first tick after Continue; -1: after m_position
    std::atomic<bool> m_followStopped{false};
    std::atomic<bool> m_followRestarted{false}; // restartBeat moved the beat under the count

    // Only the GUI thread changes the list, so it reads it without the lock; every change is
    // built aside and swapped in under the lock, which send holds while it walks the list.
    Destinations m_destinations;
    std::mutex m_destinationsMutex;

    std::atomic<double> m_secondsPerBeat{1.0};
    std::atomic<bool> m_sendEnabled{false};
    std::atomic<bool> m_active{false};
    std::atomic<std::uint32_t> m_tickCount{0};
    std::atomic<std::uint32_t> m_starts{0}; // calls of start(): each starts the receivers anew
    std::uint32_t m_startsSeen = 0;         // the calls the generator has seen (step only)
    // restartBeat asked the generator to start its receivers again on beat 0
    std::atomic<bool> m_beatRestarted{false};
    // Following an outside timeline: the receivers start on whole multiples of this many ticks (0:
    // the clock's own beat, any tick); followTimeline asked them to start again on one.
    std::atomic<std::int64_t> m_quantumTicks{0};
    std::atomic<bool> m_requantized{false};
    std::atomic<std::uint64_t> m_failedSends{0};
    std::atomic<std::uint64_t> m_droppedTicks{0};
    // Generator step only.
    bool m_sentLastStep = false;
    bool m_paused = false;        // the last step sent no ticks (switched off)
    bool m_running = false;       // the receivers got Start and no Stop since
    bool m_stopsOwed = false;     // a destination refused a Stop and may not have taken one since
    bool m_stoppedStep = false;   // the previous step was inactive: it sent the Stop of stop()
    bool m_ran = false;           // a step ran since construction
    TimePoint m_lastStart{};      // the time base's start seen by the previous step
    bool m_gridValid = false;     // m_nextIndex is the next tick's place on the beat
    std::int64_t m_nextIndex = 0; // the next tick to hand over lies on beat m_nextIndex / 24
    bool m_tickHanded = false;    // m_lastTick holds a tick
    TimePoint m_lastTick{};       // time of the last tick handed over
    TimePoint m_startAt{};        // following a timeline: the moment a start was placed at
    // time of the last byte handed over (no earlier than m_lastTick); also written by a send from
    // another thread
    std::atomic<TimePoint> m_lastHanded{TimePoint{}};
    // time of the last tick handed over, for a tempo change set on another thread
    std::atomic<TimePoint> m_lastTickHanded{TimePoint{}};

    Scheduler m_scheduler;
    // Last member: shut down before the state its steps use goes away.
    platform::OneShotTimer m_timer;
};

void MidiClock::Impl::tick(double t)
{
    if (!std::isfinite(t))
        return;
    estimate(t);
    // "The One" placed the beat anew: the count goes on from there.
    if (m_followRestarted.exchange(false, std::memory_order_acquire))
        m_positioned = false;
    const auto present = [&] {
        return static_cast<std::int64_t>(std::ceil(m_beat.beatAt(pointOf(t)) * TicksPerBeat - 1e-9));
    };
    std::int64_t position = 0;
    switch (m_follow) {
    case Follow::Stopped:
        return;
    case Follow::Armed:
        position = 0;
        break;
    case Follow::Continuing:
        position = m_resume >= 0 ? m_resume : m_positioned ? m_position + 1 : present();
        break;
    case Follow::Running:
        position = m_positioned ? m_position + 1 : present();
        break;
    }
    m_follow = Follow::Running;
    m_resume = -1;
    m_position = position;
    m_positioned = true;
    follow(t, position);
}

void MidiClock::Impl::follow(double t, std::int64_t position)
{
    const double beat = static_cast<double>(position) / TicksPerBeat;
    m_beat.setBeat(pointOf(t), beat, m_secondsPerBeat.load(std::memory_order_relaxed), beat + 1.0 / TicksPerBeat);
}

void MidiClock::Impl::hold(double t)
{
    const TimePoint at = pointOf(t);
    const double beat = m_beat.beatAt(at);
    m_beat.setBeat(at, beat, m_secondsPerBeat.load(std::memory_order_relaxed), beat);
}

void MidiClock::Impl::estimate(double t)
{
    if (m_count > 0) {
        const double newest = m_history[(m_oldest + m_count - 1) % HistorySize];
        // A time before the newest held (the time base restarted under a reopened port) or after
        // a long silence starts the history afresh; the estimate stays until two ticks are held.
        if (t < newest || t - newest > MaxTickGap)
            restartHistory();
    }
    const std::uint64_t index = m_count == 0 ? 0 : m_received;
    if (m_count == 0)
        m_segment = 0;
    // Two ticks in a row further off the line than any jitter, on one side: the master changed
    // its tempo.
    const double residual = t - m_fitNext;
    const int side = m_fit >= 3 && (m_hingeCount == 0 || m_past >= HingeSettle) && std::abs(residual) > StepResidual
                         ? (residual > 0.0 ? 1 : -1)
                         : 0;
    if (side != 0 && side == m_offSide) {
        beginStep(index);
        m_offSide = 0;
    } else {
        m_offSide = side;
    }
    if (m_count < HistorySize) {
        m_history[(m_oldest + m_count) % HistorySize] = t;
        ++m_count;
    } else {
        m_history[m_oldest] = t;
        m_oldest = (m_oldest + 1) % HistorySize;
    }
    m_received = index + 1;
    if (m_hingeCount > 0)
        followStep(index, t);
    if (m_hingeCount == 0)
        fitFree();
}

void MidiClock::Impl::restartHistory()
{
    m_oldest = 0;
    m_count = 0;
    m_fit = 0;
    m_hingeCount = 0;
    m_offSide = 0;
}

void MidiClock::Impl::beginStep(std::uint64_t index)
{
    // The candidates: the ticks before this one, as far as StepSearch, the history and the
    // present tempo reach, each with at least two ticks of that tempo up to it.
    const std::uint64_t first = index - std::min<std::uint64_t>(index, m_count);
    const std::uint64_t from = std::max(first, m_segment) + 1;
    const std::uint64_t lowest = std::max(from, index - std::min<std::uint64_t>(index, StepSearch));
    if (lowest >= index)
        return;
    const auto timeOf = [&](std::uint64_t i) {
        return m_history[(m_oldest + m_count - static_cast<std::size_t>(index - i)) % HistorySize];
    };
    // The old line: least squares through the ticks of the present tempo up to the lowest
    // candidate, as many as the history holds (its place at the hinge is the more precise the
    // more ticks it has: with 160 ticks its error is a sixth of one tick's jitter).
    const std::uint64_t start =
        lowest + 1 - std::min<std::uint64_t>(lowest + 1 - std::max(first, m_segment), OldLineSize);
    const auto n = static_cast<double>(lowest + 1 - start);
    const double origin = timeOf(start);
    const double meanX = (n - 1.0) / 2.0;
    double meanY = 0.0;
    for (std::uint64_t i = start; i <= lowest; ++i)
        meanY += timeOf(i) - origin;
    meanY /= n;
    double sxy = 0.0;
    double sxx = 0.0;
    for (std::uint64_t i = start; i <= lowest; ++i) {
        const double dx = static_cast<double>(i - start) - meanX;
        sxy += dx * (timeOf(i) - origin - meanY);
        sxx += dx * dx;
    }
    const double tick = sxx > 0.0 ? sxy / sxx : m_fitTick;
    const auto oldLine = [&](std::uint64_t i) {
        return origin + meanY + tick * (static_cast<double>(i - start) - meanX);
    };
    double squares = 0.0;
    for (std::uint64_t i = start; i <= lowest; ++i) {
        const double off = timeOf(i) - oldLine(i);
        squares += off * off;
    }
    m_jitterSquare = n > 2.0 ? std::max(squares / (n - 2.0), 1e-10) : 1e-6;
    m_hingeCount = 0;
    for (std::uint64_t c = lowest; c < index; ++c) {
        Hinge& hinge = m_hinges[m_hingeCount++];
        hinge = Hinge{};
        hinge.index = c;
        hinge.at = oldLine(c);
        for (std::uint64_t i = lowest; i <= c; ++i) {
            const double off = timeOf(i) - oldLine(i);
            hinge.oldSquares += off * off;
        }
        for (std::uint64_t i = c + 1; i < index; ++i) {
            const auto x = static_cast<double>(i - c);
            const double y = timeOf(i) - hinge.at;
            hinge.sxx += x * x;
            hinge.sxy += x * y;
            hinge.syy += y * y;
        }
    }
}

void MidiClock::Impl::followStep(std::uint64_t index, double t)
{
    const Hinge* best = nullptr;
    double bestSquares = 0.0;
    for (std::size_t n = 0; n < m_hingeCount; ++n) {
        Hinge& hinge = m_hinges[n];
        const auto x = static_cast<double>(index - hinge.index);
        const double y = t - hinge.at;
        hinge.sxx += x * x;
        hinge.sxy += x * y;
        hinge.syy += y * y;
        const double squares = hinge.oldSquares + hinge.syy - hinge.sxy * hinge.sxy / hinge.sxx;
        if (best == nullptr || squares < bestSquares) {
            best = &hinge;
            bestSquares = squares;
        }
    }
    // The hinges weighed by how well each fits (their likelihood for the jitter of the old
    // line): the tick is their weighted mean, which errs less than the best one alone when two
    // neighbours fit almost as well. A hinge whose weight has fallen below e^-HingeDropped is
    // dropped: the ticks only part it further from the best.
    const Hinge kept = *best;
    double weights = 0.0;
    double ticks = 0.0;
    std::size_t left = 0;
    for (std::size_t n = 0; n < m_hingeCount; ++n) {
        const Hinge& hinge = m_hinges[n];
        const double squares = hinge.oldSquares + hinge.syy - hinge.sxy * hinge.sxy / hinge.sxx;
        const double exponent = (squares - bestSquares) / (2.0 * m_jitterSquare);
        if (exponent > HingeDropped)
            continue;
        const double weight = std::exp(-exponent);
        weights += weight;
        ticks += weight * hinge.sxy / hinge.sxx;
        m_hinges[left++] = hinge;
    }
    m_hingeCount = left;
    best = &kept;
    m_past = static_cast<std::size_t>(index - best->index);
    m_segment = best->index;
    m_fitTick = ticks / weights;
    m_fitNext = best->at + m_fitTick * static_cast<double>(m_past + 1);
    m_fit = std::min(m_past, m_count);
    if (m_past >= HingeSettle / 4)
        publish(m_fitTick);
    // Enough ticks past the step for the free line to know the new tempo as well.
    if (m_past >= HingeSpan) {
        m_hingeCount = 0;
        m_fit = FitSize - 1;
    }
}

void MidiClock::Impl::fitFree()
{
    m_fit = std::min({m_fit + 1, FitSize, m_count});
    if (m_fit < 2)
        return;
    // The least-squares line through the newest m_fit ticks (times counted from the first of
    // them), in one pass: its slope is one tick, and it says where the next tick should fall.
    const std::size_t first = m_oldest + m_count - m_fit;
    const double origin = m_history[first % HistorySize];
    const double n = static_cast<double>(m_fit);
    const double meanX = (n - 1.0) / 2.0;
    double sumY = 0.0;
    double sumXY = 0.0;
    for (std::size_t i = 0; i < m_fit; ++i) {
        const double y = m_history[(first + i) % HistorySize] - origin;
        sumY += y;
        sumXY += static_cast<double>(i) * y;
    }
    const double meanY = sumY / n;
    const double sxx = n * (n * n - 1.0) / 12.0;
    m_fitTick = (sumXY - meanX * sumY) / sxx;
    m_fitNext = origin + meanY + m_fitTick * (n - meanX);
    publish(m_fitTick);
}

void MidiClock::Impl::publish(double tick)
{
    const double estimate = tick * TicksPerBeat;
    if (estimate >= MinFollowedSecondsPerBeat && estimate <= MaxFollowedSecondsPerBeat)
        m_secondsPerBeat.store(estimate, std::memory_order_relaxed);
}

void MidiClock::Impl::noteHanded(TimePoint when)
{
    TimePoint last = m_lastHanded.load(std::memory_order_relaxed);
    while (when > last && !m_lastHanded.compare_exchange_weak(last, when, std::memory_order_relaxed)) {
    }
}

bool MidiClock::Impl::offer(Entry& entry, std::uint8_t byte, TimePoint when)
{
    const bool taken = entry.destination->sendClockByte(byte, when);
    entry.failing.store(!taken, std::memory_order_relaxed);
    if (!taken)
        m_failedSends.fetch_add(1, std::memory_order_relaxed);
    return taken;
}

double MidiClock::Impl::lead()
{
    double longest = 0.0;
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& entry : m_destinations)
        longest = std::max(longest, entry->destination->clockLead());
    return longest;
}

bool MidiClock::Impl::send(std::uint8_t byte, TimePoint when)
{
    noteHanded(when);
    std::lock_guard lock(m_destinationsMutex);
    bool all = true;
    for (const auto& entry : m_destinations)
        all = offer(*entry, byte, when) && all;
    return all;
}

bool MidiClock::Impl::sendStop(TimePoint when, bool all)
{
    noteHanded(when);
    m_running = false;
    bool owed = false;
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& entry : m_destinations) {
        if (!all && !entry->owesStop)
            continue;
        // Stopped, every receiver is where a missed Start would have left it.
        entry->owesStart = false;
        entry->owesStop = !offer(*entry, Stop, when);
        owed = owed || entry->owesStop;
    }
    return owed;
}

void MidiClock::Impl::sendTick(TimePoint when, std::uint32_t count)
{
    noteHanded(when);
    const bool starting = count == 0;
    // A receiver that lost its place starts again on a bar: the clock's own four beats, or a
    // followed timeline's bar.
    const std::int64_t quantum = m_quantumTicks.load(std::memory_order_relaxed);
    const auto barTicks = quantum > 0 ? static_cast<std::uint32_t>(quantum) : TicksPerBar;
    const bool onBar = count % barTicks == 0;
    if (starting)
        m_running = true;
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& pointer : m_destinations) {
        Entry& entry = *pointer;
        if (starting || (entry.owesStart && onBar)) {
            entry.owesStop = false;
            entry.owesStart = !(offer(entry, Stop, when) && offer(entry, Start, when));
        } else if (entry.owesStop) {
            entry.owesStop = !offer(entry, Stop, when);
        }
        // A receiver that misses a tick while running counts on from the wrong place.
        if (!offer(entry, TimingClock, when) && m_running)
            entry.owesStart = true;
    }
}

void MidiClock::Impl::step()
{
    // One reading of start and one of the clock: a restart on the GUI thread during the step
    // cannot split its times between two zeros.
    const TimePoint start = m_timeBase.start();
    const TimePoint nowPoint = m_timeBase.reading();
    const double now = TimeBase::seconds(nowPoint, start);
    if (m_ran && start != m_lastStart) {
        m_tickCount.store(0, std::memory_order_relaxed);
        m_gridValid = false;
    }
    m_ran = true;
    m_lastStart = start;
    const TimePoint stopTime = std::max(nowPoint, m_lastHanded.load(std::memory_order_relaxed));
    if (!m_active.load(std::memory_order_acquire)) {
        // The chain ends here unless a destination refused its Stop: it is offered again at the
        // following wake-ups.
        m_stopsOwed = sendStop(stopTime, !m_stoppedStep);
        m_stoppedStep = true;
        if (m_stopsOwed)
            schedule(MidiClock::WakePeriodMs);
        return;
    }
    m_stoppedStep = false;
    const bool enabled = m_sendEnabled.load(std::memory_order_relaxed);
    const bool switchedOff = !enabled && m_sentLastStep && m_tickCount.load(std::memory_order_relaxed) > 0;
    if (switchedOff || (!enabled && m_stopsOwed))
        m_stopsOwed = sendStop(stopTime, switchedOff);
    m_sentLastStep = enabled;
    if (enabled) {
        // Woken by the switch on after a pause: a restart of the beat during the pause had no
        // receivers to start.
        if (m_paused)
            m_beatRestarted.store(false, std::memory_order_relaxed);
        m_paused = false;
        handOver(start, now);
    } else {
        // Switched on again later, the clock starts its receivers again on the first bar after
        // that moment.
        m_gridValid = false;
        m_tickCount.store(0, std::memory_order_relaxed);
        m_beatRestarted.store(false, std::memory_order_relaxed);
        // Nothing to send: the chain waits for the switch on (setSendEnabled wakes it), unless a
        // Stop is still owed.
        m_paused = true;
        if (!m_stopsOwed)
            return;
    }
    schedule(MidiClock::WakePeriodMs);
}

void MidiClock::Impl::handOver(TimePoint start, double now)
{
    // The ticks lie on the beat: tick k on beat k / 24. A tempo change (applied from the last tick
    // handed on, see applyTempo) moves the times of the ticks not yet handed, never their places.
    const BeatClock::Tempo tempo = m_beat.read();
    const auto timeOf = [&](std::int64_t index) {
        return TimeBase::seconds(tempo.pointAt(static_cast<double>(index) / TicksPerBeat), start);
    };
    const auto firstIndexFrom = [&](double time) {
        return static_cast<std::int64_t>(std::ceil(tempo.beatAt(TimeBase::point(time, start)) * TicksPerBeat - 1e-9));
    };
    const double gridStep = tempo.lineAt(TimeBase::point(now, start)).secondsPerBeat / TicksPerBeat;
    // A bar: four beats of the clock's own, or a followed timeline's bar (its quantum).
    const std::int64_t quantum = m_quantumTicks.load(std::memory_order_relaxed);
    const bool following = quantum > 0;
    const std::int64_t barTicks = following ? quantum : static_cast<std::int64_t>(TicksPerBar);
    const auto barFrom = [barTicks](std::int64_t index) {
        return (index >= 0 ? (index + barTicks - 1) / barTicks : index / barTicks) * barTicks;
    };
    bool starting = false;
    const bool onBeatZero = m_beatRestarted.exchange(false, std::memory_order_acquire);
    const bool requantized = m_requantized.exchange(false, std::memory_order_acquire);
    const std::uint32_t starts = m_starts.load(std::memory_order_relaxed);
    // A followed timeline whose beat jumped under the ticks handed since the receivers started, or
    // under a start placed and not yet handed: they start again on its next bar. A tick's beat is
    // read on the line that holds its place, as the ticks are handed, not on the line in force at
    // its moment: the first tick after a start lies on the moment the beat runs from, which every
    // reading of the same session rounds a little differently, and a moment moved past the tick
    // would read it on the held line before, as a jump back to the hold. (Before the first tick of
    // a start, the last tick handed belongs to an earlier start, on a place no longer followed.)
    const bool jumped = [&] {
        if (!following || !m_gridValid)
            return false;
        if (m_tickCount.load(std::memory_order_relaxed) == 0) {
            const double startBeat = static_cast<double>(m_nextIndex) / TicksPerBeat;
            const BeatClock::Line& line = startBeat < tempo.after.beat ? tempo.before : tempo.after;
            const double moved = std::chrono::duration<double>(line.pointAt(startBeat) - m_startAt).count();
            return std::abs(moved) > MaxFollowedSlip * line.secondsPerBeat;
        }
        const double lastBeat = static_cast<double>(m_nextIndex - 1) / TicksPerBeat;
        const BeatClock::Line& line = lastBeat < tempo.after.beat ? tempo.before : tempo.after;
        return std::abs(line.beatAt(m_lastTick) - lastBeat) > MaxFollowedSlip;
    }();
    if (onBeatZero || requantized || jumped || starts != m_startsSeen) {
        m_tickCount.store(0, std::memory_order_relaxed);
        m_gridValid = false; // started, the beat restarted, the bar changed or the timeline jumped
    }
    m_startsSeen = starts;
    if (!m_gridValid && following) {
        // A start on a followed timeline begins on its first bar where the beat runs, from the
        // lead on; while the beat holds with no start ahead, the receivers stop and wait.
        double earliest = now + MidiClock::StartLead;
        if (m_tickHanded)
            earliest = std::max(earliest, TimeBase::seconds(m_lastTick, start) + gridStep / 2.0);
        TimePoint from = TimeBase::point(earliest, start);
        // A beat that runs again from a bar just past (a start read late) starts the receivers on
        // that bar, late by less than the look-ahead, rather than a bar later.
        const bool resumedJustNow = std::isfinite(tempo.before.limit) && !std::isfinite(tempo.after.limit) &&
                                    tempo.after.anchor <= from &&
                                    tempo.after.anchor >= TimeBase::point(now - MidiClock::LookAhead, start);
        if (resumedJustNow) {
            from = tempo.after.anchor;
        } else if (tempo.lineAt(from).heldFrom() <= from) {
            if (tempo.after.anchor > from && !std::isfinite(tempo.after.limit)) {
                from = tempo.after.anchor;
            } else {
                if (m_running)
                    sendStop(std::max(TimeBase::point(now, start), m_lastHanded.load(std::memory_order_relaxed)), true);
                return;
            }
        }
        m_nextIndex = barFrom(static_cast<std::int64_t>(std::ceil(tempo.beatAt(from) * TicksPerBeat - 1e-9)));
        m_startAt = tempo.pointAt(static_cast<double>(m_nextIndex) / TicksPerBeat);
        m_gridValid = true;
        starting = true;
    } else if (!m_gridValid) {
        // A start begins on a bar of the beat (a four-beat loop's start: the receivers count
        // their bars from the rows' bars): the first one that still leaves the lead every later
        // tick gets (a tick handed over just before its time would reach a JACK port a period
        // late), and half a step after any tick already handed. A start on a new beat 0 ("The
        // One") begins on it (late by the wake-up's delay if no tick was handed after the zero).
        // The start stays where it was put until its first tick is handed, however far ahead.
        // A new beat 0 seen late (a late wake-up) is caught up, its ticks handed late, rather than
        // the receivers left waiting for the next bar; but not one further back than a beat.
        const bool fromBeatZero = onBeatZero && timeOf(0) >= now - gridStep * TicksPerBeat;
        double earliest = fromBeatZero ? -std::numeric_limits<double>::infinity() : now + MidiClock::StartLead;
        if (m_tickHanded)
            earliest = std::max(earliest, TimeBase::seconds(m_lastTick, start) + gridStep / 2.0);
        m_nextIndex =
            barFrom(fromBeatZero ? std::max<std::int64_t>(firstIndexFrom(earliest), 0) : firstIndexFrom(earliest));
        m_gridValid = true;
        starting = true;
    }
    // A wake-up more than MaxCatchUp late: the ticks it missed are counted, not sent, and the
    // receivers start again together on the first bar after the lead (a followed timeline's bar
    // where its beat runs, from the next wake-up).
    if (!starting && timeOf(m_nextIndex) < now - MidiClock::MaxCatchUp) {
        const std::int64_t anchor = barFrom(firstIndexFrom(now + MidiClock::StartLead));
        if (m_tickCount.load(std::memory_order_relaxed) > 0)
            m_droppedTicks.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(anchor - m_nextIndex, 0)),
                                     std::memory_order_relaxed);
        m_nextIndex = anchor;
        m_tickCount.store(0, std::memory_order_relaxed);
        if (following) {
            m_gridValid = false;
            return;
        }
    }
    const double horizon = now + MidiClock::LookAhead + lead();
    for (unsigned handed = 0; handed < MidiClock::MaxTicksPerWake; ++handed) {
        const double beat = static_cast<double>(m_nextIndex) / TicksPerBeat;
        const BeatClock::Line& line = beat < tempo.after.beat ? tempo.before : tempo.after;
        if (following && beat > line.limit) {
            // The followed beat holds before this tick: the receivers stop where it holds and
            // start again on a bar once it runs.
            if (m_running)
                sendStop(std::max(line.heldFrom(), m_lastHanded.load(std::memory_order_relaxed)), true);
            m_tickCount.store(0, std::memory_order_relaxed);
            m_gridValid = false;
            break;
        }
        TimePoint when = TimeBase::point(timeOf(m_nextIndex), start);
        if (!(TimeBase::seconds(when, start) < horizon))
            break;
        // A tempo set on another thread while an earlier step was handing over may have put this
        // tick before the last one handed: it follows that one instead.
        if (m_tickHanded && when <= m_lastTick)
            when = m_lastTick + std::chrono::nanoseconds(1);
        sendTick(when, m_tickCount.load(std::memory_order_relaxed));
        m_tickHanded = true;
        m_lastTick = when;
        m_lastTickHanded.store(when, std::memory_order_relaxed);
        ++m_nextIndex;
        m_tickCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void MidiClock::Impl::applyTempo(double secondsPerBeat)
{
    // A tick already handed over keeps its time: the new tempo runs from the later of now and the
    // last tick handed, so the next tick falls one tick of the new tempo after it.
    const TimePoint at = std::max(m_timeBase.reading(), m_lastTickHanded.load(std::memory_order_relaxed));
    m_beat.setTempo(at, secondsPerBeat);
}

void MidiClock::Impl::schedule(unsigned delayMs)
{
    if (m_scheduler)
        m_scheduler(delayMs);
    else
        m_timer.schedule(delayMs);
}

void MidiClock::Impl::publish(Destinations& next)
{
    std::lock_guard lock(m_destinationsMutex);
    m_destinations.swap(next);
}

MidiClock::MidiClock(TimeBase& timeBase)
    : MidiClock(timeBase, Scheduler{})
{
}

MidiClock::MidiClock(TimeBase& timeBase, Scheduler scheduler)
    : m_impl(std::make_unique<Impl>(timeBase, std::move(scheduler)))
{
}

MidiClock::~MidiClock()
{
    m_impl->m_active.store(false, std::memory_order_release);
    m_impl->m_timer.shutdown();
}

void MidiClock::tick(double t)
{
    m_impl->tick(t);
}

void MidiClock::receiveStart(double t)
{
    if (!std::isfinite(t))
        return;
    m_impl->hold(t);
    m_impl->m_follow = Impl::Follow::Armed;
    m_impl->m_resume = -1;
    m_impl->m_followStopped.store(false, std::memory_order_relaxed);
}

void MidiClock::receiveContinue(double t)
{
    if (!std::isfinite(t) || m_impl->m_follow == Impl::Follow::Running)
        return;
    m_impl->m_follow = Impl::Follow::Continuing;
    m_impl->m_followStopped.store(false, std::memory_order_relaxed);
}

void MidiClock::receiveStop(double t)
{
    if (!std::isfinite(t))
        return;
    m_impl->hold(t);
    m_impl->restartHistory();
    m_impl->m_follow = Impl::Follow::Stopped;
    m_impl->m_resume = -1;
    m_impl->m_followStopped.store(true, std::memory_order_relaxed);
}

void MidiClock::receiveSongPosition(std::uint8_t lsb, std::uint8_t msb, double t)
{
    if (!std::isfinite(t) || lsb > 127 || msb > 127 || m_impl->m_follow == Impl::Follow::Running)
        return;
    constexpr std::int64_t TicksPerSixteenth = 6;
    m_impl->m_resume = ((static_cast<std::int64_t>(msb) << 7) | lsb) * TicksPerSixteenth;
}

bool MidiClock::followerStopped() const
{
    return m_impl->m_followStopped.load(std::memory_order_relaxed);
}

double MidiClock::secondsPerBeat() const
{
    return m_impl->m_secondsPerBeat.load(std::memory_order_relaxed);
}

void MidiClock::setSecondsPerBeat(double value)
{
    if (!(value > 0.0 && std::isfinite(value)))
        return;
    m_impl->m_secondsPerBeat.store(value, std::memory_order_relaxed);
    m_impl->applyTempo(value);
}

void MidiClock::restartBeat()
{
    // Ticks already handed over keep their times: beat 0 is the tick after the last of them when
    // that lies after the time base's zero.
    const double secondsPerBeat = this->secondsPerBeat();
    const platform::TimePoint zero = m_impl->m_timeBase.start();
    const platform::TimePoint afterLast =
        TimeBase::point(secondsPerBeat / TicksPerBeat, m_impl->m_lastTickHanded.load(std::memory_order_relaxed));
    m_impl->m_beat.setBeat(std::max(zero, afterLast), 0.0, secondsPerBeat);
    m_impl->m_beatRestarted.store(true, std::memory_order_release);
    m_impl->m_followRestarted.store(true, std::memory_order_release);
}

void MidiClock::followTimeline(double quantumBeats)
{
    const auto ticks = std::isfinite(quantumBeats) && quantumBeats > 0.0
                           ? std::max<std::int64_t>(std::llround(quantumBeats * TicksPerBeat), 1)
                           : std::int64_t{0};
    if (m_impl->m_quantumTicks.exchange(ticks, std::memory_order_relaxed) != ticks)
        m_impl->m_requantized.store(true, std::memory_order_release);
}

void MidiClock::setTimeline(const BeatClock::Tempo& lines, double secondsPerBeat)
{
    if (!(secondsPerBeat > 0.0 && std::isfinite(secondsPerBeat)))
        return;
    m_impl->m_secondsPerBeat.store(secondsPerBeat, std::memory_order_relaxed);
    m_impl->m_beat.setLines(lines);
}

const BeatClock& MidiClock::beat() const
{
    return m_impl->m_beat;
}

void MidiClock::setSendEnabled(bool enabled)
{
    const bool was = m_impl->m_sendEnabled.exchange(enabled, std::memory_order_acq_rel);
    // A clock that sends nothing does not wake; switched on, it steps at once.
    if (enabled && !was && m_impl->m_active.load(std::memory_order_acquire))
        m_impl->schedule(0);
}

bool MidiClock::sendEnabled() const
{
    return m_impl->m_sendEnabled.load(std::memory_order_relaxed);
}

void MidiClock::addDestination(const std::shared_ptr<ClockDestination>& destination)
{
    if (!destination)
        return;
    Impl::Destinations next = m_impl->m_destinations;
    const auto found =
        std::find_if(next.begin(), next.end(), [&](const auto& entry) { return entry->destination == destination; });
    std::shared_ptr<Impl::Entry> entry;
    if (found != next.end()) {
        entry = *found;
        next.erase(found);
    } else if (destination->openForClock()) {
        entry = std::make_shared<Impl::Entry>(destination);
    } else {
        return;
    }
    next.push_back(std::move(entry));
    m_impl->publish(next);
}

void MidiClock::removeDestination(const std::shared_ptr<ClockDestination>& destination)
{
    Impl::Destinations next = m_impl->m_destinations;
    if (std::erase_if(next, [&](const auto& entry) { return entry->destination == destination; }) == 0)
        return;
    m_impl->publish(next);
    // Closed only once no step can reach it through the list.
    destination->closeForClock();
}

void MidiClock::clearDestinations()
{
    Impl::Destinations next;
    m_impl->publish(next);
}

void MidiClock::start()
{
    m_impl->m_starts.fetch_add(1, std::memory_order_relaxed);
    m_impl->m_active.store(true, std::memory_order_release);
    m_impl->schedule(0);
}

void MidiClock::stop()
{
    m_impl->m_active.store(false, std::memory_order_release);
}

bool MidiClock::send(std::uint8_t byte, platform::TimePoint when)
{
    return m_impl->send(byte, when);
}

void MidiClock::step()
{
    m_impl->step();
}

std::size_t MidiClock::failingDestinations() const
{
    return static_cast<std::size_t>(
        std::count_if(m_impl->m_destinations.begin(), m_impl->m_destinations.end(),
                      [](const auto& entry) { return entry->failing.load(std::memory_order_relaxed); }));
}

std::vector<std::string> MidiClock::failingDestinationNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_impl->m_destinations) {
        if (entry->failing.load(std::memory_order_relaxed))
            names.push_back(entry->destination->clockName());
    }
    return names;
}

std::uint64_t MidiClock::failedSendCount() const
{
    return m_impl->m_failedSends.load(std::memory_order_relaxed);
}

std::uint64_t MidiClock::droppedTickCount() const
{
    return m_impl->m_droppedTicks.load(std::memory_order_relaxed);
}

} // namespace rondel
