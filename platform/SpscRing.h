#pragma once
// SpscRing: a fixed-capacity ring of trivially copyable values between exactly one writer thread
// and one reader thread at a time, without locks or allocation. Several writers must be
// serialised by their caller.
//
// Threads: push on the writer thread; peek, pop and tryPop on the reader thread; reset only while
// neither side uses the ring.

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace rondel::platform {

template <typename T, std::size_t Capacity> class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

  public:
    // push: false (nothing stored) when the ring is full.
    bool push(const T& value)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == Capacity) {
            return false;
        }
        m_slots[tail & (Capacity - 1)] = value;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // peek: copies the oldest value without removing it; false when the ring is empty.
    bool peek(T& value) const
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire)) {
            return false;
        }
        value = m_slots[head & (Capacity - 1)];
        return true;
    }

    // pop: removes the oldest value; call only after peek returned true.
    void pop() { m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    bool tryPop(T& value)
    {
        if (!peek(value)) {
            return false;
        }
        pop();
        return true;
    }

    void reset()
    {
        m_head.store(0);
        m_tail.store(0);
    }

  private:
    std::array<T, Capacity> m_slots{};
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

} // namespace rondel::platform
