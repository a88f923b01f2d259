#include "platform/OneShotTimer.h"

#include "platform/ThreadTiming.h"

#include <system_error>
#include <utility>

namespace rondel::platform {

OneShotTimer::OneShotTimer(Callback callback)
    : m_callback(std::move(callback))
{
}

OneShotTimer::~OneShotTimer()
{
    shutdown();
}

bool OneShotTimer::start()
{
    std::lock_guard lock(m_mutex);
    return startLocked();
}

bool OneShotTimer::schedule(unsigned delayMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(delayMs);
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!startLocked())
            return false;
        // A later deadline needs no wake-up: the thread wakes at the earlier one and waits again.
        wake = !m_pending || deadline < m_deadline;
        m_deadline = deadline;
        m_pending = true;
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

void OneShotTimer::shutdown()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        m_pending = false;
        // From the timer's own callback the thread cannot be joined here; it ends after the
        // callback returns and is joined by the destructor.
        if (m_thread.get_id() != std::this_thread::get_id())
            thread = std::move(m_thread);
    }
    m_wake.notify_one();
    if (thread.joinable())
        thread.join();
}

bool OneShotTimer::startLocked()
{
    if (m_shutdown)
        return false;
    if (m_thread.joinable())
        return true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void OneShotTimer::run()
{
    // Wake-ups as close to the deadline as the kernel allows, realtime where the system lets us;
    // a refusal only costs precision.
    lowerTimerSlack();
    raiseToRealtime();
    std::unique_lock lock(m_mutex);
    while (!m_shutdown) {
        if (!m_pending) {
            m_wake.wait(lock);
            continue;
        }
        const Clock::time_point deadline = m_deadline;
        if (Clock::now() < deadline) {
            m_wake.wait_until(lock, deadline);
            continue;
        }
        m_pending = false;
        lock.unlock();
        m_callback();
        lock.lock();
    }
}

} // namespace rondel::platform
