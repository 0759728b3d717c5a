// The arrays one kavrel call takes, by stage, for the memory budget of the
// entry (gateway/memory_budget.h says how the stages add up and how to add an
// item). Element counts follow the scratch of the driver and its stages; small
// vectors (q, p*q, the 16-entry helpers) are left out. The counts have passed
// the entry's int-size checks, so the sums below cannot wrap; every product
// goes through the checked MemoryBudget::Add.
#ifndef KAVREL_KAVREL_BUDGET_H
#define KAVREL_KAVREL_BUDGET_H

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "gateway/fit_budget.h"
#include "gateway/memory_budget.h"
#include "kavrel/projection.h"

// The counts of a call, after the entry's checks (all non-negative).
struct KavrelSizes {
    std::uint64_t n = 0, p = 0, d = 0, q = 0, m = 0, K = 0, Kmax = 0, G = 0, nK = 0;
    std::uint64_t J = 0, J1 = 0, J2 = 0, T = 0;
    bool selectK = false, selectH = false;
    std::uint64_t workers = 1;    // threads that take a workspace of their own
    std::uint64_t fitsAtOnce = 0; // n-sized fits at once (option FitsAtOnce; 0: workers)
    // Multistart search (when searched): starts, refined fits, built-in set.
    bool searched = false, builtIn = false;
    std::uint64_t starts = 1, refine = 0;
    // Output 9 (when asked for) and what it carries: bootstrap bands of B
    // replicates, profile scores, index quantiles, results at new rows.
    bool diagnostics = false, profileScores = false, newRowsGiven = false;
    std::uint64_t B = 0, levels = 0, newRows = 0;
    bool fallback = false;    // option Fallback
    bool runningSums = false; // option KernelSums: kernel tables by running sums
};

enum {
    kStageWhole = 0,
    kStageFit = 1, // the final spline fit (and the data-driven start's design)
    kStageSearch = 2,
    kStageVariance = 3,
    kStageBootstrap = 4,
    kStageNewRows = 5,
    kStageScreen = 6, // the multistart screening of the starts
    kStageRefine = 7  // the refits of the best screened starts at every candidate
};

// Option KernelSums 1: a running-sums table of `tables` at once at G points
// of q links with `rows` bandwidths holds the points' order (G x q ints) and
// its runs, at most one of 16 bytes per point and row, in a list that may
// grow to twice that.
inline void AddKavrelRunningSums(MemoryBudget* b, int stage, std::uint64_t tables, std::uint64_t G,
                                 std::uint64_t q, std::uint64_t rows)
{
    b->Add(stage, "the running kernel sums' point order and runs (G x q x (1 + 8 rows) ints)",
           "the points (input 3 or NewRows) and option KernelSums", tables, G * q, 1 + 8 * rows, 1,
           4);
}

// Option NewRows with m rows: the six results of output 9 for the whole call,
// and the evaluation points, estimates and variances with the kernel
// workspace while the rows are evaluated.
inline void AddNewRowsBudget(MemoryBudget* b, std::uint64_t m, const KavrelSizes& s)
{
    b->Add(kStageWhole,
           "output 9 (new rows: index, linear parts, links, variances, status, fitted)",
           "input 13 (NewRows)", m, 5 * s.q + 1);
    b->Add(kStageNewRows, "the points, estimates and variances of the new rows (3 x m x q)",
           "input 13 (NewRows)", 3, m, s.q);
    b->Add(kStageNewRows, "the completeness flags of the new rows (m)", "input 13 (NewRows)", m, 1,
           1, 1, 1);
    AddKernelBudget(b, kStageNewRows, s.workers, s.n, m, s.q, 1);
    if (s.runningSums) AddKavrelRunningSums(b, kStageNewRows, 1, m, s.q, 1);
}

