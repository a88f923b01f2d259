#include "platform/TimelineSender.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace rondel::platform {

TimelineSender::TimelineSender()
{
    if (sem_init(&m_wake, 0, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "sem_init");
    }
}

TimelineSender::~TimelineSender()
{
    sem_destroy(&m_wake);
}

void TimelineSender::wake()
{
    sem_post(&m_wake);
}

void TimelineSender::stop()
{
    m_stopped.store(true, std::memory_order_release);
    wake();
}

void TimelineSender::waitUntil(std::int64_t deadlineNs)
{
    if (deadlineNs == kIdle) {
        while (sem_wait(&m_wake) != 0 && errno == EINTR) {
        }
    } else {
        // The steady clock is CLOCK_MONOTONIC; a time already past returns at once.
        constexpr std::int64_t kSecond = 1'000'000'000;
        const timespec deadline{static_cast<time_t>(deadlineNs / kSecond), static_cast<long>(deadlineNs % kSecond)};
        while (sem_clockwait(&m_wake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }
    // Hand-overs that came together need one pass.
    while (sem_trywait(&m_wake) == 0) {
    }
}

} // namespace rondel::platform
