#include "platform/OutputTimeline.h"

#include <cstring>

namespace rondel::platform {

namespace {

// sameController: both are Control Change of one channel and controller.
bool sameController(std::uint32_t a, std::uint32_t b)
{
    return (a & 0xF0U) == 0xB0U && (a & 0xFFFFU) == (b & 0xFFFFU);
}

} // namespace

bool OutputTimeline::hand(std::uint32_t word, std::int64_t ns, std::uint32_t tag)
{
    if (!m_inbox.push(Message{ns, word, tag})) {
        PortCounters::add(m_counters.refused);
        PortCounters::add(m_counters.full);
        return false;
    }
    return true;
}

bool OutputTimeline::nextTime(std::int64_t& ns)
{
    takeHandedOver();
    if (m_count == 0) {
        return false;
    }
    ns = m_pending[0].ns;
    return true;
}

void OutputTimeline::discard()
{
    takeHandedOver();
    if (m_count > 0) {
        PortCounters::add(m_counters.dropped, m_count);
    }
    m_count = 0;
}

void OutputTimeline::follow(std::uint32_t tag)
{
    if (tag == m_tag) {
        return;
    }
    // Everything in the list was taken under the old tag; what is still in the inbox is sorted
    // out by its own tag when it is taken.
    if (m_count > 0) {
        PortCounters::add(m_counters.dropped, m_count);
    }
    m_count = 0;
    m_tag = tag;
}

void OutputTimeline::reset()
{
    m_inbox.reset();
    m_count = 0;
}

void OutputTimeline::takeHandedOver()
{
    Message message;
    while (m_inbox.tryPop(message)) {
        if (message.tag == m_tag) {
            insert(message);
        } else {
            PortCounters::add(m_counters.dropped);
        }
    }
}

void OutputTimeline::insert(const Message& message)
{
    if (m_count == m_pending.size()) {
        // Full: a newer value of a controller replaces its earliest waiting one; anything else is
        // dropped.
        const auto begin = m_pending.begin();
        const auto end = begin + static_cast<std::ptrdiff_t>(m_count);
        const auto older = std::find_if(
            begin, end, [&](const Message& waiting) { return sameController(waiting.word, message.word); });
        PortCounters::add(m_counters.dropped);
        PortCounters::add(m_counters.full);
        if (older == end) {
            return;
        }
        std::memmove(&*older, &*older + 1, static_cast<std::size_t>(end - older - 1) * sizeof(Message));
        --m_count;
    }
    // After every message of the same or an earlier time: equal times keep the hand-over order.
    const auto begin = m_pending.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(m_count);
    const auto at = std::upper_bound(begin, end, message.ns,
                                     [](std::int64_t ns, const Message& waiting) { return ns < waiting.ns; });
    std::memmove(&*at + 1, &*at, static_cast<std::size_t>(end - at) * sizeof(Message));
    *at = message;
    ++m_count;
}

void OutputTimeline::removeFront(std::size_t count)
{
    if (count == 0) {
        return;
    }
    std::memmove(m_pending.data(), m_pending.data() + count, (m_count - count) * sizeof(Message));
    m_count -= count;
}

} // namespace rondel::platform
