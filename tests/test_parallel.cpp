// The unit runner: every unit runs exactly once on one worker whose workspace
// index is valid, results do not depend on the worker count, a failure in any
// unit reaches the caller after every worker stopped, and an interrupt query
// that answers true ends the run early with Interrupted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/parallel.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <cstdio>
#endif

namespace {

// Drives RunUnits with small lambdas that record what ran in atomics or in slots of their own, and
// checks those records once the call has returned or thrown. WithThreads sets only the thread
// count, and tests that need an interrupt query add it to the result. WorkerCount gives the number
// of workers for a run, which is how a caller sizes per-worker scratch before starting it. The
// last test needs no threads: it checks how Ranges cuts a number of items into consecutive pieces.
Parallel WithThreads(int threads)
{
    Parallel par;
    par.threads = threads;
    return par;
}

// A floating-point unit whose bits depend on the order of its own sum only.
double UnitValue(std::size_t u, std::vector<double>& scratch)
{
    double s = 0.0;
    for (std::size_t i = 0; i < scratch.size(); ++i) {
        // Each element is written before it is read, so what an earlier unit left in this worker's
        // scratch cannot affect the sum.
        scratch[i] = std::sin(static_cast<double>(u * 131 + i));
        s += scratch[i] / (1.0 + static_cast<double>(i));
    }
    return s;
}

TEST(RunUnits, SameBitsAndEveryUnitOnceForAnyThreadCount)
{
    const std::size_t count = 257;
    std::vector<double> reference(count);
    // The single-thread run must come first, since it sets the reference for the others; 1000
    // threads exceed the 257 units and exercise the cap on workers.
    for (int threads : {1, 2, 3, 8, 64, 1000}) {
        const Parallel par = WithThreads(threads);
        const int workers = WorkerCount(par, count);
        std::vector<std::vector<double>> scratch(workers, std::vector<double>(50));
        std::vector<double> out(count, -1.0);
        std::vector<std::atomic<int>> runs(count);
        std::atomic<bool> badWorker(false);
        RunUnits(count, par, [&](std::size_t u, int w) {
            if (w < 0 || w >= workers) badWorker = true;
            runs[u].fetch_add(1);
            // Units write to different slots of out and workers use different scratch, so no lock
            // is needed.
            out[u] = UnitValue(u, scratch[w]);
        });
        EXPECT_FALSE(badWorker) << threads;
        for (std::size_t u = 0; u < count; ++u) EXPECT_EQ(runs[u].load(), 1) << u;
        if (threads == 1)
            reference = out;
        else
            EXPECT_EQ(0, std::memcmp(reference.data(), out.data(), count * sizeof(double)))
                << threads << " threads";
    }
}

TEST(RunUnits, WorkerCountStaysWithinUnitsAndAtLeastOne)
{
    const struct {
        int threads;
        std::size_t count;
        int workers;
    } cases[] = {{0, 5, 1}, {-3, 5, 1}, {4, 0, 1}, {4, 2, 2}, {4, 9, 4}, {1, 9, 1}};
    // The result is the thread count capped by the units, then raised to at least 1: 4 threads
    // with 2 units give 2, and with 0 units still give 1.
    for (const auto& c : cases) EXPECT_EQ(WorkerCount(WithThreads(c.threads), c.count), c.workers);
}

TEST(RunUnits, ZeroUnitsCallNothing)
{
    bool called = false;
    RunUnits(0, WithThreads(4), [&](std::size_t, int) { called = true; });
    EXPECT_FALSE(called);
}

TEST(RunUnits, FailureInAUnitIsRethrownAfterTheJoin)
{
    // Units after the failing one wait until it has thrown, then take a
    // millisecond each: without the stop every one of them would run.
    const int count = 4000;
    for (int threads : {1, 4}) {
        std::atomic<int> started(0);
        std::atomic<bool> thrown(false);
        EXPECT_THROW(RunUnits(count, WithThreads(threads),
                              [&](std::size_t u, int) {
                                  started.fetch_add(1);
                                  if (u == 3) {
                                      // The flag must be set before the throw, or later units
                                      // already waiting on it would spin forever and the join
                                      // would never finish.
                                      thrown = true;
                                      throw std::runtime_error("unit 3");
                                  }
                                  if (u > 3) {
                                      while (!thrown) std::this_thread::yield();
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  }
                              }),
                     std::runtime_error);
        // The others stop at their next unit.
        EXPECT_LT(started.load(), count / 2) << threads;
    }
}

TEST(RunUnits, InterruptStopsTheRunAndThrows)
{
    for (int threads : {1, 3}) {
        Parallel par = WithThreads(threads);
        std::atomic<int> polls(0);
        // fetch_add returns the old count, so the first poll answers false and the second true;
        // the run has to poll repeatedly to be stopped.
        par.interrupted = [&] { return polls.fetch_add(1) >= 1; };
        std::atomic<int> done(0);
        EXPECT_THROW(RunUnits(1000000, par,
                              [&](std::size_t, int) {
                                  // The volatile sum keeps the loop from being optimised away, so
                                  // a million units take long enough for a second poll to come
                                  // first.
                                  volatile double s = 0.0;
                                  for (int i = 0; i < 20000; ++i) s = s + std::sqrt(double(i));
                                  done.fetch_add(1);
                              }),
                     Interrupted);
        EXPECT_LT(done.load(), 1000000);
        EXPECT_GE(polls.load(), 2);
    }
}

TEST(RunUnits, UninterruptedQueryLetsEveryUnitRun)
{
    Parallel par = WithThreads(2);
    par.interrupted = [] { return false; };
    std::atomic<int> done(0);
    RunUnits(100, par, [&](std::size_t, int) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), 100);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Bytes mapped by this process now.
std::size_t MappedBytes()
{
    unsigned long long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(pages) * 4096;
}

TEST(RunUnits, WorkersTheSystemRefusesAreDoneWithout)
{
    // An address-space limit with room for a few threads (stack and arena,
    // about 72 MB each) but not for 64: the run completes on those that start,
    // every unit once, with the bits of one thread.
    const std::size_t count = 300;
    std::vector<double> reference(count), values(count);
    std::vector<std::vector<double>> scratch(64, std::vector<double>(50));
    RunUnits(count, WithThreads(1),
             [&](std::size_t u, int) { reference[u] = UnitValue(u, scratch[0]); });
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = MappedBytes() + (200u << 20);
    if (saved.rlim_cur != RLIM_INFINITY && tight.rlim_cur > saved.rlim_cur) GTEST_SKIP();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    std::vector<std::atomic<int>> runs(count);
    bool failed = false;
    try {
        Parallel par = WithThreads(64);
        par.interrupted = [] { return false; };
        RunUnits(count, par, [&](std::size_t u, int w) {
            values[u] = UnitValue(u, scratch[static_cast<std::size_t>(w)]);
            runs[u].fetch_add(1);
        });
    } catch (...) {
        failed = true;
    }
    setrlimit(RLIMIT_AS, &saved);
    ASSERT_FALSE(failed);
    for (std::size_t u = 0; u < count; ++u) {
        EXPECT_EQ(runs[u].load(), 1) << u;
        EXPECT_EQ(std::memcmp(&values[u], &reference[u], sizeof(double)), 0) << u;
    }
}
#endif

TEST(Ranges, CoverEveryItemOnceInOrder)
{
    for (std::size_t total : {0, 1, 7, 100, 1001})
        for (std::size_t pieces : {1, 3, 16})
            for (std::size_t least : {0, 1, 50}) {
                const Ranges r(total, pieces, least);
                if (total == 0) {
                    EXPECT_EQ(r.count, 0u);
                    continue;
                }
                EXPECT_GE(r.count, 1u);
                EXPECT_LE(r.count, pieces);
                EXPECT_EQ(r.Start(0), 0u);
                EXPECT_EQ(r.Start(r.count), total);
                for (std::size_t k = 0; k < r.count; ++k) {
                    // Strictly rising starts from 0 to total mean no range is empty and no item is
                    // skipped or repeated; one item with 16 pieces must therefore give one range.
                    EXPECT_LT(r.Start(k), r.Start(k + 1));
                    // A single range may be shorter than least: 7 items with least 50 leave one
                    // range of 7, while 100 items allow at most two of 50.
                    if (least > 0 && r.count > 1) {
                        EXPECT_GE(r.Start(k + 1) - r.Start(k), least);
                    }
                }
            }
}

} // namespace
