// What the operating system lets this process use, read at the start of a call:
// the CPUs it may run on (its affinity mask), the memory it already holds, the
// caps on what it may hold (physical memory, the address-space and data-size
// limits) and what one more thread costs in memory. No host call and no heap
// allocation of ours; every query that fails answers "unknown" (0), never a
// guess that could undercount.
#ifndef GATEWAY_PROCESS_LIMITS_H
#define GATEWAY_PROCESS_LIMITS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2 // GetProcessMemoryInfo from kernel32, no psapi library
#endif
#include <windows.h>
#include <psapi.h>
#else
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "gateway/memory_budget.h"

// Threads beyond this count are never started (the Threads option's maximum).
static const int kMaxThreads = 1024;

// CPUs this process may run on: its affinity mask on Linux and Windows, the
// hardware count elsewhere or when the mask cannot be read; 1 to kMaxThreads.
inline int AllowedCpus()
{
    int count = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++count;
#endif
    if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
    if (count <= 0) count = 1;
    return count < kMaxThreads ? count : kMaxThreads;
}

// The memory of this process at the call and the caps on it, in bytes; 0 is
// unknown (a cap of 0 is no cap).
struct ProcessMemory {
    std::uint64_t physical = 0;     // the machine's physical memory
    std::uint64_t resident = 0;     // resident now (or the peak when only that is known)
    std::uint64_t addressLimit = 0; // address-space limit (RLIMIT_AS)
    std::uint64_t addressUsed = 0;  // mapped now
    std::uint64_t dataLimit = 0;    // data-segment limit (RLIMIT_DATA)
    std::uint64_t dataUsed = 0;     // data and stack now
};

#if !defined(_WIN32)
// The soft limit `resource`, 0 when there is none.
inline std::uint64_t SoftLimit(int resource)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}
#endif

inline ProcessMemory ReadProcessMemory()
{
    ProcessMemory m;
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        m.physical = static_cast<std::uint64_t>(status.ullTotalPhys);
        m.addressLimit = static_cast<std::uint64_t>(status.ullTotalVirtual);
        m.addressUsed = static_cast<std::uint64_t>(status.ullTotalVirtual - status.ullAvailVirtual);
    }
    PROCESS_MEMORY_COUNTERS_EX counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        // Committed private memory: what the process holds whether resident or paged out.
        const std::uint64_t priv = static_cast<std::uint64_t>(counters.PrivateUsage);
        const std::uint64_t set = static_cast<std::uint64_t>(counters.WorkingSetSize);
        m.resident = priv > set ? priv : set;
    }
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::uint64_t page = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 0;
    if (pages > 0) m.physical = SaturatedProduct(static_cast<std::uint64_t>(pages), page);
    m.addressLimit = SoftLimit(RLIMIT_AS);
#if defined(RLIMIT_DATA)
    m.dataLimit = SoftLimit(RLIMIT_DATA);
#endif
    bool read = false;
#if defined(__linux__)
    // size resident shared text lib data (pages)
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
        if (std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib,
                        &data) == 6) {
            m.addressUsed = SaturatedProduct(size, page);
            m.resident = SaturatedProduct(resident, page);
            m.dataUsed = SaturatedProduct(data, page);
            read = true;
        }
        std::fclose(f);
    }
#endif
    if (!read) {
        // The peak resident size, never below the current one.
        struct rusage usage;
        if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > 0) {
#if defined(__APPLE__)
            const std::uint64_t unit = 1; // bytes
#else
            const std::uint64_t unit = 1024; // kilobytes
#endif
            m.resident = SaturatedProduct(static_cast<std::uint64_t>(usage.ru_maxrss), unit);
        }
        // Unknown mapped and data sizes: the resident size is all that can be added.
        m.addressUsed = m.resident;
        m.dataUsed = m.resident;
    }
#endif
    return m;
}

