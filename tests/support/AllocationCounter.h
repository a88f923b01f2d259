#pragma once
// AllocationScope: counts the calls of the global operator new (every form, plain, array, aligned
// and nothrow) made on the calling thread while the scope lives. The test binary replaces the
// global allocation functions for this (AllocationCounter.cpp); other threads' allocations are
// not counted, so a test counts around the call it checks, on the thread that makes it.

#include <cstdint>

namespace rondel::test {

class AllocationScope {
  public:
    AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // count: allocations on this thread since the scope was created.
    std::uint64_t count() const;

  private:
    std::uint64_t m_start;
};

} // namespace rondel::test