// The singular-design fallback (option Fallback) at G grid points and m new
// rows: the bandwidths of output 9, and at most every point pending at once:
// its index, point, estimate and variance, with one kernel fit's workspace.
inline void AddFallbackBudget(MemoryBudget* b, const KavrelSizes& s)
{
    const std::uint64_t m = s.newRows;
    b->Add(kStageWhole, "output 9 (bandwidths of the grid estimates and new rows)",
           "input 3 (G rows) and input 13 (NewRows)", s.G + 2 * m, s.q);
    const std::uint64_t points = s.G > m ? s.G : m;
    b->Add(kStageNewRows, "the pending points of the fallback (4 x points x q)",
           "input 3 (G rows) and input 13 (NewRows)", 4, points, s.q);
    AddKernelBudget(b, kStageNewRows, s.workers, s.n, points, s.q, 1);
}

// Output 9 and the stages only it asks for: its arrays, the workspaces of the
// bootstrap bands' replicates and, with option NewRows, the new rows.
inline void AddKavrelDiagnosticsBudget(MemoryBudget* b, const KavrelSizes& s)
{
    const std::uint64_t n = s.n, q = s.q, G = s.G;
    const std::uint64_t Q = q * (s.p + s.d);
    b->Add(kStageWhole, "output 9 (bandwidths, their window positions, residual degrees)",
           "input 5 (q)", 2 * q + 1);
    b->Add(kStageWhole, "output 9 (index, knots, fitted values, spline links)",
           "input 1 (n rows) and input 3 (G rows)", n * (q + 2) + G * q + (s.Kmax + 2 * s.m) * q);
    b->Add(kStageWhole, "output 9 (bootstrap links, G x q x B)",
           "input 13 (Bootstrap) and input 3 (G rows)", G, q, s.B);
    if (s.profileScores)
        b->Add(kStageWhole, "output 9 (profile scores, n x q*(p + d)) and their QR",
               "input 1 (n rows) and input 5", n, Q + 2 * q * (s.Kmax + s.m));
    b->Add(kStageWhole, "output 9 (index quantiles)", "input 13 (IndexQuantiles)", s.levels, q);
    if (s.newRowsGiven) AddNewRowsBudget(b, s.newRows, s);
    if (s.B > 0) {
        // Replicates at once: one a thread, at most FitsAtOnce (the threads left
        // over work inside them, each with a kernel window of its own).
        std::uint64_t workers = s.workers < s.B ? s.workers : s.B;
        if (s.fitsAtOnce > 0 && s.fitsAtOnce < workers) workers = s.fitsAtOnce;
        const std::uint64_t L = (s.selectK ? s.Kmax : s.K) + s.m;
        b->Add(kStageBootstrap, "the replicate workspace of each thread (n x (3 + 2q))",
               "input 1 (n rows) and the thread count", workers, n, 3 + 2 * q);
        AddSplineFitBudget(b, kStageBootstrap, workers, n, s.p, s.d, q, L);
        b->Add(kStageBootstrap, "the kernel workspace of each replicate thread (3nq + 2G)",
               "input 1 (n rows) and the thread count", workers, 3 * n * q + 2 * G);
        b->Add(kStageBootstrap, "the kernel window of each thread (n/32 + 2)",
               "input 1 (n rows) and the thread count", s.workers, WindowScratchDoubles(n, false));
        if (s.runningSums) AddKavrelRunningSums(b, kStageBootstrap, workers, G, q, 1);
    }
}

// Bandwidth search: the window estimates and the kernel workspace per thread.
inline void AddKavrelSearchBudget(MemoryBudget* b, const KavrelSizes& s)
{
    const std::uint64_t q = s.q;
    if (s.selectH) {
        b->Add(kStageSearch, "the estimates and variances of the search (G x 2J x q)",
               "input 3 (G rows) and input 8 (J)", s.G, 2 * s.J, q);
        b->Add(kStageSearch, "the estimates and variances at the chosen bandwidths (2G x q)",
               "input 3 (G rows)", 2 * s.G, q);
        b->Add(kStageSearch, "the candidate bandwidths (J x q)", "input 8 (J)", s.J, q);
    }
    AddKernelBudget(b, kStageSearch, s.workers, s.n, s.G, q, s.J);
    if (s.runningSums) {
        // The grid estimates' table, and the search's of 2J rows at its points
        // (the grid, or the search levels of the self-contained form).
        AddKavrelRunningSums(b, kStageSearch, 1, s.G, q, 1);
        if (s.selectH) {
            const std::uint64_t levels = kSearchLevelCount;
            const std::uint64_t points = s.G > levels ? s.G : levels;
            AddKavrelRunningSums(b, kStageSearch, 1, points, q, 2 * s.J);
        }
    }
}

