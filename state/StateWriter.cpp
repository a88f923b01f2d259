#include "state/StateWriter.h"

#include "state/AtomicFile.h"

#include <utility>

namespace rondel {

StateWriter::StateWriter(Report report)
    : m_report(std::move(report))
    , m_thread([this] { run(); })
{
}

StateWriter::~StateWriter()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void StateWriter::submit(const std::filesystem::path& path, Contents contents)
{
    {
        std::lock_guard lock(m_lock);
        // A request that replaces one not yet begun counts as finished with it.
        if (!m_pending.insert_or_assign(path, std::move(contents)).second)
            ++m_finished;
        ++m_submitted;
    }
    m_changed.notify_all();
}

bool StateWriter::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    const std::size_t target = m_submitted;
    m_flushOk = true;
    return m_changed.wait_for(lock, timeout, [&] { return m_finished >= target; });
}

bool StateWriter::lastFlushOk() const
{
    std::lock_guard lock(m_lock);
    return m_flushOk;
}

std::size_t StateWriter::writes() const
{
    std::lock_guard lock(m_lock);
    return m_writes;
}

void StateWriter::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty())
            return;
        auto next = m_pending.begin();
        const std::filesystem::path path = next->first;
        Contents contents = std::move(next->second);
        m_pending.erase(next);
        lock.unlock();

        std::string why;
        const bool ok = AtomicFile::write(path, contents ? contents() : std::string(), why);

        lock.lock();
        const bool wasFailing = m_failing[path];
        m_failing[path] = !ok;
        if (ok)
            ++m_writes;
        else
            m_flushOk = false;
        ++m_finished;
        const bool tell = m_report && ok == wasFailing;
        lock.unlock();
        m_changed.notify_all();
        if (tell)
            m_report(path, ok, why);
        lock.lock();
    }
}

} // namespace rondel
