/* Allocation failures on demand, for the allocation sweep of the plug-ins:
 * preloaded into octave-cli (LD_PRELOAD), it counts the malloc, calloc and
 * realloc calls made while it is armed, and makes the call numbered `at`
 * (1-based) fail, or with `persistent` every call from that one on, by
 * returning NULL with errno ENOMEM as an exhausted heap does (operator new then throws
 * std::bad_alloc). Disarmed, every call goes straight to the C library.
 * Armed and disarmed by alloc_fault_call.cpp around one plug-in call. */
#include <errno.h>
#include <stddef.h>
#include <stdatomic.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);

static atomic_int armed;
static atomic_long counted;
static long failAt;
static int failPersistent;
static atomic_long failures;

void alloc_fault_arm(long at, int persistent)
{
    atomic_store(&counted, 0);
    atomic_store(&failures, 0);
    failAt = at;
    failPersistent = persistent;
    atomic_store(&armed, 1);
}

/* Disarms; returns the allocations counted while armed (failed ones included). */
long alloc_fault_disarm(long* failed)
{
    atomic_store(&armed, 0);
    if (failed) *failed = atomic_load(&failures);
    return atomic_load(&counted);
}

static int Fails(void)
{
    if (!atomic_load_explicit(&armed, memory_order_relaxed)) return 0;
    const long k = atomic_fetch_add(&counted, 1) + 1;
    const int fail = failAt > 0 && (k == failAt || (failPersistent && k > failAt));
    if (fail) {
        atomic_fetch_add(&failures, 1);
        errno = ENOMEM;
    }
    return fail;
}

void* malloc(size_t size) { return Fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return Fails() ? NULL : __libc_calloc(count, size); }
void* realloc(void* p, size_t size) { return Fails() ? NULL : __libc_realloc(p, size); }
