// What one core keeps of its rate when other cores work at the same time, for
// compute and for memory at several working-set sizes per thread: the ceiling
// that the hardware (and the hypervisor) put on the thread efficiency of work
// of each kind. Per size and thread count it prints, for one thread alone
// (best of three) and for that many threads at once (median and lowest
// thread), the bandwidth of a streaming update y = y * a + x over the thread's
// own arrays and the time of one load of a dependent chase through a random
// cycle of the same size, and the ratio; first the core rates of
// MeasureCoreRates at each thread count. Times are each thread's own CPU time,
// so that another process taking a core for a while does not count.
//
// With --pairs=1 it then pins two threads to every pair of cores in turn and
// prints the pairs whose multiply-add rate falls well below that of the two
// cores run one at a time: cores that share a physical core's pipelines (SMT
// siblings under the hypervisor) show up as pairs near 0.5-0.6.
//
// --percore=1 first measures every core alone, pinned, twice.
//
// Usage: bench_cores [--threads=2,4,8,15] [--kib=64,256,1024,2048,4096,32768] [--percore=1]
//                    [--pairs=1]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "engine/parallel.h"

namespace {

// Bytes per second of y = y * a + x over two arrays of bytes / 2 each, run for
// about `seconds`. Both in one allocation, y 256 bytes past the end of x, so
// that their distance is the same in every run (no chance 4 KiB aliasing).
double StreamRate(std::size_t bytes, double seconds)
{
    const std::size_t n = std::max<std::size_t>(bytes / 16, 1);
    std::vector<double> both(2 * n + 32, 1.0);
    double* x = both.data();
    double* y = x + n + 32;
    for (std::size_t i = 0; i < n; ++i) y[i] = 0.5;
    const double a = 0.999999;
    std::size_t passes = 0;
    const double t = ThreadCpuSeconds();
    double elapsed = 0.0;
    do {
        for (int rep = 0; rep < 8; ++rep, ++passes)
            for (std::size_t i = 0; i < n; ++i) y[i] = y[i] * a + x[i];
        elapsed = ThreadCpuSeconds() - t;
    } while (elapsed < seconds);
    if (y[n / 2] == 42.0) std::printf(" ");
    // Each pass reads x and y and writes y.
    return 3.0 * 8.0 * static_cast<double>(n) * static_cast<double>(passes) / elapsed;
}

// Seconds per load of a chase through one random cycle over `bytes` of
// indices, run for about `seconds`.
double ChaseLatency(std::size_t bytes, double seconds)
{
    const std::size_t n = std::max<std::size_t>(bytes / sizeof(std::size_t), 2);
    std::vector<std::size_t> order(n), next(n);
    std::iota(order.begin(), order.end(), 0);
    std::uint64_t state = 88172645463325252ull;
    for (std::size_t i = n - 1; i > 0; --i) { // Fisher-Yates with xorshift64
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::swap(order[i], order[state % (i + 1)]);
    }
    for (std::size_t i = 0; i < n; ++i) next[order[i]] = order[(i + 1) % n];
    std::size_t at = order[0], loads = 0;
    const double t = ThreadCpuSeconds();
    double elapsed = 0.0;
    do {
        for (int rep = 0; rep < 1 << 16; ++rep) at = next[at];
        loads += 1 << 16;
        elapsed = ThreadCpuSeconds() - t;
    } while (elapsed < seconds);
    if (at == n) std::printf(" ");
    return elapsed / static_cast<double>(loads);
}

// Multiply-add rate of the calling thread pinned to `core` (thread CPU time).
double PinnedFlops(int core)
{
    if (!PinTo(core)) return 0.0;
    return MeasureCoreRates(true).flops;
}

// Each core alone, pinned: the streaming rate over `bytes` and the multiply-add
// rate, twice each, so that cores slower than the others on their own show.
void PrintPerCore(int cores, std::size_t bytes)
{
    std::printf(
        "each core alone, pinned (two runs each): stream GB/s over %zu KiB, "
        "multiplies+adds 1e9/s\n",
        bytes / 1024);
    for (int c = 0; c < cores; ++c) {
        double s[2], f[2];
        for (int run = 0; run < 2; ++run) {
            s[run] = Together(1, [&] { return PinTo(c) ? StreamRate(bytes, 0.3) : 0.0; })[0];
            f[run] = Together(1, [&] { return PinnedFlops(c); })[0];
        }
        std::printf("  core %2d: stream %6.2f %6.2f  multiply-add %6.2f %6.2f\n", c, 1e-9 * s[0],
                    1e-9 * s[1], 1e-9 * f[0], 1e-9 * f[1]);
    }
}

// For every pair of cores, the rate of both run at once against each run
// alone; prints the pairs below `threshold` and the distribution.
void PrintPairs(int cores, double threshold)
{
    std::vector<double> alone(static_cast<std::size_t>(cores));
    for (int c = 0; c < cores; ++c) {
        double best = 0.0;
        for (int run = 0; run < 2; ++run)
            best = std::max(best, Together(1, [&] { return PinnedFlops(c); })[0]);
        alone[static_cast<std::size_t>(c)] = best;
    }
    std::vector<double> ratios;
    std::printf("core pairs whose multiply-add rate run together is below %.2f of alone:",
                threshold);
    int shown = 0;
    for (int a = 0; a < cores; ++a)
        for (int b = a + 1; b < cores; ++b) {
            std::atomic<int> ready(0);
            double ra = 0.0, rb = 0.0;
            auto body = [&](int core, double* out) {
                PinTo(core);
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                *out = MeasureCoreRates(true).flops;
            };
            std::thread ta(body, a, &ra), tb(body, b, &rb);
            ta.join();
            tb.join();
            const double ratio = std::min(ra / alone[static_cast<std::size_t>(a)],
                                          rb / alone[static_cast<std::size_t>(b)]);
            ratios.push_back(ratio);
            if (ratio < threshold) {
                std::printf(" %d+%d %.2f", a, b, ratio);
                ++shown;
            }
        }
    const Spread s = SpreadOf(ratios);
    std::printf("%s\nall %zu pairs: lowest %.3f, median %.3f, highest %.3f (load average %.1f)\n",
                shown == 0 ? " none" : "", ratios.size(), s.best, s.median, s.worst, LoadAverage());
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<int> counts =
        ListArgument(argc, argv, "threads", {2, 4, 8, HardwareThreads()});
    const std::vector<int> sizes =
        ListArgument(argc, argv, "kib", {64, 256, 1024, 2048, 4096, 32768});
    const double seconds = 0.3;
    std::printf(
        "one thread alone (best of 3) against several at once (median, lowest "
        "thread), in each thread's CPU time; load average %.1f\n",
        LoadAverage());
    for (int threads : counts) PrintAllCoresRatio(threads);
    std::printf("%10s %7s %12s %12s %12s %8s %8s %10s %10s %10s %8s %8s\n", "KiB/thread", "threads",
                "stream GB/s", "together", "lowest", "ratio", "lowest", "chase ns", "together",
                "worst", "ratio", "worst");
    for (int kib : sizes) {
        const std::size_t bytes = static_cast<std::size_t>(kib) * 1024;
        // Alone on a thread of its own too, as the threads that run together.
        double streamAlone = 0.0, chaseAlone = 1e9;
        for (int run = 0; run < 3; ++run) {
            streamAlone =
                std::max(streamAlone, Together(1, [&] { return StreamRate(bytes, seconds); })[0]);
            chaseAlone =
                std::min(chaseAlone, Together(1, [&] { return ChaseLatency(bytes, seconds); })[0]);
        }
        for (int threads : counts) {
            const Spread stream =
                SpreadOf(Together(threads, [&] { return StreamRate(bytes, seconds); }));
            const Spread chase =
                SpreadOf(Together(threads, [&] { return ChaseLatency(bytes, seconds); }));
            std::printf(
                "%10d %7d %12.2f %12.2f %12.2f %8.3f %8.3f %10.2f %10.2f %10.2f %8.3f "
                "%8.3f\n",
                kib, threads, 1e-9 * streamAlone, 1e-9 * stream.median, 1e-9 * stream.best,
                stream.median / streamAlone, stream.best / streamAlone, 1e9 * chaseAlone,
                1e9 * chase.median, 1e9 * chase.worst, chaseAlone / chase.median,
                chaseAlone / chase.worst);
        }
    }
    std::printf("load average %.1f\n", LoadAverage());
    if (ListArgument(argc, argv, "percore", {0})[0] != 0)
        PrintPerCore(HardwareThreads(), 256 * 1024);
    if (ListArgument(argc, argv, "pairs", {0})[0] != 0) PrintPairs(HardwareThreads(), 0.8);
    return 0;
}
