#include "timing/MidiClock.h"

#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "platform/OneShotTimer.h"
#include "timing/TimeBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace rondel {

namespace {

constexpr double TicksPerBeat = 24.0;
constexpr std::size_t HistorySize = 192;
constexpr unsigned MinDelayMs = 1;
constexpr unsigned MaxDelayMs = 84;
// A followed tempo outside 1..600 beats per minute comes from a burst or a broken stamp, not from
// a clock source; such an estimate is not handed out.
constexpr double MinFollowedSecondsPerBeat = 0.1;
constexpr double MaxFollowedSecondsPerBeat = 60.0;
// Two received ticks further apart than one tick at 1 beat per minute: the source was stopped.
constexpr double MaxTickGap = MaxFollowedSecondsPerBeat / TicksPerBeat;

// stepDelay: milliseconds truncated toward zero and read as an unsigned 32-bit number: 0 becomes
// 1, 84 or more (a negative whole number included, NaN too) becomes 84.
unsigned stepDelay(double ms)
{
    if (!(ms > -1.0 && ms < static_cast<double>(MaxDelayMs)))
        return MaxDelayMs;
    return std::max(MinDelayMs, static_cast<unsigned>(ms));
}

} // namespace

struct MidiClock::Impl {
    using Destinations = std::vector<std::shared_ptr<MidiOutputDevice>>;

    Impl(TimeBase& timeBase, Scheduler scheduler)
        : m_timeBase(timeBase), m_scheduler(std::move(scheduler)), m_timer([this] { step(); })
    {
    }

    void tick(double t);
    bool send(std::uint8_t byte);
    void step();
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
    double m_lastTime = 0.0;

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

bool MidiClock::Impl::send(std::uint8_t byte)
{
    const MidiShortMessage word = midi::make(byte);
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& device : m_destinations) {
        if (!device->send(word))
            return false;
    }
    return true;
}

void MidiClock::Impl::step()
{
    const double now = m_timeBase.now();
    if (now < m_lastTime)
        m_tickCount.store(0, std::memory_order_relaxed);
    if (!m_active.load(std::memory_order_acquire)) {
        send(midi::Stop);
        return;
    }
    const bool enabled = m_sendEnabled.load(std::memory_order_relaxed);
    const std::uint32_t ticks = m_tickCount.load(std::memory_order_relaxed);
    if (!enabled && m_sentLastStep && ticks > 0 && !send(midi::Stop))
        return;
    m_sentLastStep = enabled;
    if (enabled) {
        if (ticks == 0 && !(send(midi::Stop) && send(midi::Start)))
            return;
        if (!send(midi::TimingClock))
            return;
        m_tickCount.fetch_add(1, std::memory_order_relaxed);
    }
    const double secondsPerBeat = m_secondsPerBeat.load(std::memory_order_relaxed);
    const double k = std::floor(now * TicksPerBeat / secondsPerBeat + 0.5);
    const double target = (k + 1.0) * (secondsPerBeat / TicksPerBeat);
    schedule(stepDelay((target - now) * 1000.0));
    m_lastTime = now;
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

MidiClock::MidiClock(TimeBase& timeBase) : MidiClock(timeBase, Scheduler{}) {}

MidiClock::MidiClock(TimeBase& timeBase, Scheduler scheduler)
    : m_impl(std::make_unique<Impl>(timeBase, std::move(scheduler)))
{
}

MidiClock::~MidiClock()
{
    m_impl->m_active.store(false, std::memory_order_release);
    m_impl->m_timer.shutdown();
}

void MidiClock::tick(double t) { m_impl->tick(t); }

double MidiClock::secondsPerBeat() const { return m_impl->m_secondsPerBeat.load(std::memory_order_relaxed); }

void MidiClock::setSecondsPerBeat(double value)
{
    if (value > 0.0 && std::isfinite(value))
        m_impl->m_secondsPerBeat.store(value, std::memory_order_relaxed);
}

void MidiClock::setSendEnabled(bool enabled) { m_impl->m_sendEnabled.store(enabled, std::memory_order_relaxed); }

bool MidiClock::sendEnabled() const { return m_impl->m_sendEnabled.load(std::memory_order_relaxed); }

void MidiClock::addDestination(const std::shared_ptr<MidiOutputDevice>& device)
{
    if (!device)
        return;
    Impl::Destinations next = m_impl->m_destinations;
    const auto removed = std::erase(next, device);
    if (removed == 0 && !device->open())
        return;
    next.push_back(device);
    m_impl->publish(next);
}

void MidiClock::removeDestination(const std::shared_ptr<MidiOutputDevice>& device)
{
    Impl::Destinations next = m_impl->m_destinations;
    if (std::erase(next, device) == 0)
        return;
    m_impl->publish(next);
    // Closed only once no step can reach it through the list.
    device->close();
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
    m_impl->schedule(stepDelay(secondsPerBeat() * 1000.0 / TicksPerBeat));
}

void MidiClock::stop() { m_impl->m_active.store(false, std::memory_order_release); }

bool MidiClock::send(std::uint8_t byte) { return m_impl->send(byte); }

void MidiClock::step() { m_impl->step(); }

} // namespace rondel
