#pragma once
// SeqLock: a small value of several fields that one thread publishes and any thread reads whole,
// never a mix of two publications (the rows' tick time, period and origin; the beat's tempo
// lines). A sequence lock: the value is kept in atomic words, a reader copies them and retries
// when a writer was in the middle; a writer waits for another writer's handful of stores.
//
// Threads: load from any thread, lock-free, allocation-free and wait-free but for a writer in the
// middle. store and update from any thread; two writers apply their changes one after the other.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rondel {

template <typename T> class SeqLock {
    static_assert(std::is_trivially_copyable_v<T>, "a SeqLock holds a plain value");

  public:
    explicit SeqLock(const T& value = T{}) { write(value); }
    SeqLock(const SeqLock&) = delete;
    SeqLock& operator=(const SeqLock&) = delete;

    // load: a consistent copy of the latest value stored.
    T load() const
    {
        for (;;) {
            const std::uint64_t first = m_sequence.load(std::memory_order_acquire);
            if (first % 2 != 0)
                continue;
            const T value = read();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == first)
                return value;
        }
    }

    void store(const T& value)
    {
        update([&value](const T&) { return value; });
    }

    // update: replaces the value with next(present value), as one writer: a change read and
    // written inside the writer's turn, so no other writer's change comes between.
    template <typename Next> void update(Next&& next)
    {
        std::uint64_t sequence = m_sequence.load(std::memory_order_relaxed);
        while (sequence % 2 != 0 || !m_sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                                                      std::memory_order_relaxed))
            sequence = m_sequence.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        write(next(read()));
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

  private:
    static constexpr std::size_t Words = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

    T read() const
    {
        std::array<std::uint64_t, Words> words;
        for (std::size_t i = 0; i < Words; ++i)
            words[i] = m_words[i].load(std::memory_order_relaxed);
        T value;
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return value;
    }

    void write(const T& value)
    {
        std::array<std::uint64_t, Words> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        for (std::size_t i = 0; i < Words; ++i)
            m_words[i].store(words[i], std::memory_order_relaxed);
    }

    mutable std::atomic<std::uint64_t> m_sequence{0};
    std::array<std::atomic<std::uint64_t>, Words> m_words{};
};

} // namespace rondel
