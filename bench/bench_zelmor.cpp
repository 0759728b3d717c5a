// Benchmark of the zelmor test drivers at p = 2, d = 1, q = 2 (W = [1, w]),
// cubic splines, K = 3, h = 0.15, null type 0 on the last link, two-point wild
// bootstrap. For every n and row order (as drawn, or sorted by the first
// link's index) one process prints:
//   - the observed test (TestNonParam) and the stages of one replicate, each
//     timed on one thread: draws and response, spline refit (Est_Newton, best
//     of five, with its Gauss-Newton iterations and damped trials), index,
//     kernel fit, null fit;
//   - each kernel stage's floating-point limit: the in-window pairs it must
//     visit (|u_j - u_i| < h, counted here) times the cost of one pair (3
//     divisions, 22 multiplies/adds, one step of each of 5 ordered sums) at
//     this core's measured rates, the slowest of the three taken;
//   - the bootstrap over worker threads: wall time per replicate, speed-up
//     and efficiency against one thread, and whether the bits match;
//   - the peak resident memory of the process.
// With --repeat=R every thread count runs R times, interleaved (1, 15, 1, 15,
// ...), each run with its CPU time, minor page faults and the machine's steal
// time, then per count the best, median and worst time per replicate and the
// efficiency from the best and from the medians; the core rates of every core
// at once against one core alone are printed first. --stages=1,15 runs the
// replicate loop rebuilt with a clock around each stage (bench/
// replicate_stages.h) on those thread counts, R times interleaved. --query=1
// passes a never-true interrupt query, as the plug-ins do: the replicates then
// run on worker threads at every count, 1 included. --percore=B1 adds R rounds
// of one-thread runs pinned to each core in turn (B1 replicates each) and one
// run at the largest count, for the efficiency against the cores' own rates.
//
// Usage: bench_zelmor [--n=2000,8000,32000] [--threads=1,2,4,8,15]
//                     [--order=0,1] (0 as drawn, 1 sorted) [--B=b2000,b8000,b32000]
//                     [--repeat=R] [--stages=1,15] [--query=1] [--percore=B1]
// Default B: 4 replicates per thread of the largest count at n <= 2000, one
// per thread at n <= 8000, none beyond (stages only).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "bench/bench_common.h"
#include "bench/replicate_stages.h"
#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

namespace {

const int kP = 2, kD = 1, kQ = 2, kM = 4, kK = 3, kQ1 = 1;
const double kH = 0.15, kNull = 0.0, kScheme = 2.0, kTol = 1e-6;
const int kMaxIter = 50;

// [y | X | Z | W]: y = (0.5 x + sin 3u0) + w (-0.4 x + 2 u1^2) + noise; sorted
// rows are ordered by u0 = 0.8 z1 + 0.6 z2.
std::vector<double> MakeData(int n, bool sorted)
{
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> u(N * 5), rows(N * 6), data(N * 6);
    double state = 2024.0;
    rand(u.data(), static_cast<int>(u.size()), &state);
    std::vector<double> index(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double x = 2.0 * u[i] - 1.0, z1 = u[i + N], z2 = u[i + 2 * N];
        const double w = 0.5 + u[i + 3 * N];
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        rows[i] = (0.5 * x + std::sin(3.0 * u0)) + w * (-0.4 * x + 2.0 * u1 * u1) +
                  0.2 * (u[i + 4 * N] - 0.5);
        rows[i + N] = x;
        rows[i + 2 * N] = z1;
        rows[i + 3 * N] = z2;
        rows[i + 4 * N] = 1.0;
        rows[i + 5 * N] = w;
        index[i] = u0;
    }
    std::vector<std::size_t> order(N);
    std::iota(order.begin(), order.end(), 0);
    if (sorted)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
    for (std::size_t c = 0; c < 6; ++c)
        for (std::size_t i = 0; i < N; ++i) data[i + c * N] = rows[order[i] + c * N];
    return data;
}

// Pairs (i, j) with |u_j - u_i| < h in one column of n index values.
double WindowPairs(const double* u, int n, double h)
{
    std::vector<double> s(u, u + n);
    std::sort(s.begin(), s.end());
    double pairs = 0.0;
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        while (s[i] - s[lo] >= h) ++lo;
        if (hi < i) hi = i;
        while (hi + 1 < s.size() && s[hi + 1] - s[i] < h) ++hi;
        pairs += static_cast<double>(hi - lo + 1);
    }
    return pairs;
}

