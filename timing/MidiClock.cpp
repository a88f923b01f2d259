#include "timing/MidiClock.h"

#include "platform/OneShotTimer.h"
#include "timing/TimeBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace rondel {

namespace {

constexpr double TicksPerBeat = 24.0;
constexpr std::size_t HistorySize = 192;
constexpr std::uint8_t TimingClock = 0xF8;
constexpr std::uint8_t Start = 0xFA;
constexpr std::uint8_t Stop = 0xFC;
// A followed tempo outside 1..600 beats per minute comes from a burst or a broken stamp, not from
// a clock source; such an estimate is not handed out.
constexpr double MinFollowedSecondsPerBeat = 0.1;
constexpr double MaxFollowedSecondsPerBeat = 60.0;
// Two received ticks further apart than one tick at 1 beat per minute: the source was stopped.
constexpr double MaxTickGap = MaxFollowedSecondsPerBeat / TicksPerBeat;

} // namespace

struct MidiClock::Impl {
    using Destinations = std::vector<std::shared_ptr<ClockDestination>>;
    using TimePoint = platform::TimePoint;

    Impl(TimeBase& timeBase, Scheduler scheduler)
        : m_timeBase(timeBase)
        , m_scheduler(std::move(scheduler))
        , m_timer([this] { step(); })
    {
    }

    void tick(double t);
    bool send(std::uint8_t byte, TimePoint when);
    void step();
    // handOver: hands every tick before now + LookAhead (with Stop and Start before the first one
    // after a start); false when a send failed.
    bool handOver(TimePoint start, double now);
    void schedule(unsigned delayMs);
    // publish: makes next the destination list; the previous list is released by the caller, off
    // the lock.
    void publish(Destinations& next);

    TimeBase& m_timeBase;

    // Tick history (MIDI input thread only): a ring of the latest received times.
    std::array<double, HistorySize> m_history{};
    std::size_t m_oldest = 0;
    std::size_t m_count = 0;

    // Only the GUI thread changes the list, so it reads it without the lock; every change is
    // built aside and swapped in under the lock, which send holds while it walks the list.
    Destinations m_destinations;
    std::mutex m_destinationsMutex;

    std::atomic<double> m_secondsPerBeat{1.0};
    std::atomic<bool> m_sendEnabled{false};
    std::atomic<bool> m_active{false};
    std::atomic<std::uint32_t> m_tickCount{0};
    // Generator step only.
    bool m_sentLastStep = false;
    bool m_ran = false;       // a step ran since construction
    TimePoint m_lastStart{};  // the time base's start seen by the previous step
    bool m_gridValid = false; // m_nextIndex counts on the grid of m_gridSecondsPerBeat
    double m_gridSecondsPerBeat = 1.0;
    std::int64_t m_nextIndex = 0; // grid index of the next tick to hand over
    bool m_tickHanded = false;    // m_lastTick holds a tick
    TimePoint m_lastTick{};       // time of the last tick handed over
    // time of the last byte handed over (no earlier than m_lastTick); also written by a send from
    // another thread
    std::atomic<TimePoint> m_lastHanded{TimePoint{}};

    Scheduler m_scheduler;
    // Last member: shut down before the state its steps use goes away.
    platform::OneShotTimer m_timer;
};

void MidiClock::Impl::tick(double t)
{
    if (!std::isfinite(t))
        return;
    if (m_count > 0) {
        const double newest = m_history[(m_oldest + m_count - 1) % HistorySize];
        // A time before the newest held (the time base restarted under a reopened port) or after
        // a long silence starts the history afresh; the estimate stays until two ticks are held.
        if (t < newest || t - newest > MaxTickGap) {
            m_oldest = 0;
            m_count = 0;
        }
    }
    if (m_count < HistorySize) {
        m_history[(m_oldest + m_count) % HistorySize] = t;
        ++m_count;
    } else {
        m_history[m_oldest] = t;
        m_oldest = (m_oldest + 1) % HistorySize;
    }
    if (m_count < 2)
        return;
    const double span = t - m_history[m_oldest];
    const double estimate = span / ((static_cast<double>(m_count) - 1.0) / TicksPerBeat);
    if (estimate >= MinFollowedSecondsPerBeat && estimate <= MaxFollowedSecondsPerBeat)
        m_secondsPerBeat.store(estimate, std::memory_order_relaxed);
}

