// A value of several fields read whole: while writers publish values whose fields all agree, a
// reader on another thread never sees a mix of two of them (the row's period of one tick with the
// origin of another would place a recorded value off its time).

#include "timing/SeqLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace rondel {
namespace {

// Five fields, as the rows' record timing has; every publication writes one number into all.
struct Fields {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    unsigned e = 0;
};

TEST(SeqLock, AReaderNeverSeesTwoPublicationsMixed)
{
    SeqLock<Fields> lock;
    std::atomic<bool> done{false};
    // Two writers, one storing whole values and one changing a field of the present value, as the
    // row tick and a swap of the sides do.
    std::thread storing([&] {
        for (unsigned n = 1; !done.load(std::memory_order_relaxed); ++n) {
            const auto x = static_cast<double>(n);
            lock.store(Fields{x, x, x, x, n});
            std::this_thread::yield();
        }
    });
    std::thread updating([&] {
        while (!done.load(std::memory_order_relaxed)) {
            lock.update([](Fields f) {
                f.e = static_cast<unsigned>(f.a);
                return f;
            });
            std::this_thread::yield();
        }
    });
    std::uint64_t mixed = 0;
    std::uint64_t changes = 0;
    std::uint64_t readings = 0;
    double last = 0.0;
    // Read until the writers have published a few thousand values (or long enough to say they
    // hardly ran).
    for (; changes < 5000 && readings < 50000000; ++readings) {
        const Fields f = lock.load();
        if (f.a != f.b || f.b != f.c || f.c != f.d || static_cast<double>(f.e) != f.a)
            ++mixed;
        changes += f.a != last ? 1 : 0;
        last = f.a;
    }
    done.store(true, std::memory_order_relaxed);
    storing.join();
    updating.join();
    EXPECT_EQ(mixed, 0u) << mixed << " of " << readings << " readings mixed two publications";
    EXPECT_GE(changes, 5000u) << "the writers hardly ran beside the reader: nothing was tested";
}

TEST(SeqLock, UpdateAppliesEveryChangeOfTwoWritersOneAfterTheOther)
{
    SeqLock<Fields> lock;
    constexpr int Each = 100000;
    const auto add = [&] {
        for (int i = 0; i < Each; ++i)
            lock.update([](Fields f) {
                f.e += 1;
                return f;
            });
    };
    std::thread first(add);
    std::thread second(add);
    first.join();
    second.join();
    EXPECT_EQ(lock.load().e, 2u * Each) << "a writer's change was lost under the other's";
}

} // namespace
} // namespace rondel
