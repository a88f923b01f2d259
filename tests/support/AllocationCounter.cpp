/*
 * Replaces the global operator new and delete so that allocations can be counted per thread. The
 * operator new forms go through two helpers, one for default and one for explicit alignment, which
 * add one to a thread-local counter and then take memory from the C heap. AllocationScope
 * remembers the counter when it is built and reports the difference later, so nothing is ever
 * reset and scopes can nest.
 */
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Plain integer in thread-local storage: the counter itself must not allocate.
thread_local std::uint64_t allocationsOnThisThread = 0;

// The count goes up before malloc is tried, so a failed attempt is counted too. A size of 0
// becomes 1 because malloc(0) may return null, which would be taken here for exhaustion.
void* allocate(std::size_t size)
{
    ++allocationsOnThisThread;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    ++allocationsOnThisThread;
    // posix_memalign refuses an alignment smaller than a pointer, so with 8-byte pointers a
    // request for 4 is raised to 8.
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* memory = nullptr;
    if (posix_memalign(&memory, align, size == 0 ? 1 : size) == 0)
        return memory;
    throw std::bad_alloc();
}

} // namespace

namespace rondel::test {

AllocationScope::AllocationScope()
    : m_start(allocationsOnThisThread)
{
}

// Call this on the thread that built the scope: m_start came from that thread's counter. With 10
// at the start and 13 now, the result is 3.
std::uint64_t AllocationScope::count() const
{
    return allocationsOnThisThread - m_start;
}

} // namespace rondel::test

// The replaced global allocation functions. The nothrow forms are replaced too, so that every
// form is counted whatever the standard library's defaults call.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so exhaustion is turned into
    // null here.
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Memory from both malloc and posix_memalign is released by free, which ignores null, so the
// delete forms need neither the size nor the alignment.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
