// ThreadTeam: workers started once and woken for every phase.
#include "toolkit/toolkit.h"

namespace {
// Polls before sleeping: most waits between the phases are shorter than a
// sleep and its wake-up.
const int kSpins = 4000;

void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

ThreadTeam::ThreadTeam(int want)
{
    // A want below 2 leaves size_ at 1, so RunErased calls fn(ctx, 0) on the caller and touches no
    // worker state.
    if (want < 2) return;
    try {
        workers_.reserve(static_cast<std::size_t>(want - 1));
        for (int t = 1; t < want; ++t) workers_.emplace_back(&ThreadTeam::Work, this, t);
    } catch (...) { // a thread or memory limit: fewer members
    }
    // Starting stops at the first failure, so member numbers stay contiguous: want 4 with the
    // third start failing leaves workers 1 and 2 and size_ 3.
    size_ = 1 + static_cast<int>(workers_.size());
}

ThreadTeam::~ThreadTeam()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_.store(true, std::memory_order_relaxed);
        // Incremented after quit_ is set, so a worker that sees the new generation also sees
        // quit_. Holding mutex_ keeps the change from falling between a worker's predicate check
        // and its sleep, where the notify would be lost.
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void ThreadTeam::RunErased(void (*fn)(void*, int), void* ctx, int used)
{
    // Plain fields: the release increment below publishes them, and the previous call waited until
    // no worker could still read them.
    fn_ = fn;
    ctx_ = ctx;
    used_ = used < 1 || used > size_ ? size_ : used;
    if (size_ > 1) {
        // Counts idle workers too: with size_ 4 and used 2, worker 1 runs fn while 2 and 3 only
        // decrement. None can then miss a generation.
        remaining_.store(size_ - 1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
    }
    try {
        // A throw here must still wait for the workers, which may be using ctx.
        fn(ctx, 0);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
    if (size_ > 1) {
        for (int s = 0; s < kSpins && remaining_.load(std::memory_order_acquire) > 0; ++s) Relax();
        if (remaining_.load(std::memory_order_acquire) > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return remaining_.load(std::memory_order_acquire) == 0; });
        }
    }
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties failure_, so the next run starts without an old exception.
        failure.swap(failure_);
    }
    if (failure) std::rethrow_exception(failure);
}

void ThreadTeam::Work(int t)
{
    // Matches the initial generation_, so a worker that starts late still takes up the first
    // phase.
    unsigned seen = 0;
    for (;;) {
        unsigned g = generation_.load(std::memory_order_acquire);
        for (int s = 0; s < kSpins && g == seen; ++s) {
            Relax();
            g = generation_.load(std::memory_order_acquire);
        }
        if (g == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
            g = generation_.load(std::memory_order_acquire);
        }
        seen = g;
        if (quit_.load(std::memory_order_relaxed)) return;
        if (t < used_) {
            try {
                fn_(ctx_, t);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
        // Comes after fn and any stored failure, so a caller that reads 0 sees both.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}