// The inputs of the bootstrap call at one n and row order; with `query` the
// call gets an interrupt query that never answers true, as the plug-ins always
// pass one, so that every thread count, 1 included, runs on worker threads.
struct Problem {
    int n = 0;
    bool query = false;
    std::vector<double> data, theta0 = {0.7, 0.7, 0.5, 0.8}, hin = {kH, kH}, R = {0.0};
    std::vector<int> cand = {1, 2, 3, 4};
};

// One bootstrap call: wall time per replicate (the call less the observed
// test's one-thread time), CPU time of every thread per replicate (the call
// less what it spends with B = 0 at the same thread count), the call's system
// time and minor page faults per replicate, the machine's steal time during the call, and whether the
// sums equal *reference (set by the first call).
struct BootstrapRun {
    double per = 0.0, cpuPer = 0.0, systemPer = 0.0, faultsPer = 0.0, steal = -1.0;
    bool same = false;
};

BootstrapRun TimeBootstrap(const Problem& pr, int th, int B, double observed,
                           std::vector<double>* reference, const Usage* observedUsage = nullptr)
{
    ZelmorExtras extras;
    extras.par.threads = th;
    if (pr.query) extras.par.interrupted = [] { return false; };
    std::vector<double> boot(2 * static_cast<std::size_t>(B));
    double bres[2];
    const Usage before = UsageNow();
    const BenchClock::time_point t = BenchClock::now();
    BootstrapTest(
        ZelmorResults{bres, boot.data()},
        ZelmorInputs{pr.data.data(), pr.theta0.data(), pr.n, kP, kD, kQ, kM,
                     FitSettings{kK, kTol, kMaxIter, pr.cand.data(),
                                 static_cast<int>(pr.cand.size()), false},
                     BandwidthSettings{pr.hin.data(), pr.R.data(), 0, 0, 0, 0}, false, kNull, kQ1},
        ZelmorBootstrap{B, false, nullptr, kScheme}, extras);
    BootstrapRun run;
    run.per = (SecondsSince(t) - observed) / B;
    const Usage spent = UsageSince(before);
    if (observedUsage != nullptr) {
        run.cpuPer = (spent.cpuSeconds - observedUsage->cpuSeconds) / B;
    }
    run.systemPer = spent.systemSeconds / B;
    run.faultsPer = spent.minorFaults / B;
    run.steal = spent.stealSeconds;
    if (reference->empty()) *reference = boot;
    run.same = std::memcmp(boot.data(), reference->data(), boot.size() * sizeof(double)) == 0;
    return run;
}

// What the call spends beyond the replicates at `th` threads (B = 0).
Usage ObservedUsage(const Problem& pr, int th, double* seconds)
{
    std::vector<double> none;
    const Usage before = UsageNow();
    const BenchClock::time_point t = BenchClock::now();
    ZelmorExtras extras;
    extras.par.threads = th;
    if (pr.query) extras.par.interrupted = [] { return false; };
    double bres[2];
    BootstrapTest(
        ZelmorResults{bres, nullptr},
        ZelmorInputs{pr.data.data(), pr.theta0.data(), pr.n, kP, kD, kQ, kM,
                     FitSettings{kK, kTol, kMaxIter, pr.cand.data(),
                                 static_cast<int>(pr.cand.size()), false},
                     BandwidthSettings{pr.hin.data(), pr.R.data(), 0, 0, 0, 0}, false, kNull, kQ1},
        ZelmorBootstrap{0, false, nullptr, kScheme}, extras);
    *seconds = SecondsSince(t);
    return UsageSince(before);
}

