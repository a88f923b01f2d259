#pragma once
// TimelineSender: the writer of a set of output ports that have a thread of their own to send on
// (the ALSA service's sender thread) rather than a process callback. One pass (sendDue) sends
// the due messages of every port's OutputTimeline, earliest first, and tells when the next one is
// due over all ports; run repeats it, sleeping between passes until that time or until a sender
// hands something over (wake). The wake-up is a POSIX semaphore: a sender neither takes a lock
// nor waits.
//
// In each pass, per port: a port that is not open (closed, or its device gone) drops what waits
// for it, counted; a port open anew drops what waits from the opening before
// (OutputTimeline::follow). A message whose time has come goes now; one already past goes at once
// and in order, counted late when more than kLateNs past. A message the port cannot take now (the
// sequencer's pool is full) is counted full and waits, with those after it, for a pass kRetryNs
// later.
//
// Threads: wake and stop on any thread (lock-free, no allocation, never waits); sendDue,
// waitUntil and run on the one sender thread.

#include "platform/OutputTimeline.h"
#include "platform/SteadyClock.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace rondel::platform {

class TimelineSender {
  public:
    // Delivery: what became of a message given to a port's send.
    enum class Delivery {
        Sent,   // the port took it
        Full,   // the port cannot take it now: it waits for the next pass
        Closed, // the port closed (or opened anew) since the pass began: the message is dropped
    };

    // Port: one output port as a pass sees it: its timeline and the opening its messages are
    // handed to (the port's handle, the timeline's tag); 0 while it is closed or its device gone.
    struct Port {
        OutputTimeline& timeline;
        std::uint32_t opening;
    };

    // kIdle: the deadline when nothing waits on any port.
    static constexpr std::int64_t kIdle = std::numeric_limits<std::int64_t>::max();
    // kLateNs: a message that leaves more than this after its time is counted late.
    static constexpr std::int64_t kLateNs = 1'000'000;
    // kRetryNs: how long a message the port could not take waits before it is tried again.
    static constexpr std::int64_t kRetryNs = 1'000'000;

    // Throws std::system_error when the semaphore cannot be made.
    TimelineSender();
    ~TimelineSender();
    TimelineSender(const TimelineSender&) = delete;
    TimelineSender& operator=(const TimelineSender&) = delete;

    // wake: the sender thread makes a pass now (a message was handed over, a port closed).
    void wake();
    // stop: run returns after its current pass; it is not started again.
    void stop();

    // sendDue: one pass at steady time now over the ports 0..count-1. portAt(index) gives a Port;
    // send(index, opening, word) sends one message to the port and tells what became of it.
    // Returns the steady time of the earliest message still waiting on any port (now + kRetryNs
    // when a port could not take one), kIdle when none waits.
    template <typename PortAt, typename Send>
    std::int64_t sendDue(std::int64_t now, std::size_t count, PortAt&& portAt, Send&& send)
    {
        std::int64_t next = kIdle;
        for (std::size_t index = 0; index < count; ++index) {
            const Port port = portAt(index);
            OutputTimeline& timeline = port.timeline;
            if (port.opening == 0) {
                timeline.discard();
                continue;
            }
            timeline.follow(port.opening);
            bool full = false;
            timeline.write(
                1, static_cast<double>(kLateNs), [now](std::int64_t ns) { return static_cast<double>(ns - now); },
                [&](std::uint32_t, std::uint32_t word) {
                    const Delivery delivery = send(index, port.opening, word);
                    if (delivery == Delivery::Full) {
                        full = true;
                        return false;
                    }
                    if (delivery == Delivery::Closed) {
                        PortCounters::add(timeline.counters().dropped);
                    }
                    return true;
                });
            std::int64_t ns = 0;
            if (full) {
                next = std::min(next, now + kRetryNs);
            } else if (timeline.nextTime(ns)) {
                next = std::min(next, ns);
            }
        }
        return next;
    }

    // waitUntil: returns at steady time deadlineNs (kIdle: no time), or sooner when wake was
    // called since the wait before returned; any number of wakes in between make one return.
    void waitUntil(std::int64_t deadlineNs);

    // run: passes on the steady clock over the ports 0..count()-1, each followed by a wait until
    // the next message is due or a wake, until stop.
    template <typename Count, typename PortAt, typename Send> void run(Count&& count, PortAt&& portAt, Send&& send)
    {
        while (!m_stopped.load(std::memory_order_acquire)) {
            waitUntil(sendDue(steadyNow().time_since_epoch().count(), count(), portAt, send));
        }
    }

  private:
    sem_t m_wake{};
    std::atomic<bool> m_stopped{false};
};

} // namespace rondel::platform
