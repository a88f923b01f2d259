#pragma once
// PortCounts: what a port sent late or lost since it was listed. The counts only grow, so a reader
// tells what moved by comparing with its last reading.
// - late: messages that left more than one period (JACK) or one millisecond (ALSA) after their time;
// - dropped: messages lost after the port took them (cut from a full queue, still waiting when the
//   port closed or vanished) and, on an input, messages lost on their way to the program;
// - refused: messages a sender handed over that the port did not take (its queue full, the port
//   closed or gone);
// - full: the times a port's buffer or queue was full (what did not fit waited for the next
//   chance, or was counted dropped or refused).
//
// PortCounters: the same as atomics, written by the service's threads and read on any thread.

#include <atomic>
#include <cstdint>

namespace rondel::platform {

struct PortCounts {
    std::uint64_t late = 0;
    std::uint64_t dropped = 0;
    std::uint64_t refused = 0;
    std::uint64_t full = 0;

    // lost: what never reached the peer.
    std::uint64_t lost() const { return dropped + refused; }
    bool operator==(const PortCounts&) const = default;
};

struct PortCounters {
    std::atomic<std::uint64_t> late{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> full{0};

    static void add(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1)
    {
        counter.fetch_add(n, std::memory_order_relaxed);
    }
    PortCounts read() const
    {
        return PortCounts{late.load(std::memory_order_relaxed), dropped.load(std::memory_order_relaxed),
                          refused.load(std::memory_order_relaxed), full.load(std::memory_order_relaxed)};
    }
};

} // namespace rondel::platform
