// Shared pieces of the benchmarks: wall-clock timing, peak resident memory,
// command-line lists, running one configuration in its own process (so that
// its peak memory is its own) and the measured floating-point rates of one
// core, against which each stage's operation count gives its limit.
#ifndef BENCH_BENCH_COMMON_H
#define BENCH_BENCH_COMMON_H

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point since)
{
    return std::chrono::duration<double>(BenchClock::now() - since).count();
}

// CPU time of the calling thread.
inline double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Peak resident memory of this process so far (ru_maxrss is in KiB on Linux).
// Pins the calling thread to one core (threads it starts inherit the mask);
// false when the system refuses.
inline bool PinTo(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// Lets the calling thread run on the first `cores` cores again.
inline void UnpinFrom(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

inline double PeakMiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the process and the machine spent so far: CPU time of every thread of
// this process (user and system), the system part alone, its minor page faults, and the time the hypervisor took from
// all of the machine's cores (steal, from /proc/stat; -1 when unknown).
struct Usage {
    double cpuSeconds = 0.0, systemSeconds = 0.0, minorFaults = 0.0, stealSeconds = -1.0;
};

inline Usage UsageNow()
{
    Usage now;
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    now.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    now.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
    now.minorFaults = static_cast<double>(usage.ru_minflt);
    if (std::FILE* f = std::fopen("/proc/stat", "r")) {
        double field[8];
        if (std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf", &field[0], &field[1], &field[2],
                        &field[3], &field[4], &field[5], &field[6], &field[7]) == 8)
            now.stealSeconds = field[7] / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::fclose(f);
    }
    return now;
}

inline Usage UsageSince(const Usage& before)
{
    const Usage now = UsageNow();
    Usage spent;
    spent.cpuSeconds = now.cpuSeconds - before.cpuSeconds;
    spent.systemSeconds = now.systemSeconds - before.systemSeconds;
    spent.minorFaults = now.minorFaults - before.minorFaults;
    spent.stealSeconds = now.stealSeconds < 0.0 || before.stealSeconds < 0.0
                             ? -1.0
                             : now.stealSeconds - before.stealSeconds;
    return spent;
}

// Best, median and worst of a non-empty list of times.
struct Spread {
    double best = 0.0, median = 0.0, worst = 0.0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size(), half = n / 2;
    Spread s;
    s.best = values.front();
    s.worst = values.back();
    s.median = n % 2 == 1 ? values[half] : 0.5 * (values[half - 1] + values[half]);
    return s;
}

// Value of "--name=a,b,c" among the arguments as numbers, or `fallback`.
inline std::vector<int> ListArgument(int argc, char** argv, const char* name,
                                     std::vector<int> fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
        std::vector<int> values;
        const char* s = argv[i] + prefix.size();
        while (*s != '\0') {
            char* end = nullptr;
            const long v = std::strtol(s, &end, 10);
            if (end == s) break;
            values.push_back(static_cast<int>(v));
            s = *end == ',' ? end + 1 : end;
        }
        return values;
    }
    return fallback;
}

// The 1-minute load average of the machine (other processes compete for the
// cores the thread sweeps use), or -1 when unknown.
inline double LoadAverage()
{
    double load = -1.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
        std::fclose(f);
    }
    return load;
}

// Runs `body` in a child process and waits; false when the child failed.
inline bool InChildProcess(const std::function<void()>& body)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && status == 0;
}

// Rates of one core on scalar doubles, as the -O2 -ffp-contract=off code uses
// them: multiplies and adds from 12 independent chains (no fused multiply-add),
// divisions from 8 independent chains, and adds in one dependent chain (one
// sum taken in increasing index order).
struct CoreRates {
    double flops = 0.0;     // multiplies + adds per second
    double divisions = 0.0; // divisions per second
    double chainAdds = 0.0; // dependent adds per second
};

// Scalar on purpose: the reductions it stands for cannot be vectorised
// without reordering their sums. With `threadClock` the phases are timed by
// the calling thread's CPU clock instead of the wall clock, so that time the
// thread waits for a core (another process on it) does not count.
__attribute__((optimize("no-tree-vectorize"))) inline CoreRates MeasureCoreRates(
    bool threadClock = false)
{
    struct Stopwatch {
        bool cpu;
        BenchClock::time_point wall;
        double start;
        void Start()
        {
            if (cpu)
                start = ThreadCpuSeconds();
            else
                wall = BenchClock::now();
        }
        double Seconds() const { return cpu ? ThreadCpuSeconds() - start : SecondsSince(wall); }
    } t{threadClock, BenchClock::now(), 0.0};
    CoreRates rates;
    const long rounds = 50000000;
    volatile double seed = 1.0000001;
    const double m = seed, c = 1e-9 * seed;
    double a0 = seed, a1 = seed + 1, a2 = seed + 2, a3 = seed + 3, a4 = seed + 4, a5 = seed + 5;
    double a6 = seed + 6, a7 = seed + 7, a8 = seed + 8, a9 = seed + 9, a10 = seed + 10;
    double a11 = seed + 11;
    t.Start();
    for (long r = 0; r < rounds; ++r) {
        a0 = a0 * m + c;
        a1 = a1 * m + c;
        a2 = a2 * m + c;
        a3 = a3 * m + c;
        a4 = a4 * m + c;
        a5 = a5 * m + c;
        a6 = a6 * m + c;
        a7 = a7 * m + c;
        a8 = a8 * m + c;
        a9 = a9 * m + c;
        a10 = a10 * m + c;
        a11 = a11 * m + c;
    }
    rates.flops = 24.0 * static_cast<double>(rounds) / t.Seconds();

    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0;
    const long divRounds = rounds / 5;
    t.Start();
    for (long r = 0; r < divRounds; ++r) {
        b0 = c / (a0 + b0);
        b1 = c / (a1 + b1);
        b2 = c / (a2 + b2);
        b3 = c / (a3 + b3);
        b4 = c / (a4 + b4);
        b5 = c / (a5 + b5);
        b6 = c / (a6 + b6);
        b7 = c / (a7 + b7);
    }
    rates.divisions = 8.0 * static_cast<double>(divRounds) / t.Seconds();

    double chain = 0.0;
    t.Start();
    for (long r = 0; r < rounds; ++r) chain = chain + c;
    rates.chainAdds = static_cast<double>(rounds) / t.Seconds();

    const double sink = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + b0 + b1 + b2 +
                        b3 + b4 + b5 + b6 + b7 + chain;
    if (sink == 42.0) std::printf(" ");
    return rates;
}

