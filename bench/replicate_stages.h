// The zelmor bootstrap's replicate loop rebuilt in the benchmark with a clock
// around each stage: every worker keeps its own scratch (as the bootstrap's
// workers do) and takes replicates from a shared counter, and each replicate
// times its draws, spline refit, index, kernel fit and null fit in wall and
// thread CPU time. Run on one thread and on all cores at once it shows which
// stage slows down when every core is busy, how long the workers wait for the
// last replicates, and how large each worker's scratch is. Its sums are checked
// against the bootstrap's own, so the loop is the bootstrap's work.
#ifndef BENCH_REPLICATE_STAGES_H
#define BENCH_REPLICATE_STAGES_H

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/null_fit_work.h"
#include "zelmor/zelmor.h"

// What every replicate reads: the observed blocks, the fixed K, tau and h, the
// null fit's values and centred residuals, and the seed offset RSS0.
struct StageInputs {
    int n = 0, p = 0, d = 0, q = 0, m = 0, K = 0, type = 0, q1 = 0, maxiter = 0;
    double tol = 0.0, rss0 = 0.0;
    std::size_t coefficients = 0;
    const double *X = nullptr, *Z = nullptr, *W = nullptr, *XW = nullptr, *theta0 = nullptr;
    const double *tau = nullptr, *h = nullptr, *yhat0 = nullptr, *r0 = nullptr;
};

// One worker's scratch, the arrays of the bootstrap's replicate workspace.
struct StageWorkspace {
    std::vector<double> xi, ystar, theta, c, ghat, U, gtilde;
    DesignSumsStore sums;
    KernelWork kernel;
    NullFitWork null;
    SplineFitWork fit;
    explicit StageWorkspace(const StageInputs& in)
        : xi(Extent(in.n)),
          ystar(Extent(in.n)),
          theta(Extent(in.p) * Extent(in.q)),
          c(in.coefficients),
          ghat(Extent(in.n) * Extent(in.q)),
          U(Extent(in.n) * Extent(in.q)),
          gtilde(Extent(in.n) * Extent(in.q))
    {
        fit.Reserve(in.n, in.p, in.d, in.q, in.K, in.m);
    }
};

enum { kDraws, kRefit, kIndex, kKernel, kNull, kStages };
static const char* const kStageNames[kStages] = {"draws", "refit", "index", "kernel", "null fit"};

// Wall and thread CPU seconds of each stage of one replicate, and the core it
// started on (-1 when unknown).
struct StageTimes {
    double wall[kStages] = {}, cpu[kStages] = {};
    int core = -1;
};

