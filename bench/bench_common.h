// Shared pieces of the benchmarks: wall-clock timing, peak resident memory,
// command-line lists, running one configuration in its own process (so that
// its peak memory is its own) and the measured floating-point rates of one
// core, against which each stage's operation count gives its limit.
#ifndef BENCH_BENCH_COMMON_H
#define BENCH_BENCH_COMMON_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point since)
{
    return std::chrono::duration<double>(BenchClock::now() - since).count();
}

// Peak resident memory of this process so far (ru_maxrss is in KiB on Linux).
inline double PeakMiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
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
    double flops = 0.0;      // multiplies + adds per second
    double divisions = 0.0;  // divisions per second
    double chainAdds = 0.0;  // dependent adds per second
};

// Scalar on purpose: the reductions it stands for cannot be vectorised
// without reordering their sums.
__attribute__((optimize("no-tree-vectorize"))) inline CoreRates MeasureCoreRates()
{
    CoreRates rates;
    const long rounds = 50000000;
    volatile double seed = 1.0000001;
    const double m = seed, c = 1e-9 * seed;
    double a0 = seed, a1 = seed + 1, a2 = seed + 2, a3 = seed + 3, a4 = seed + 4, a5 = seed + 5;
    double a6 = seed + 6, a7 = seed + 7, a8 = seed + 8, a9 = seed + 9, a10 = seed + 10;
    double a11 = seed + 11;
    BenchClock::time_point t = BenchClock::now();
    for (long r = 0; r < rounds; ++r) {
        a0 = a0 * m + c; a1 = a1 * m + c; a2 = a2 * m + c; a3 = a3 * m + c;
        a4 = a4 * m + c; a5 = a5 * m + c; a6 = a6 * m + c; a7 = a7 * m + c;
        a8 = a8 * m + c; a9 = a9 * m + c; a10 = a10 * m + c; a11 = a11 * m + c;
    }
    rates.flops = 24.0 * static_cast<double>(rounds) / SecondsSince(t);

    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0;
    const long divRounds = rounds / 5;
    t = BenchClock::now();
    for (long r = 0; r < divRounds; ++r) {
        b0 = c / (a0 + b0); b1 = c / (a1 + b1); b2 = c / (a2 + b2); b3 = c / (a3 + b3);
        b4 = c / (a4 + b4); b5 = c / (a5 + b5); b6 = c / (a6 + b6); b7 = c / (a7 + b7);
    }
    rates.divisions = 8.0 * static_cast<double>(divRounds) / SecondsSince(t);

    double chain = 0.0;
    t = BenchClock::now();
    for (long r = 0; r < rounds; ++r) chain = chain + c;
    rates.chainAdds = static_cast<double>(rounds) / SecondsSince(t);

    const double sink = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + b0 + b1 +
                        b2 + b3 + b4 + b5 + b6 + b7 + chain;
    if (sink == 42.0) std::printf(" ");
    return rates;
}

#endif
