#pragma once
// MpscRing: a fixed-capacity ring of trivially copyable values from any number of writer threads
// to one reader thread, without locks or allocation (a bounded queue of sequenced slots). Each
// writer's values come out in the order that writer pushed them; values of different writers in
// the order their pushes claimed a slot.
//
// Threads: push on any thread; tryPop on the one reader thread; reset only while neither side uses
// the ring.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rondel::platform {

template <typename T, std::size_t Capacity> class MpscRing {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(Capacity > 1 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

  public:
    MpscRing() { reset(); }

    // push: false (nothing stored) when the ring is full. Never waits for another writer.
    bool push(const T& value)
    {
        std::size_t position = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[position & (Capacity - 1)];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
            if (difference == 0) {
                if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.value = value;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    // tryPop: the oldest value; false when the ring is empty (or its oldest slot is still being
    // written, which the next call sees).
    bool tryPop(T& value)
    {
        Slot& slot = m_slots[m_head & (Capacity - 1)];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence != m_head + 1) {
            return false;
        }
        value = slot.value;
        slot.sequence.store(m_head + Capacity, std::memory_order_release);
        ++m_head;
        return true;
    }

    void reset()
    {
        for (std::size_t i = 0; i < Capacity; ++i) {
            m_slots[i].sequence.store(i, std::memory_order_relaxed);
        }
        m_head = 0;
        m_tail.store(0, std::memory_order_release);
    }

  private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };
    std::array<Slot, Capacity> m_slots;
    alignas(64) std::atomic<std::size_t> m_tail{0};
    alignas(64) std::size_t m_head = 0; // the reader's
};

} // namespace rondel::platform
