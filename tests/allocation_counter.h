// Counts every heap allocation of the test binary that includes this header
// (in one translation unit only): operator new is replaced by one that adds to
// `allocations` and keeps the bytes alive (`liveBytes`) and their peak
// (`peakBytes`, see ResetPeakBytes) in a 16-byte header before each block. The
// deletes pair with its malloc, which the compiler cannot see.
#ifndef TESTS_ALLOCATION_COUNTER_H
#define TESTS_ALLOCATION_COUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
const std::size_t kAllocationHeader = 16; // keeps malloc's 16-byte alignment

// Starts a new peak from the bytes alive now; returns them.
inline std::size_t ResetPeakBytes()
{
    const std::size_t now = liveBytes.load();
    peakBytes.store(now);
    return now;
}
} // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* raw =
        size > SIZE_MAX - kAllocationHeader ? nullptr : std::malloc(size + kAllocationHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    const std::size_t now = liveBytes.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
    return static_cast<char*>(raw) + kAllocationHeader;
}
// Not inlined: GCC would otherwise see the header read before a block of the
// caller's own and warn of an access out of its bounds.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void operator delete(void* p) noexcept
{
    if (p == nullptr) return;
    char* raw = static_cast<char*>(p) - kAllocationHeader;
    liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(raw));
    std::free(raw);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// Every other form of the same blocks goes through the two above (sanitizers
// would otherwise supply their own, which do not know the header).
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

#endif