// f() on `threads` threads started together; one result per thread.
template <class F>
auto Together(int threads, F f) -> std::vector<decltype(f())>
{
    std::vector<decltype(f())> out(static_cast<std::size_t>(threads));
    std::atomic<int> ready(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            out[static_cast<std::size_t>(t)] = f();
        });
    for (std::thread& t : pool) t.join();
    return out;
}

// MeasureCoreRates on `threads` threads at once, started together: the rates
// each core keeps while every other one computes too.
inline std::vector<CoreRates> MeasureCoreRatesTogether(int threads, bool threadClock)
{
    return Together(threads, [threadClock] { return MeasureCoreRates(threadClock); });
}

// Prints, for each of the three rates, the median and the lowest over `threads`
// cores running at once (three rounds, each core's rate in each round) against
// the best of three runs of one core alone: the hardware's ceiling on the
// efficiency of compute-bound work. Timed by each thread's CPU clock (the
// core's own rate while it runs) and by the wall clock (what the machine
// gave, other processes on the cores included).
inline void PrintAllCoresRatio(int threads)
{
    for (bool threadClock : {true, false}) {
        CoreRates alone;
        for (int run = 0; run < 3; ++run) {
            const CoreRates r = MeasureCoreRates(threadClock);
            alone.flops = std::max(alone.flops, r.flops);
            alone.divisions = std::max(alone.divisions, r.divisions);
            alone.chainAdds = std::max(alone.chainAdds, r.chainAdds);
        }
        std::vector<double> flops, divisions, chainAdds;
        for (int round = 0; round < 3; ++round)
            for (const CoreRates& r : MeasureCoreRatesTogether(threads, threadClock)) {
                flops.push_back(r.flops / alone.flops);
                divisions.push_back(r.divisions / alone.divisions);
                chainAdds.push_back(r.chainAdds / alone.chainAdds);
            }
        const Spread f = SpreadOf(flops), d = SpreadOf(divisions), c = SpreadOf(chainAdds);
        std::printf(
            "core rates on %d cores at once against one alone, %s time (median, lowest "
            "of 3 rounds): multiplies+adds %.3f %.3f, divisions %.3f %.3f, dependent "
            "adds %.3f %.3f (load average %.1f)\n",
            threads, threadClock ? "thread CPU" : "wall", f.median, f.best, d.median, d.best,
            c.median, c.best, LoadAverage());
    }
}

// Operations one spline single-index fit (Est_Newton) needs, per observation
// times n, from the fit's own iterations and damped trials. Each Gauss-Newton
// iteration: the QR least squares of the n x NC design (classical
// Gram-Schmidt: 2 NC^2 + 5 NC flops, NC divisions; Q'y 2 NC), the residuals
// (2 NC + 1), per link the derivative from the kept lower basis level, the link
// derivative and the Jacobian columns (5 L + 1 + p), the normal equations
// (pq(pq + 1) + 2 pq) and the residual sum of squares (2). Each damped trial,
// and the design of the first iteration: per link the index (2 p), the basis on
// its m non-zero functions (m(m - 1) terms of 3 flops and a division) and the
// spline block (L); a trial adds D c and its sum of squares (2 NC + 3). The knot
// quantiles (comparisons, no arithmetic) are not counted.
struct FitOperations {
    double flops = 0.0, divisions = 0.0;
    // Time at the core's scalar rates, the slower resource as if the other
    // overlapped fully (a lower bound).
    double Limit(const CoreRates& rates) const
    {
        return std::max(flops / rates.flops, divisions / rates.divisions);
    }
};

inline FitOperations SplineFitOperations(int n, int p, int d, int q, int K, int m, int iterations,
                                         int trials)
{
    const double NC = static_cast<double>(d) * q + (static_cast<double>(K) + m) * q;
    const double L = static_cast<double>(K) + m, pq = static_cast<double>(p) * q;
    const double terms = static_cast<double>(m) * (m - 1);
    const double perIteration = 2.0 * NC * NC + 5.0 * NC + 2.0 * NC + 2.0 * NC + 1.0 +
                                q * (5.0 * L + 1.0 + p) + pq * (pq + 1.0) + 2.0 * pq + 2.0;
    const double perDesign = q * (2.0 * p + 3.0 * terms + L);
    FitOperations ops;
    ops.flops = static_cast<double>(n) * (iterations * perIteration + (trials + 1.0) * perDesign +
                                          trials * (2.0 * NC + 3.0));
    ops.divisions = static_cast<double>(n) * (iterations * NC + (trials + 1.0) * q * terms);
    return ops;
}

#endif