// Variance and bias: spline blocks, their QR, projections, score matrix, the
// rows of one block per thread (kavrel/projection.h, at most 16384 rows), the
// bias window estimates and the kernel workspace.
inline void AddKavrelVarianceBudget(MemoryBudget* b, const KavrelSizes& s)
{
    const std::uint64_t n = s.n, q = s.q;
    const std::uint64_t L = (s.selectK ? s.Kmax : s.K) + s.m; // spline columns per link
    const std::uint64_t Q = q * (s.p + s.d);
    const std::uint64_t qL = q * L;
    const std::uint64_t biasRows = 2 * s.J1 + 1;
    // The row blocks as the stage cuts them (at most 16384 rows each).
    Parallel par;
    par.threads = s.workers > 1024 ? 1024 : static_cast<int>(s.workers);
    const Ranges blocks = RowBlocks(static_cast<std::size_t>(n), par);
    const std::uint64_t blockRows = LongestBlock(blocks);
    const std::uint64_t blockWorkers =
        static_cast<std::uint64_t>(WorkerCount(par, static_cast<std::size_t>(q) * blocks.count));
    b->Add(kStageVariance, "the spline blocks and their QR (2 x n x q*(K + m))",
           "input 1 (n rows), K and m", n, 2 * qL);
    b->Add(kStageVariance, "the triangular factor ((q*(K + m)) squared)", "K and m", qL, qL);
    b->Add(kStageVariance, "the projected covariates and scores (n x 2q*(p + d))",
           "input 1 (n rows) and input 5 (p, d, q)", n, s.p + s.d + Q);
    b->Add(kStageVariance,
           "the basis and derivative rows of each thread's block (16384 x (2(K + m) + 6))",
           "input 1 (n rows) and the thread count", blockWorkers, blockRows, 2 * L + 6);
    b->Add(kStageVariance, "the bias window estimates (G x (2*J1 + 1) x q)",
           "input 3 (G rows) and input 8 (J1)", s.G, biasRows, q);
    AddKernelBudget(b, kStageVariance, s.workers, n, s.G, q, biasRows);
}

