#pragma once
// OutputTimeline: one output port's messages in the order of the times they must leave, whoever
// handed them over and in whatever order: a row's value handed a tick ahead never holds back a
// clock tick due sooner. Senders hand a message over with its time (steady ns) into a lock-free
// inbox; the port's writer (the JACK process callback, a sender thread) takes the inbox into a
// bounded time-ordered list and writes what is due. Messages of equal times keep the order they
// were handed over in (so one sender's order is kept).
//
// Late rather than never: a message whose time has passed goes out at the first chance, in order.
// When the list is full, a Control Change replaces the earliest waiting value of the same
// controller (the synth still ends at the latest value); anything else that does not fit is
// dropped. Every loss and every late message is counted (PortCounts).
//
// Threads: hand on any thread (lock-free, no allocation); write, nextTime, discard and waiting on
// the writer thread; reset only while neither side uses the timeline; counts on any thread.

#include "platform/MpscRing.h"
#include "platform/PortCounts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rondel::platform {

class OutputTimeline {
  public:
    static constexpr std::size_t Capacity = 1024;

    struct Message {
        std::int64_t ns = 0;
        std::uint32_t word = 0;
        std::uint32_t tag = 0;
    };

    // hand: the message is to leave at steady time ns. tag names the opening of the port it was
    // handed to (its handle): the writer drops, counted, what was handed to an earlier opening.
    // False (counted refused) when the inbox is full: more than Capacity messages handed over
    // since the writer last ran.
    bool hand(std::uint32_t word, std::int64_t ns, std::uint32_t tag = 0);
    // follow: the port is open as tag now (writer thread, which learns of a new opening itself).
    // When it was open as another, what waits from that opening is dropped, counted, and the
    // messages handed to tag are taken from here on.
    void follow(std::uint32_t tag);
    // refuse: counts a message the port refused before it reached the timeline (closed, gone).
    void refuse() { PortCounters::add(m_counters.refused); }

    // write: takes what was handed over into the order, then writes the messages due in this
    // chance, earliest first. place(ns) or place(ns, word) gives a message's position in the
    // chance (a JACK cycle's frame offset, fractional; negative for a time already past); it is
    // called for each message just before that message is written, if it is; a message whose rounded
    // position is horizon or later waits. emit(at, word) writes it at at (0..horizon-1, never
    // before the one written before it) and returns false when the port's buffer is full: that
    // message and the rest wait for the next chance (counted full). A message written more than
    // lateBy after its position is counted late.
    template <typename Place, typename Emit>
    void write(std::uint32_t horizon, double lateBy, Place&& place, Emit&& emit)
    {
        takeHandedOver();
        std::uint32_t earliest = 0;
        std::size_t written = 0;
        for (; written < m_count; ++written) {
            const Message& message = m_pending[written];
            double placed = 0.0;
            if constexpr (std::is_invocable_v<Place&, std::int64_t, std::uint32_t>) {
                placed = place(message.ns, message.word);
            } else {
                placed = place(message.ns);
            }
            const double position = std::clamp(std::floor(placed + 0.5), -1.0e12, 1.0e12);
            if (position >= static_cast<double>(horizon)) {
                break;
            }
            const auto at = std::max(earliest, static_cast<std::uint32_t>(std::max(position, 0.0)));
            if (!emit(at, message.word)) {
                PortCounters::add(m_counters.full);
                break;
            }
            if (position < -lateBy) {
                PortCounters::add(m_counters.late);
            }
            earliest = at;
        }
        removeFront(written);
    }

    // nextTime: the time of the earliest waiting message (after taking what was handed over);
    // false when none waits.
    bool nextTime(std::int64_t& ns);
    // discard: drops every waiting message and what was handed over, counted dropped (a port that
    // closed or vanished).
    void discard();
    // reset: empties the timeline without counting; the counts stay.
    void reset();
    // waiting: messages in the ordered list (not counting the inbox).
    std::size_t waiting() const { return m_count; }

    PortCounts counts() const { return m_counters.read(); }
    PortCounters& counters() { return m_counters; }

  private:
    void takeHandedOver();
    void insert(const Message& message);
    void removeFront(std::size_t count);

    MpscRing<Message, Capacity> m_inbox;
    std::array<Message, Capacity> m_pending{}; // ordered by time, then by hand-over
    std::size_t m_count = 0;
    std::uint32_t m_tag = 0; // the writer's
    PortCounters m_counters;
};

} // namespace rondel::platform