// The bootstrap at every thread count `repeat` times, interleaved (1, 15, 1,
// 15, ...): each run's row, then per thread count the best, median and worst
// time per replicate and the efficiency from the best and from the medians.
void PrintRepeatedBootstrap(const Problem& pr, const std::vector<int>& threads, int B, int repeat,
                            double observed, std::vector<double>* reference)
{
    const std::size_t T = threads.size();
    std::vector<Usage> observedUsage(T);
    std::vector<double> observedSeconds(T);
    std::printf("observed part of the call (B = 0):");
    for (std::size_t t = 0; t < T; ++t) {
        observedUsage[t] = ObservedUsage(pr, threads[t], &observedSeconds[t]);
        std::printf(" %d threads %.4f s (CPU %.4f s)", threads[t], observedSeconds[t],
                    observedUsage[t].cpuSeconds);
    }
    std::printf("; %.4f s (one thread) is taken off every run\n", observed);
    std::printf("%4s %8s %14s %14s %9s %12s %13s %8s %6s %6s\n", "run", "threads", "per replicate",
                "CPU/replicate", "CPU/wall", "system/repl.", "faults/repl.", "steal s", "load",
                "bits");
    std::vector<std::vector<double>> per(T), cpu(T);
    for (int r = 0; r < repeat; ++r)
        for (std::size_t t = 0; t < T; ++t) {
            const BootstrapRun run =
                TimeBootstrap(pr, threads[t], B, observed, reference, &observedUsage[t]);
            per[t].push_back(run.per);
            cpu[t].push_back(run.cpuPer);
            std::printf("%4d %8d %12.5f s %12.5f s %9.3f %10.6f s %13.1f %8.2f %6.1f %6s\n", r + 1,
                        threads[t], run.per, run.cpuPer, run.cpuPer / (run.per * threads[t]),
                        run.systemPer, run.faultsPer, run.steal, LoadAverage(),
                        run.same ? "same" : "DIFFER");
        }
    // The same runs with the observed part at their own thread count taken off.
    std::vector<std::vector<double>> own(T);
    for (std::size_t t = 0; t < T; ++t)
        for (double p : per[t]) own[t].push_back(p + (observed - observedSeconds[t]) / B);
    const Spread first = SpreadOf(per[0]);
    std::printf("%8s %10s %10s %10s %14s %16s %18s\n", "threads", "best", "median", "worst",
                "CPU median", "efficiency best", "efficiency median");
    for (std::size_t t = 0; t < T; ++t) {
        const Spread s = SpreadOf(per[t]);
        const double scale = static_cast<double>(threads[0]) / threads[t];
        std::printf("%8d %10.5f %10.5f %10.5f %14.5f %16.3f %18.3f\n", threads[t], s.best, s.median,
                    s.worst, SpreadOf(cpu[t]).median, first.best / s.best * scale,
                    first.median / s.median * scale);
    }
    std::printf(
        "efficiency with the observed part at each count's own time taken off "
        "(best, median):");
    for (std::size_t t = 1; t < T; ++t)
        std::printf(" %d threads %.3f %.3f", threads[t],
                    SpreadOf(own[0]).best / SpreadOf(own[t]).best * threads[0] / threads[t],
                    SpreadOf(own[0]).median / SpreadOf(own[t]).median * threads[0] / threads[t]);
    std::printf("\n");
}

// Efficiency against every core's own one-thread rate: per round, one thread
// pinned to each core in turn (`perCoreB` replicates each), then the largest
// thread count unpinned with B replicates. The cores of this VM differ in
// speed, so one unpinned one-thread run measures whichever core it landed on;
// here the reference is the sum of the cores' own rates (cores x their mean
// rate), and the efficiency is the many-thread rate over that sum. Every run
// has the observed part as timed at its own core or count taken off; "bits
// same" says that every core's sums and the many-thread run's are the first's.
void PrintPerCoreEfficiency(const Problem& pr, int threads, int B, int perCoreB, int rounds,
                            std::vector<double>* reference)
{
    const int cores = HardwareThreads();
    std::vector<double> efficiency;
    std::vector<double> coreSums; // the first pinned run's sums: every core must give them
    std::printf(
        "per-core one-thread runs (%d replicates each) against %d threads (%d "
        "replicates), %d rounds:\n",
        perCoreB, threads, B, rounds);
    for (int r = 0; r < rounds; ++r) {
        double sumRates = 0.0, fastest = 1e300, slowest = 0.0;
        int pinned = 0;
        bool coresSame = true;
        for (int c = 0; c < cores; ++c) {
            if (!PinTo(c)) continue;
            double observedHere = 0.0; // the observed part on this core, taken off its run
            ObservedUsage(pr, 1, &observedHere);
            const BootstrapRun run = TimeBootstrap(pr, 1, perCoreB, observedHere, &coreSums);
            coresSame = coresSame && run.same;
            sumRates += 1.0 / run.per;
            fastest = std::min(fastest, run.per);
            slowest = std::max(slowest, run.per);
            ++pinned;
        }
        UnpinFrom(cores);
        if (pinned == 0) {
            std::printf("  pinning refused: no per-core figures\n");
            return;
        }
        double observedMany = 0.0; // the observed part at this count, taken off its run
        ObservedUsage(pr, threads, &observedMany);
        const BootstrapRun many = TimeBootstrap(pr, threads, B, observedMany, reference);
        const double e = (1.0 / many.per) / (sumRates * threads / pinned);
        efficiency.push_back(e);
        std::printf(
            "  round %d: one thread per core %.5f-%.5f s a replicate (mean rate %.1f/s), "
            "%d threads %.5f s a replicate (%.1f/s), bits %s: efficiency %.3f (load "
            "%.1f)\n",
            r + 1, fastest, slowest, sumRates / pinned, threads, many.per, 1.0 / many.per,
            many.same && coresSame ? "same" : "DIFFER", e, LoadAverage());
        std::fflush(stdout);
    }
    const Spread s = SpreadOf(efficiency); // best: the lowest, worst: the highest
    std::printf(
        "efficiency against the cores' own rates: median %.3f (lowest %.3f, highest "
        "%.3f)\n",
        s.median, s.best, s.worst);
}