bool MidiClock::Impl::send(std::uint8_t byte, TimePoint when)
{
    TimePoint last = m_lastHanded.load(std::memory_order_relaxed);
    while (when > last && !m_lastHanded.compare_exchange_weak(last, when, std::memory_order_relaxed)) {
    }
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& destination : m_destinations) {
        if (!destination->sendClockByte(byte, when))
            return false;
    }
    return true;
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
        send(Stop, stopTime);
        return;
    }
    const bool enabled = m_sendEnabled.load(std::memory_order_relaxed);
    const std::uint32_t ticks = m_tickCount.load(std::memory_order_relaxed);
    if (!enabled && m_sentLastStep && ticks > 0 && !send(Stop, stopTime))
        return;
    m_sentLastStep = enabled;
    if (enabled) {
        if (!handOver(start, now))
            return;
    } else {
        // Switched on again later, the clock starts from the grid point after that moment.
        m_gridValid = false;
    }
    schedule(MidiClock::WakePeriodMs);
}

bool MidiClock::Impl::handOver(TimePoint start, double now)
{
    const double secondsPerBeat = m_secondsPerBeat.load(std::memory_order_relaxed);
    const double gridStep = secondsPerBeat / TicksPerBeat;
    bool starting = false;
    if (m_tickCount.load(std::memory_order_relaxed) == 0)
        m_gridValid = false; // started, or the time base restarted
    if (!m_gridValid || secondsPerBeat != m_gridSecondsPerBeat) {
        // A start begins at the first grid point that still leaves the lead every later tick
        // gets (a tick handed over just before its time would reach a JACK port a period late);
        // a tempo change continues from the last tick handed, even when that lies in the past (a
        // late wake-up): the ticks it missed still go out.
        starting = !m_gridValid;
        double earliest = starting ? now + MidiClock::StartLead : -std::numeric_limits<double>::infinity();
        if (m_tickHanded)
            earliest = std::max(earliest, TimeBase::seconds(m_lastTick, start) + gridStep / 2.0);
        m_nextIndex = static_cast<std::int64_t>(std::ceil(earliest / gridStep - 1e-9));
        m_gridSecondsPerBeat = secondsPerBeat;
        m_gridValid = true;
    }
    // Ticks missed by more than MaxCatchUp are left out.
    const auto firstKept = static_cast<std::int64_t>(std::ceil((now - MidiClock::MaxCatchUp) / gridStep));
    m_nextIndex = std::max(m_nextIndex, firstKept);
    double horizon = now + MidiClock::LookAhead;
    // The first tick of a start goes out with the wake-up that starts it, however slow the tempo.
    if (starting)
        horizon = std::max(horizon, static_cast<double>(m_nextIndex) * gridStep + gridStep / 2.0);
    for (unsigned handed = 0; handed < MidiClock::MaxTicksPerWake; ++handed) {
        const double t = static_cast<double>(m_nextIndex) * secondsPerBeat / TicksPerBeat;
        if (!(t < horizon))
            break;
        const TimePoint when = TimeBase::point(t, start);
        if (m_tickCount.load(std::memory_order_relaxed) == 0 && !(send(Stop, when) && send(Start, when)))
            return false;
        m_tickHanded = true;
        m_lastTick = when;
        ++m_nextIndex;
        if (!send(TimingClock, when))
            return false;
        m_tickCount.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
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

double MidiClock::secondsPerBeat() const
{
    return m_impl->m_secondsPerBeat.load(std::memory_order_relaxed);
}

void MidiClock::setSecondsPerBeat(double value)
{
    if (value > 0.0 && std::isfinite(value))
        m_impl->m_secondsPerBeat.store(value, std::memory_order_relaxed);
}

void MidiClock::setSendEnabled(bool enabled)
{
    m_impl->m_sendEnabled.store(enabled, std::memory_order_relaxed);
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
    const auto removed = std::erase(next, destination);
    if (removed == 0 && !destination->openForClock())
        return;
    next.push_back(destination);
    m_impl->publish(next);
}

void MidiClock::removeDestination(const std::shared_ptr<ClockDestination>& destination)
{
    Impl::Destinations next = m_impl->m_destinations;
    if (std::erase(next, destination) == 0)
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
    m_impl->m_tickCount.store(0, std::memory_order_relaxed);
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

} // namespace rondel