// The caps of ProcessMemory, in the order FreeToProcess reports them.
enum MemoryCap { kCapNone = -1, kCapPhysical = 0, kCapAddressSpace = 1, kCapData = 2 };

// Bytes the process can still take: the least, over the caps that are known,
// of the cap less what it already holds of that cap; 0 when no cap is known
// (and 1 when a known cap is already used up, so that nothing is admitted).
// *binding, when given, receives the cap that gives the least.
inline std::uint64_t FreeToProcess(const ProcessMemory& m, MemoryCap* binding = nullptr)
{
    std::uint64_t best = 0;
    MemoryCap which = kCapNone;
    const std::uint64_t caps[3][2] = {
        {m.physical, m.resident}, {m.addressLimit, m.addressUsed}, {m.dataLimit, m.dataUsed}};
    for (int i = 0; i < 3; ++i) {
        if (caps[i][0] == 0) continue;
        const std::uint64_t left = caps[i][0] > caps[i][1] ? caps[i][0] - caps[i][1] : 1;
        if (which == kCapNone || left < best) {
            best = left;
            which = static_cast<MemoryCap>(i);
        }
    }
    if (binding != nullptr) *binding = which;
    return which == kCapNone ? 0 : best;
}

// A cap, for people, with what the process holds of it taken off.
inline const char* MemoryCapName(MemoryCap cap)
{
    switch (cap) {
        case kCapAddressSpace:
            return "its address-space limit (ulimit -v) less what it maps";
        case kCapData:
            return "its data-size limit (ulimit -d) less what it uses";
        default:
            return "the machine's physical memory less what it holds";
    }
}

// The stack a new std::thread gets (its whole size is mapped when it starts).
inline std::uint64_t ThreadStackBytes()
{
    std::uint64_t bytes = 8u << 20; // where it cannot be read: as large as any default
#if !defined(_WIN32)
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        std::size_t size = 0;
        if (pthread_attr_getstacksize(&attr, &size) == 0 && size > 0) bytes = size;
        pthread_attr_destroy(&attr);
    }
#endif
    return bytes;
}

// The allocator arenas of this process that a new thread can take over
// without reserving one of its own: on glibc, the arenas malloc_info lists
// less one for every live thread (the main one included, each holds at most
// one); threads that ended leave theirs for the next. 0 elsewhere.
inline std::uint64_t ReusableArenas()
{
    std::uint64_t reusable = 0;
#if defined(__GLIBC__) && defined(__linux__)
    long threads = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "Threads: %ld", &threads) == 1) break;
        std::fclose(f);
    }
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) return 0;
    const bool written = malloc_info(0, out) == 0;
    std::fclose(out);
    std::uint64_t arenas = 0;
    if (written && text != nullptr)
        for (const char* at = std::strstr(text, "<heap nr="); at != nullptr;
             at = std::strstr(at + 1, "<heap nr="))
            ++arenas;
    std::free(text);
    if (threads > 0 && arenas > static_cast<std::uint64_t>(threads))
        reusable = arenas - static_cast<std::uint64_t>(threads);
#endif
    return reusable;
}

// What the live threads of a call add beyond the arrays they work on: every
// thread's stack (and a guard page), and for every thread beyond the arenas
// it can take over the allocator's arena (glibc reserves 64 MB of address
// space for each and keeps up to about that much of it after frees; taken on
// every platform so that no allocator is undercounted).
struct ThreadMemory {
    std::uint64_t stack = 0, arena = 64u << 20, reusableArenas = 0;
    std::uint64_t Bytes(std::uint64_t alive) const
    {
        const std::uint64_t fresh = alive > reusableArenas ? alive - reusableArenas : 0;
        return SaturatedSum(SaturatedProduct(alive, stack), SaturatedProduct(fresh, arena));
    }
};

inline ThreadMemory ReadThreadMemory()
{
    ThreadMemory t;
    t.stack = ThreadStackBytes() + (64u << 10);
    t.reusableArenas = ReusableArenas();
    return t;
}

#endif