// What the command line asks of every configuration.
struct Options {
    std::vector<int> threads, stageThreads;
    int repeat = 0;   // 0: no --repeat, one run of each count as the table has always shown
    int perCoreB = 0; // > 0: the per-core efficiency rounds, this many replicates a core
    bool query = false;
};

void RunConfiguration(int n, bool sorted, int B, const Options& options, const CoreRates& rates)
{
    const std::vector<int>&threads = options.threads, &stageThreads = options.stageThreads;
    const int repeat = options.repeat;
    Problem problem;
    problem.n = n;
    problem.query = options.query;
    problem.data = MakeData(n, sorted);
    const std::vector<double>&data = problem.data, &theta0 = problem.theta0, &hin = problem.hin,
          &R = problem.R;
    const std::vector<int>& cand = problem.cand;
    const int nK = static_cast<int>(cand.size());
    const std::size_t N = static_cast<std::size_t>(n);
    std::printf("\nn = %d, rows %s (load average %.1f)\n", n,
                sorted ? "sorted by the first index" : "as drawn", LoadAverage());

    double res[2];
    BenchClock::time_point t = BenchClock::now();
    TestNonParam(res, data.data(), theta0.data(), n, kP, kD, kQ, kM, kK, hin.data(), R.data(), 0, 0,
                 0, 0, cand.data(), nK, 0.0, 0.0, kNull, kQ1, kTol, kMaxIter);
    const double observed = SecondsSince(t);

    // One replicate's stages (replicate 0), as the bootstrap driver runs them.
    std::vector<double> y(N), X(N * kD), Z(N * kP), W(N * kQ), XW(N * kD * kQ), th0(kP * kQ);
    std::vector<double> tau(kK), theta(kP * kQ), c(kQ * (kD + kM + kK)), ghat(N * kQ);
    std::vector<double> U(N * kQ), gt(N * kQ), yhat0(N), r0(N), xi(N), ystar(N);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                data.data(), theta0.data(), n, kD, kP, kQ);
    KnotLevels(tau.data(), kK);
    Est_Newton(theta.data(), c.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
               XW.data(), th0.data(), tau.data(), n, kP, kD, kQ, kK, kM, kTol, kMaxIter);
    IndexMatrix(U.data(), Z.data(), theta.data(), n, kP, kQ);
    Est_Kernel(gt.data(), y.data(), Z.data(), X.data(), W.data(), U.data(), c.data(), n, kP, kD, kQ,
               hin.data(), ghat.data(), U.data(), n);
    Est_Kernel_H0(gt.data(), y.data(), Z.data(), X.data(), W.data(), theta.data(), c.data(), n, kP,
                  kD, kQ, hin.data(), ghat.data(), U.data(), n, 0, kQ1, kK, kM, tau.data());
    FittedValues(yhat0.data(), X.data(), W.data(), c.data(), gt.data(), n, kD, kQ);
    double mean = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        r0[i] = y[i] - yhat0[i];
        mean += r0[i];
    }
    mean = mean / n;
    for (std::size_t i = 0; i < N; ++i) r0[i] = r0[i] - mean;

    t = BenchClock::now();
    double state = 0.0 + res[0];
    rand(xi.data(), n, &state);
    for (std::size_t i = 0; i < N; ++i)
        ystar[i] = (xi[i] < 0.7236067977499789 ? -0.6180339887498949 : 1.618033988749895) * r0[i] +
                   yhat0[i];
    const double tDraws = SecondsSince(t);
    // The refit, the stage measured against its limit, is timed as the best of
    // five runs (the same call, the same bits) so that a shared core shows less.
    NewtonOutcome fitOutcome;
    double tNewton = 0.0;
    for (int run = 0; run < 5; ++run) {
        t = BenchClock::now();
        FitSpline(
            SplineFit{theta.data(), c.data(), ghat.data(), &fitOutcome},
            ModelView{ystar.data(), Z.data(), X.data(), W.data(), XW.data(), n, kP, kD, kQ, kM},
            th0.data(), tau.data(), FitSettings{kK, kTol, kMaxIter}, nullptr);
        const double seconds = SecondsSince(t);
        if (run == 0 || seconds < tNewton) tNewton = seconds;
    }
    t = BenchClock::now();
    IndexMatrix(U.data(), Z.data(), theta.data(), n, kP, kQ);
    const double tIndex = SecondsSince(t);
    t = BenchClock::now();
    Est_Kernel(gt.data(), ystar.data(), Z.data(), X.data(), W.data(), U.data(), c.data(), n, kP, kD,
               kQ, hin.data(), ghat.data(), U.data(), n);
    const double tKernel = SecondsSince(t);
    t = BenchClock::now();
    const double rep1 = TestRss(ystar.data(), X.data(), W.data(), c.data(), gt.data(), n, kD, kQ);
    Est_Kernel_H0(gt.data(), ystar.data(), Z.data(), X.data(), W.data(), theta.data(), c.data(), n,
                  kP, kD, kQ, hin.data(), ghat.data(), U.data(), n, 0, kQ1, kK, kM, tau.data());
    const double rep0 = TestRss(ystar.data(), X.data(), W.data(), c.data(), gt.data(), n, kD, kQ);
    const double tNull = SecondsSince(t);
    const int iterations = fitOutcome.iterations, trials = fitOutcome.trials;

    // Floating-point limits of the kernel stages: every in-window pair costs 3
    // divisions (delta^2 / h / h, the weight / h), 22 multiplies and adds, and
    // one step of each of the 5 sums of its grid point (dependent adds); the
    // limit takes the slowest of the three as if the others overlapped fully.
    const double pairs0 = WindowPairs(U.data(), n, kH), pairs1 = WindowPairs(U.data() + N, n, kH);
    const double perPair =
        std::max(3.0 / rates.divisions, std::max(22.0 / rates.flops, 1.0 / rates.chainAdds));
    const double kernelLimit = (pairs0 + pairs1) * perPair;
    const double nullLimit = pairs0 * perPair; // the free link is smoothed again
    // Spline refit: the operations of its own iterations and trials
    // (SplineFitOperations in bench_common.h).
    const FitOperations fitOps = SplineFitOperations(n, kP, kD, kQ, kK, kM, iterations, trials);
    const double fitFlops = fitOps.flops, fitDivisions = fitOps.divisions;
    const double fitLimit = fitOps.Limit(rates);
    std::printf("observed test %.4f s (RSS0 %.6g, RSS1 %.6g)\n", observed, res[0], res[1]);
    std::printf(
        "replicate stages (1 thread): draws %.5f  spline refit %.4f (%d Gauss-Newton "
        "iterations, %d trials)  index %.5f  kernel %.4f  null fit %.4f  = %.4f s\n",
        tDraws, tNewton, iterations, trials, tIndex, tKernel, tNull,
        tDraws + tNewton + tIndex + tKernel + tNull);
    std::printf(
        "kernel pairs in window: %.4g of %.4g (%.1f%%); limit kernel %.4f s (%.1fx), "
        "null fit %.4f s (%.1fx)\n",
        pairs0 + pairs1, 2.0 * n * static_cast<double>(n),
        100.0 * (pairs0 + pairs1) / (2.0 * n * static_cast<double>(n)), kernelLimit,
        tKernel / kernelLimit, nullLimit, tNull / nullLimit);
    std::printf("spline refit limit %.4f s (%.3g multiplies/adds, %.3g divisions; %.1fx)\n",
                fitLimit, fitFlops, fitDivisions, tNewton / fitLimit);
    std::printf("replicate 0 sums RSS0 %.6g RSS1 %.6g\n", rep0, rep1);

    std::vector<double> bootSums;
    if (B > 0 && repeat == 0) {
        std::printf("%8s %14s %12s %16s %9s %11s %6s\n", "threads", "observed part", "bootstrap",
                    "per replicate", "speed-up", "efficiency", "bits");
        // Speed-up against the first thread count of the list (1 unless told otherwise).
        // Each call's observed part runs on its own thread count too (the kernel
        // fits and knot candidates are spread over the threads), so it is timed
        // at that count (B = 0) and taken off that count's call: taking off the
        // one-thread time instead leaves too little, below zero when B is small.
        double firstPer = 0.0;
        int firstThreads = 1;
        for (int th : threads) {
            double observedHere = 0.0;
            ObservedUsage(problem, th, &observedHere);
            const BootstrapRun run = TimeBootstrap(problem, th, B, observedHere, &bootSums);
            if (firstPer == 0.0) {
                firstPer = run.per;
                firstThreads = th;
            }
            const double speedup = firstPer / run.per;
            std::printf("%8d %12.3f s %10.3f s %14.5f s %9.2f %11.2f %6s\n", th, observedHere,
                        run.per * B, run.per, speedup, speedup * firstThreads / th,
                        run.same ? "same" : "DIFFER");
        }
    } else if (B > 0) {
        PrintRepeatedBootstrap(problem, threads, B, repeat, observed, &bootSums);
    }
    if (options.perCoreB > 0 && B > 0)
        PrintPerCoreEfficiency(problem, *std::max_element(threads.begin(), threads.end()), B,
                               options.perCoreB, std::max(repeat, 1), &bootSums);
    if (!stageThreads.empty() && B > 0) {
        StageInputs in;
        in.n = n;
        in.p = kP;
        in.d = kD;
        in.q = kQ;
        in.m = kM;
        in.K = kK;
        in.type = static_cast<int>(kNull);
        in.q1 = kQ1;
        in.maxiter = kMaxIter;
        in.tol = kTol;
        in.rss0 = res[0];
        in.coefficients = c.size();
        in.X = X.data();
        in.Z = Z.data();
        in.W = W.data();
        in.XW = XW.data();
        in.theta0 = th0.data();
        in.tau = tau.data();
        in.h = hin.data();
        in.yhat0 = yhat0.data();
        in.r0 = r0.data();
        PrintStagesTogether(in, stageThreads, B, std::max(repeat, 1), bootSums);
    }
    std::printf("peak resident memory %.1f MiB\n", PeakMiB());
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<int> sizes = ListArgument(argc, argv, "n", {2000, 8000, 32000});
    Options options;
    options.threads = ListArgument(argc, argv, "threads", {1, 2, 4, 8, HardwareThreads()});
    const std::vector<int>& threads = options.threads;
    const std::vector<int> orders = ListArgument(argc, argv, "order", {0, 1});
    const std::vector<int> counts = ListArgument(argc, argv, "B", {});
    const std::vector<int> repeats = ListArgument(argc, argv, "repeat", {});
    options.stageThreads = ListArgument(argc, argv, "stages", {});
    options.repeat = repeats.empty() ? 0 : std::max(1, repeats[0]);
    options.query = ListArgument(argc, argv, "query", {0})[0] != 0;
    options.perCoreB = std::max(0, ListArgument(argc, argv, "percore", {0})[0]);
    const int repeat = options.repeat;
    const CoreRates rates = MeasureCoreRates();
    const int most = *std::max_element(threads.begin(), threads.end());
    std::printf(
        "zelmor: p=%d d=%d q=%d m=%d K=%d h=%.2f, null type 0 on the last link, two-point "
        "wild bootstrap; %d hardware threads\n",
        kP, kD, kQ, kM, kK, kH, HardwareThreads());
    std::printf(
        "core rates (scalar, one core): %.3g multiplies+adds/s, %.3g divisions/s, %.3g "
        "dependent adds/s\n",
        rates.flops, rates.divisions, rates.chainAdds);
    if (repeat > 0) PrintAllCoresRatio(HardwareThreads());
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const int n = sizes[s];
        const int B = s < counts.size() ? counts[s] : n <= 2000 ? 4 * most : n <= 8000 ? most : 0;
        for (int order : orders)
            if (!InChildProcess([&] { RunConfiguration(n, order != 0, B, options, rates); })) {
                std::fprintf(stderr, "bench_zelmor: configuration n = %d failed\n", n);
                return 1;
            }
    }
    return 0;
}
