#include "timing/PeriodicTimer.h"

#include "platform/ThreadTiming.h"
#include "timing/TimeBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rondel {

// Run: the thread of one started timer. Shared by the timer and the registry of running timers,
// so that the exit clean-up and the timer's own stop can both end it safely.
class PeriodicTimer::Run {
  public:
    using Clock = std::chrono::steady_clock;

    Run(TimeBase& timeBase, Callback callback, std::chrono::milliseconds period)
        : m_timeBase(timeBase)
        , m_callback(std::move(callback))
        , m_period(period)
    {
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // enrol: starts run's thread and lists it among the running timers. False when the thread cannot
    // be created or the exit clean-up has already run.
    static bool enrol(const std::shared_ptr<Run>& run)
    {
        Registry& registry = Registry::instance();
        std::lock_guard lock(registry.lock);
        if (registry.closed)
            return false;
        try {
            registry.runs.reserve(registry.runs.size() + 1);
            run->m_thread = std::thread([raw = run.get()] { raw->loop(); });
        } catch (const std::system_error&) {
            return false;
        }
        registry.runs.push_back(run);
        return true;
    }

    // withdraw: removes run from the running timers.
    static void withdraw(const Run& run)
    {
        Registry& registry = Registry::instance();
        std::lock_guard lock(registry.lock);
        std::erase_if(registry.runs, [&run](const std::shared_ptr<Run>& listed) { return listed.get() == &run; });
    }

    // finish: asks the thread to end and waits until it has; any thread but the run's own may call
    // it, any number of times.
    void finish()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        std::lock_guard join(m_joinLock);
        if (m_thread.joinable())
            m_thread.join();
    }

  private:
    // Registry: the runs whose thread may still be running. Created with the first start and never
    // destroyed; the exit clean-up is registered at the same moment, so it runs before the static
    // objects created earlier are destroyed.
    struct Registry {
        std::mutex lock;
        std::vector<std::shared_ptr<Run>> runs;
        bool closed = false;

        static Registry& instance()
        {
            static Registry* const registry = [] {
                auto* created = new Registry;
                std::atexit(&Run::finishAllAtExit);
                return created;
            }();
            return *registry;
        }
    };

    static void finishAllAtExit()
    {
        Registry& registry = Registry::instance();
        std::vector<std::shared_ptr<Run>> runs;
        {
            std::lock_guard lock(registry.lock);
            registry.closed = true;
            runs.swap(registry.runs);
        }
        for (const std::shared_ptr<Run>& run : runs)
            run->finish();
    }

    void loop()
    {
        platform::lowerTimerSlack();
        platform::raiseToRealtime();
        const Clock::time_point origin = Clock::now();
        std::int64_t expiry = 0;
        std::unique_lock lock(m_lock);
        while (!m_stopping) {
            lock.unlock();
            m_callback(m_timeBase.now());
            lock.lock();
            if (m_period.count() == 0)
                break;
            ++expiry;
            Clock::time_point deadline = origin + expiry * m_period;
            const Clock::time_point now = Clock::now();
            if (now - deadline > m_period) {
                expiry = (now - origin) / m_period + 1;
                deadline = origin + expiry * m_period;
            }
            m_wake.wait_until(lock, deadline, [this] { return m_stopping; });
        }
    }

    TimeBase& m_timeBase;
    const Callback m_callback;
    const std::chrono::milliseconds m_period;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::mutex m_joinLock;
    std::thread m_thread;
};

PeriodicTimer::PeriodicTimer() = default;

PeriodicTimer::~PeriodicTimer()
{
    stop();
}

bool PeriodicTimer::start(TimeBase& timeBase, Callback callback, double periodSeconds)
{
    stop();
    const std::optional<std::uint32_t> period = periodMilliseconds(periodSeconds);
    if (!period || !callback)
        return false;
    auto run = std::make_shared<Run>(timeBase, std::move(callback), std::chrono::milliseconds(*period));
    if (!Run::enrol(run))
        return false;
    m_run = std::move(run);
    return true;
}

void PeriodicTimer::stop()
{
    if (!m_run)
        return;
    m_run->finish();
    Run::withdraw(*m_run);
    m_run.reset();
}

std::optional<std::uint32_t> PeriodicTimer::periodMilliseconds(double seconds)
{
    if (std::isnan(seconds) || seconds < 0.0)
        return std::nullopt;
    const double milliseconds = std::trunc(seconds * 1000.0);
    constexpr std::uint32_t longest = std::numeric_limits<std::uint32_t>::max();
    if (milliseconds >= static_cast<double>(longest))
        return longest;
    return static_cast<std::uint32_t>(milliseconds);
}

} // namespace rondel
