// Runs independent units of work on worker threads with results that do not
// depend on the thread count: a unit writes only its own output slots, and any
// choice among units is made by the caller after the run, in unit order.
//
// Each worker owns one workspace (scratch taken by the caller before the run).
// Units are handed out in increasing order from a shared counter; which worker
// runs a unit changes nothing but timing. An exception in a unit stops the
// other workers at their next unit and is rethrown on the calling thread after
// every worker has joined. While workers run, the calling thread polls the
// optional interrupt query about every 50 ms; once it answers true the workers
// stop at their next unit and RunUnits throws Interrupted. Workers the system
// refuses to start (a thread or memory limit) are done without: those that
// started take every unit; only when none starts is the refusal thrown. No
// worker outlives the call, and no worker calls the host.
#ifndef ENGINE_PARALLEL_H
#define ENGINE_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Thrown by RunUnits when the interrupt query asked the run to stop.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// How a call may spread its work: the worker count and the host's interrupt
// query (empty: never interrupted). Copied freely; holds no state of a run.
struct Parallel {
    int threads = 1;
    std::function<bool()> interrupted;
    // Units that each take n-sized scratch (a Gauss-Newton fit of one start,
    // candidate or replicate) run at most this many at once, 0: no limit
    // beyond threads; the threads left over work inside those units. Set from
    // the memory budget with SplineFitWorkBytes (engine/spline_fit.h).
    int fitsAtOnce = 0;
};

// Workers for `count` units of n-sized scratch: WorkerCount, at most fitsAtOnce.
inline int FitWorkerCount(const Parallel& par, std::size_t count);

// Threads inside each of `workers` units running at once: the threads the
// workers leave (at least 1 each).
inline int ThreadsInside(const Parallel& par, int workers)
{
    const int t = par.threads < 1 ? 1 : par.threads;
    const int w = workers < 1 ? 1 : workers;
    return t / w < 1 ? 1 : t / w;
}

// Throws Interrupted when the interrupt query of `par` answers true: for the
// breaks between the stages of a driver, on the thread that runs the driver.
inline void StopIfInterrupted(const Parallel& par)
{
    if (par.interrupted && par.interrupted()) throw Interrupted();
}

// Hardware threads of this machine, at least 1.
inline int HardwareThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, 1024u));
}

// Workers that a run of `count` units uses: between 1 and count.
inline int WorkerCount(const Parallel& par, std::size_t count)
{
    std::size_t t = par.threads < 1 ? 1 : static_cast<std::size_t>(par.threads);
    if (t > count) t = count;
    return t < 1 ? 1 : static_cast<int>(t);
}

inline int FitWorkerCount(const Parallel& par, std::size_t count)
{
    const int w = WorkerCount(par, count);
    return par.fitsAtOnce > 0 && par.fitsAtOnce < w ? par.fitsAtOnce : w;
}

// Calls unit(u, worker) for every u in [0, count), worker in [0, workers) the
// index of the workspace to use, with workers = WorkerCount(par, count).
// With one worker and no interrupt query the units run in order on the
// calling thread.
template <class Unit>
void RunUnits(std::size_t count, const Parallel& par, Unit unit)
{
    if (count == 0) return;
    const int workers = WorkerCount(par, count);
    if (workers == 1 && !par.interrupted) {
        for (std::size_t u = 0; u < count; ++u) unit(u, 0);
        return;
    }

    std::atomic<std::size_t> next(0);
    std::atomic<bool> stop(false);
    std::mutex mutex;
    std::condition_variable finished;
    int running = workers;
    std::exception_ptr failure;

    auto work = [&](int worker) {
        try {
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) break;
                const std::size_t u = next.fetch_add(1, std::memory_order_relaxed);
                if (u >= count) break;
                unit(u, worker);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop.store(true);
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) finished.notify_all();
    };

    std::vector<std::thread> pool;
    bool interrupted = false;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) {
        try {
            pool.emplace_back(work, w);
        } catch (...) {
            // The system refused another thread (its thread or memory limit):
            // the workers that started take every unit (the units are shared
            // out by the counter, so the bits are the same); with none, the
            // failure is reported.
            {
                std::unique_lock<std::mutex> lock(mutex);
                running -= workers - static_cast<int>(pool.size());
            }
            if (pool.empty()) throw;
            break;
        }
    }

    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(50));
            if (running > 0 && !interrupted && par.interrupted) {
                lock.unlock();
                interrupted = par.interrupted();
                if (interrupted) stop.store(true);
                lock.lock();
            }
        }
    }
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (interrupted) throw Interrupted();
}

// Splits [0, total) into about `pieces` contiguous ranges of at least `least`
// items each; range r is [Start(r), Start(r + 1)).
struct Ranges {
    std::size_t total = 0, count = 0;
    Ranges(std::size_t total_, std::size_t pieces, std::size_t least) : total(total_)
    {
        if (least < 1) least = 1;
        std::size_t most = total / least;
        count = std::max<std::size_t>(1, std::min(pieces, most));
        if (total == 0) count = 0;
    }
    std::size_t Start(std::size_t r) const
    {
        return total / count * r + std::min(r, total % count);
    }
};

#endif