inline void AddKavrelBudget(MemoryBudget* b, const KavrelSizes& s)
{
    const std::uint64_t n = s.n, q = s.q, pq = s.p * s.q;
    const std::uint64_t Nc = q * (s.d + s.m + s.Kmax);   // output 2
    const std::uint64_t Kfit = s.selectK ? s.Kmax : s.K; // largest knot count fitted
    const std::uint64_t L = Kfit + s.m;                  // spline columns per link
    const std::uint64_t Q = q * (s.p + s.d);             // parametric scores
    const std::uint64_t fitWorkers =
        s.fitsAtOnce > 0 && s.fitsAtOnce < s.workers ? s.fitsAtOnce : s.workers;

    // The outputs and the driver's copies of the data blocks.
    b->Add(kStageWhole, "output 2 (q*(d + m + K_max) coefficients)", "input 4 (K_max)", Nc);
    b->Add(kStageWhole, "outputs 3, 5 and 6 (G x q each)", "input 3 (G rows)", 3, s.G, q);
    b->Add(kStageWhole, "output 4 (q*(p + d) squared)", "input 5 (p, d, q)", Q, Q);
    b->Add(kStageWhole, "the data blocks and Z centred for the fit (n x (5q + d*q + d + 2p + 2))",
           "input 1 (n rows)", n, 5 * q + s.d * q + s.d + 2 * s.p + 2);
    b->Add(kStageWhole, "the knot levels (K_max)", "input 4 (K_max)", s.Kmax);
    if (s.selectK)
        b->Add(kStageWhole, "the fits kept by the knot selection (one per candidate)",
               "input 4 (candidate count, K_max)", s.nK, pq + Nc + n * q);

    // Gauss-Newton fit. The knot selection fits its candidates on up to one
    // worker each, every worker with the scratch of the largest fit. The
    // multistart search screens its starts (several only), then refits the
    // best Refine of them at every candidate, each phase on up to one worker
    // per fit with the outputs and scratch of a K_max fit (and one more, the
    // pattern the workers' scratch is copied from), then makes the final fit.
    if (s.searched) {
        const std::uint64_t S = s.starts;
        const std::uint64_t R = s.refine < S ? s.refine : S; // distinct screened fits
        const std::uint64_t screen = S > 1 ? (fitWorkers < S ? fitWorkers : S) + 1 : 0;
        const std::uint64_t units = R * s.nK;
        const std::uint64_t refit = units > 0 ? (fitWorkers < units ? fitWorkers : units) + 1 : 0;
        const std::uint64_t Lmax = s.Kmax + s.m;
        const std::uint64_t outputs = pq + Nc + n * q + s.Kmax;
        b->Add(kStageWhole, "the start set and the screened directions (2 x p*q x starts)",
               "input 13 (Starts, StartLevel)", 2, pq, S);
        if (S > 1)
            b->Add(kStageWhole, "the index covariates in the search's column order (n x p)",
                   "input 1 (n rows) and p", n, s.p);
        b->Add(kStageScreen,
               "the fit outputs of each screening worker (p*q + q*(d + m + K_max) + n*q + K_max)",
               "input 1 (n rows) and the thread count", screen, outputs);
        AddSplineFitBudget(b, kStageScreen, screen, n, s.p, s.d, q, Lmax);
        b->Add(kStageRefine, "the refined directions (p*q x Refine x candidates)",
               "input 13 (Refine) and input 4", pq, R, s.nK);
        b->Add(kStageRefine,
               "the fit outputs of each refitting worker (p*q + q*(d + m + K_max) + n*q + K_max)",
               "input 1 (n rows) and the thread count", refit, outputs);
        AddSplineFitBudget(b, kStageRefine, refit, n, s.p, s.d, q, Lmax);
        if (s.builtIn)
            b->Add(kStageFit, "the least-squares fit of the data-driven start (2n + 2 columns)",
                   "input 1 (n rows) and input 5 (p, d, q)", 2 * n + 2, s.d * q + q + pq);
    }
    const std::uint64_t fits =
        s.searched ? 1 : (s.selectK ? (fitWorkers < s.nK ? fitWorkers : s.nK) : 1);
    AddSplineFitBudget(b, kStageFit, fits, n, s.p, s.d, q, L);

    AddKavrelSearchBudget(b, s);
    AddKavrelVarianceBudget(b, s);
    if (s.diagnostics) AddKavrelDiagnosticsBudget(b, s);
    if (s.fallback) AddFallbackBudget(b, s);
}

// Without the FitsAtOnce option the n-sized fits run at most as many at once
// as keep their scratch (AddSplineFitBudget at the largest knot count, about
// 1 kB per observation) within kDefaultFitScratch bytes, and at least one;
// the threads left over work inside the fits. At n = 10^6 that is two fits.
const std::uint64_t kDefaultFitScratch = 2500000000u;

inline int DefaultFitsAtOnce(const KavrelSizes& s)
{
    MemoryBudget one;
    const std::uint64_t L = (s.selectK || s.searched ? s.Kmax : s.K) + s.m;
    AddSplineFitBudget(&one, kStageFit, 1, s.n, s.p, s.d, s.q, L);
    const std::uint64_t per = one.Total();
    const std::uint64_t fits = per > 0 ? kDefaultFitScratch / per : 1024;
    return fits < 1 ? 1 : (fits > 1024 ? 1024 : static_cast<int>(fits));
}

// Threads alive at once on `s.workers` workers (see ThreadsAliveAtMost).
inline std::uint64_t KavrelThreadsAlive(const KavrelSizes& s)
{
    return ThreadsAliveAtMost(s.workers);
}

#endif