// Replicate b into ws, as the bootstrap's two-point wild replicate runs it;
// rep0 and rep1 its sums, times its stages.
inline void TimedReplicate(const StageInputs& in, std::size_t b, StageWorkspace& ws, double* rep0,
                           double* rep1, StageTimes* times)
{
    const int n = in.n, p = in.p, d = in.d, q = in.q;
    const Parallel one;
    times->core = sched_getcpu();
    BenchClock::time_point wall = BenchClock::now();
    double cpu = ThreadCpuSeconds();
    auto lap = [&](int stage) {
        const BenchClock::time_point w = BenchClock::now();
        const double c = ThreadCpuSeconds();
        times->wall[stage] = std::chrono::duration<double>(w - wall).count();
        times->cpu[stage] = c - cpu;
        wall = w;
        cpu = c;
    };
    MammenMultipliers(ws.xi.data(), n, static_cast<double>(b) + in.rss0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        ws.ystar[i] = ws.xi[i] * in.r0[i] + in.yhat0[i];
    lap(kDraws);
    FitSpline(SplineFit{ws.theta.data(), ws.c.data(), ws.ghat.data()},
              ModelView{ws.ystar.data(), in.Z, in.X, in.W, in.XW, n, p, d, q, in.m}, in.theta0,
              in.tau, FitSettings{in.K, in.tol, in.maxiter}, &ws.fit);
    lap(kRefit);
    IndexMatrix(ws.U.data(), in.Z, ws.theta.data(), n, p, q);
    lap(kIndex);
    SmoothLinks(ws.gtilde.data(), &ws.sums,
                ModelView{ws.ystar.data(), in.Z, in.X, in.W, nullptr, n, p, d, q, 0},
                LinkFit{ws.U.data(), ws.c.data(), ws.ghat.data(), nullptr},
                KernelPoints{ws.U.data(), n, in.h}, KernelSettings(), one, &ws.kernel);
    *rep1 = TestRssKept(ModelView{ws.ystar.data(), nullptr, in.X, in.W, nullptr, n, 0, d, q, 0},
                        ws.c.data(), ws.gtilde.data(), nullptr);
    lap(kKernel);
    FitNull(ws.gtilde.data(),
            ModelView{ws.ystar.data(), in.Z, in.X, in.W, nullptr, n, p, d, q, in.m},
            HeldFit{ws.U.data(), n, ws.c.data(), in.h, in.K, in.tau},
            NullHypothesis{in.type, in.q1}, KernelSettings(), one, &ws.sums, &ws.null);
    *rep0 = TestRssKept(ModelView{ws.ystar.data(), nullptr, in.X, in.W, nullptr, n, 0, d, q, 0},
                        ws.c.data(), ws.gtilde.data(), nullptr);
    lap(kNull);
}

// One run of B replicates on `threads` workers started together.
struct StageRun {
    std::vector<StageTimes> replicates; // B, by replicate
    std::vector<double> sums;           // 2B: RSS0 of every replicate, then RSS1
    std::vector<double> busy;           // seconds each worker spent in replicates
    double makespan = 0.0;              // first start to last finish
    std::vector<StageWorkspace> spaces; // the workers' scratch after the run
};

// threads = 0: one worker, run on the calling thread.
inline StageRun RunStages(const StageInputs& in, int count, int B)
{
    const bool calling = count == 0;
    const int threads = calling ? 1 : count;
    StageRun run;
    const std::size_t BB = static_cast<std::size_t>(B);
    run.replicates.resize(BB);
    run.sums.resize(2 * BB);
    run.busy.assign(static_cast<std::size_t>(threads), 0.0);
    for (int w = 0; w < threads; ++w) run.spaces.emplace_back(in);
    std::atomic<std::size_t> next(0);
    std::atomic<int> ready(0);
    BenchClock::time_point start;
    std::vector<BenchClock::time_point> finish(static_cast<std::size_t>(threads));
    auto work = [&](int worker) {
        const std::size_t w = static_cast<std::size_t>(worker);
        if (ready.fetch_add(1) + 1 == threads) start = BenchClock::now();
        while (ready.load() < threads) std::this_thread::yield();
        for (;;) {
            const std::size_t b = next.fetch_add(1);
            if (b >= BB) break;
            const BenchClock::time_point t = BenchClock::now();
            TimedReplicate(in, b, run.spaces[w], &run.sums[b], &run.sums[BB + b],
                           &run.replicates[b]);
            run.busy[w] += SecondsSince(t);
        }
        finish[w] = BenchClock::now();
    };
    std::vector<std::thread> pool;
    if (calling) work(0);
    for (int w = 0; w < threads && !calling; ++w) pool.emplace_back(work, w);
    for (std::thread& t : pool) t.join();
    for (const BenchClock::time_point& f : finish)
        run.makespan = std::max(run.makespan, std::chrono::duration<double>(f - start).count());
    return run;
}

// Bytes held by the vectors of one worker's scratch, by owner.
template <class T>
double BytesOf(const std::vector<T>& a)
{
    return static_cast<double>(a.capacity() * sizeof(T));
}

inline double BytesOf(const LeastSquaresWork& w)
{
    return BytesOf(w.Q) + BytesOf(w.R) + BytesOf(w.redo) + BytesOf(w.Rk) + BytesOf(w.Rinv) +
           BytesOf(w.t) + BytesOf(w.dependent) + BytesOf(w.cols);
}

inline double BytesOf(const BsplineWork& w)
{
    return BytesOf(w.span) + BytesOf(w.spanCount) + BytesOf(w.grouped) + BytesOf(w.rest) +
           BytesOf(w.groupedX) + BytesOf(w.values) + BytesOf(w.row) + BytesOf(w.restX) +
           BytesOf(w.restValues) + BytesOf(w.coef1) + BytesOf(w.coef2) + BytesOf(w.lowerRow);
}

inline double BytesOf(const KnotWork& w)
{
    const QuantileWork& q = w.quantiles;
    return BytesOf(q.copy) + BytesOf(q.lower) + BytesOf(q.whole) + BytesOf(q.ranks) +
           BytesOf(q.at) + BytesOf(q.brackets) + BytesOf(q.under) + BytesOf(q.upto) +
           BytesOf(w.below) + BytesOf(w.above);
}

inline double BytesOf(const WindowScratch& w)
{
    return BytesOf(w.marks) + BytesOf(w.rows) + BytesOf(w.kappa);
}

inline double BytesOf(const std::vector<LinkAxis>& links)
{
    double bytes = 0.0;
    for (const LinkAxis& l : links) bytes += BytesOf(l.xs) + BytesOf(l.order);
    return bytes;
}

inline double BytesOf(const KernelWork& w)
{
    double bytes = BytesOf(w.e) + BytesOf(w.Y) + BytesOf(w.links) + BytesOf(w.finite);
    for (const WindowScratch& s : w.windows) bytes += BytesOf(s);
    return bytes;
}

// Prints the scratch of worker 0 by stage, in KiB, and the arrays every worker
// reads (the observed blocks and the null fit), against a 512 KiB L2.
inline void PrintWorkingSet(const StageInputs& in, const StageWorkspace& ws)
{
    const double KiB = 1024.0;
    const SplineFitWork& f = ws.fit;
    const double fitMain = BytesOf(f.D) + BytesOf(f.kept) + BytesOf(f.B) + BytesOf(f.Jac);
    const double fitLower =
        BytesOf(f.curLower) + BytesOf(f.trialLower) + BytesOf(f.curFirst) + BytesOf(f.trialFirst);
    const double fitRest = BytesOf(f.F) + BytesOf(f.r) + BytesOf(f.curU) + BytesOf(f.knots) +
                           BytesOf(f.trialU) + BytesOf(f.trialKnots) + BytesOf(f.v) +
                           BytesOf(f.delta) + BytesOf(f.JtJ) + BytesOf(f.thetaTry) +
                           BytesOf(f.solve);
    const double fitBasis = BytesOf(f.bspline), fitKnots = BytesOf(f.knotWork);
    const double fitLs = BytesOf(f.leastSquares);
    const double sums = BytesOf(ws.sums.S) + BytesOf(ws.sums.x) + BytesOf(ws.sums.v) +
                        BytesOf(ws.sums.u) + BytesOf(ws.sums.links);
    const NullFitWork& z = ws.null;
    const double null = BytesOf(z.yhatLin) + BytesOf(z.e) + BytesOf(z.e0) + BytesOf(z.ucol) +
                        BytesOf(z.kout) + BytesOf(z.wcol) + BytesOf(z.D0) + BytesOf(z.c0) +
                        BytesOf(z.basis) + BytesOf(z.knots) + BytesOf(z.t) +
                        BytesOf(z.leastSquares) + BytesOf(z.kernel);
    const double own = BytesOf(ws.xi) + BytesOf(ws.ystar) + BytesOf(ws.theta) + BytesOf(ws.c) +
                       BytesOf(ws.ghat) + BytesOf(ws.U) + BytesOf(ws.gtilde);
    const double kernel = BytesOf(ws.kernel);
    const double shared =
        8.0 * static_cast<double>(in.n) * (in.p + in.d + in.q + in.d * in.q + 2.0);
    const double fit = fitMain + fitLower + fitLs + fitRest + fitBasis + fitKnots;
    std::printf(
        "scratch of one worker (KiB): spline refit %.0f (D %.0f, kept bases %.0f, B %.0f, "
        "Jacobian %.0f; lower levels %.0f; least squares %.0f, of it Q %.0f; basis rows "
        "%.0f; knot quantiles %.0f; rest %.0f), kernel %.0f, design sums %.0f, null fit "
        "%.0f (D0 %.0f, least squares %.0f), replicate arrays %.0f; total %.0f; read by "
        "every worker %.0f\n",
        fit / KiB, BytesOf(f.D) / KiB, BytesOf(f.kept) / KiB, BytesOf(f.B) / KiB,
        BytesOf(f.Jac) / KiB, fitLower / KiB, fitLs / KiB, BytesOf(f.leastSquares.Q) / KiB,
        fitBasis / KiB, fitKnots / KiB, fitRest / KiB, kernel / KiB, sums / KiB, null / KiB,
        BytesOf(z.D0) / KiB, BytesOf(z.leastSquares) / KiB, own / KiB,
        (fit + kernel + sums + null + own) / KiB, shared / KiB);
}

// Thread CPU seconds per replicate by the core each replicate started on: the
// cores of a VM need not be equally fast.
inline void PrintByCore(const StageRun& run)
{
    std::vector<double> seconds, count;
    for (const StageTimes& s : run.replicates) {
        if (s.core < 0) continue;
        const std::size_t c = static_cast<std::size_t>(s.core);
        if (seconds.size() <= c) {
            seconds.resize(c + 1, 0.0);
            count.resize(c + 1, 0.0);
        }
        for (int k = 0; k < kStages; ++k) seconds[c] += s.cpu[k];
        count[c] += 1.0;
    }
    std::printf(
        "last run, thread CPU seconds per replicate by the core it started on (replicates):");
    for (std::size_t c = 0; c < seconds.size(); ++c)
        if (count[c] > 0.0) std::printf(" %zu: %.4f (%.0f)", c, seconds[c] / count[c], count[c]);
    std::printf("\n");
}

// Runs the replicate loop `repeat` times for each count in `threads` (0: one
// worker on the calling thread), interleaved, and prints each run and the stages' slowdown against the first
// count. `bootSums` (2B, or null) are the bootstrap's sums to compare with.
inline void PrintStagesTogether(const StageInputs& in, const std::vector<int>& threads, int B,
                                int repeat, const std::vector<double>& bootSums)
{
    const std::size_t T = threads.size();
    // Median over the runs of each count of the stage's mean per replicate.
    std::vector<std::vector<double>> wall(T * kStages), cpu(T * kStages), total(T), idle(T);
    std::printf(
        "replicate stages on worker threads (B = %d, each replicate timed in its "
        "worker; wall and thread CPU seconds per replicate):\n",
        B);
    std::printf("%4s %7s %8s %8s %8s %8s %8s %8s %9s %7s %6s %5s %s\n", "run", "threads",
                kStageNames[0], kStageNames[1], kStageNames[2], kStageNames[3], kStageNames[4],
                "total", "thread CPU", "busy", "load", "sums", "");
    for (int r = 0; r < repeat; ++r)
        for (std::size_t t = 0; t < T; ++t) {
            const StageRun run = RunStages(in, threads[t], B);
            double stageWall[kStages] = {}, stageCpu[kStages] = {}, sumWall = 0.0, sumCpu = 0.0;
            for (const StageTimes& s : run.replicates)
                for (int k = 0; k < kStages; ++k) {
                    stageWall[k] += s.wall[k] / B;
                    stageCpu[k] += s.cpu[k] / B;
                }
            for (int k = 0; k < kStages; ++k) {
                sumWall += stageWall[k];
                sumCpu += stageCpu[k];
                wall[t * kStages + k].push_back(stageWall[k]);
                cpu[t * kStages + k].push_back(stageCpu[k]);
            }
            double busy = 0.0;
            for (double b : run.busy) busy += b;
            busy = busy / (std::max(threads[t], 1) * run.makespan);
            total[t].push_back(sumWall);
            idle[t].push_back(1.0 - busy);
            const bool same = bootSums.size() == run.sums.size() &&
                              std::memcmp(bootSums.data(), run.sums.data(),
                                          run.sums.size() * sizeof(double)) == 0;
            std::printf("%4d %7d %8.5f %8.5f %8.5f %8.5f %8.5f %8.5f %9.5f %6.1f%% %6.1f %5s\n",
                        r + 1, threads[t], stageWall[kDraws], stageWall[kRefit], stageWall[kIndex],
                        stageWall[kKernel], stageWall[kNull], sumWall, sumCpu, 100.0 * busy,
                        LoadAverage(),
                        bootSums.empty() ? "-"
                        : same           ? "same"
                                         : "DIFFER");
            if (r == 0 && t == 0) PrintWorkingSet(in, run.spaces[0]);
            if (r + 1 == repeat && t + 1 == T) PrintByCore(run);
        }
    std::printf(
        "medians over the runs, against %d thread(s)%s: stage wall time ratio (thread "
        "CPU ratio)\n",
        std::max(threads[0], 1), threads[0] == 0 ? " (the calling thread)" : "");
    for (std::size_t t = 1; t < T; ++t) {
        std::printf("%7d threads%s:", std::max(threads[t], 1),
                    threads[t] == 0 ? " (the calling thread)" : "");
        for (int k = 0; k < kStages; ++k)
            std::printf(" %s %.3f (%.3f)", kStageNames[k],
                        SpreadOf(wall[t * kStages + k]).median / SpreadOf(wall[k]).median,
                        SpreadOf(cpu[t * kStages + k]).median / SpreadOf(cpu[k]).median);
        std::printf("; replicate %.3f; workers idle at the end %.1f%%\n",
                    SpreadOf(total[t]).median / SpreadOf(total[0]).median,
                    100.0 * SpreadOf(idle[t]).median);
    }
}

#endif
