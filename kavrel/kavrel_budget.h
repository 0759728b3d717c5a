// The arrays one kavrel call takes, by stage, for the memory budget of the
// entry (gateway/memory_budget.h says how the stages add up and how to add an
// item). Element counts follow the scratch of the driver and its stages; small
// vectors (q, p*q, the 16-entry helpers) are left out. The counts have passed
// the entry's int-size checks, so the sums below cannot wrap; every product
// goes through the checked MemoryBudget::Add.
#ifndef KAVREL_KAVREL_BUDGET_H
#define KAVREL_KAVREL_BUDGET_H

#include <cstdint>

#include "gateway/fit_budget.h"
#include "gateway/memory_budget.h"

// The counts of a call, after the entry's checks (all non-negative).
struct KavrelSizes {
    std::uint64_t n = 0, p = 0, d = 0, q = 0, m = 0, K = 0, Kmax = 0, G = 0, nK = 0;
    std::uint64_t J = 0, J1 = 0, J2 = 0, T = 0;
    bool selectK = false, selectH = false;
    std::uint64_t workers = 1; // threads that take a workspace of their own
    // Multistart search (when searched): starts, refined fits, built-in set.
    bool searched = false, builtIn = false;
    std::uint64_t starts = 1, refine = 0;
    // Output 9 and what it carries: bootstrap replicates, profile scores,
    // index quantile levels, new rows (option NewRows given, with its rows).
    bool diagnostics = false, profileScores = false, newRowsGiven = false;
    std::uint64_t B = 0, levels = 0, newRows = 0;
};

enum {
    kStageWhole = 0,
    kStageFit = 1,
    kStageSearch = 2,
    kStageVariance = 3,
    kStageBootstrap = 4,
    kStageNewRows = 5
};

inline void AddDiagnosticsBudget(MemoryBudget* b, const KavrelSizes& s);

// Every array of the call, output 9 included.
inline void AddKavrelBudget(MemoryBudget* b, const KavrelSizes& s)
{
    const std::uint64_t n = s.n, q = s.q, pq = s.p * s.q;
    const std::uint64_t Nc = q * (s.d + s.m + s.Kmax);   // output 2
    const std::uint64_t Kfit = s.selectK ? s.Kmax : s.K; // largest knot count fitted
    const std::uint64_t L = Kfit + s.m;                  // spline columns per link
    const std::uint64_t Q = q * (s.p + s.d);             // parametric scores
    const std::uint64_t biasRows = 2 * s.J1 + 1;

    // The outputs and the driver's copies of the data blocks.
    b->Add(kStageWhole, "output 2 (q*(d + m + K_max) coefficients)", "input 4 (K_max)", Nc);
    b->Add(kStageWhole, "outputs 3, 5 and 6 (G x q each)", "input 3 (G rows)", 3, s.G, q);
    b->Add(kStageWhole, "output 4 (q*(p + d) squared)", "input 5 (p, d, q)", Q, Q);
    b->Add(kStageWhole, "the data blocks (n x (5q + d*q + d + p + 2))", "input 1 (n rows)", n,
           5 * q + s.d * q + s.d + s.p + 2);
    b->Add(kStageWhole, "the knot levels (K_max)", "input 4 (K_max)", s.Kmax);
    if (s.selectK)
        b->Add(kStageWhole, "the fits kept by the knot selection (one per candidate)",
               "input 4 (candidate count, K_max)", s.nK, pq + Nc + n * q);

    // Gauss-Newton fit; the knot selection fits its candidates on up to one
    // worker each, every worker with the scratch of the largest fit; the
    // multistart search one fit per worker, each with its own outputs.
    if (s.searched) {
        b->Add(kStageWhole, "the start set and the screened directions (2 x p*q x starts)",
               "input 13 (Starts, StartLevel)", 2, pq, s.starts);
        b->Add(kStageFit, "the refined directions (p*q x Refine x candidates)",
               "input 13 (Refine) and input 4", pq, s.refine, s.nK);
        b->Add(kStageFit, "the fit outputs of each worker (p*q + q*(d + m + K_max) + n*q + K_max)",
               "input 1 (n rows) and the thread count", s.workers, pq + Nc + n * q + s.Kmax);
        if (s.builtIn)
            b->Add(kStageFit, "the least-squares fit of the data-driven start (2n + 2 columns)",
                   "input 1 (n rows) and input 5 (p, d, q)", 2 * n + 2, s.d * q + q + pq);
    }
    const std::uint64_t fits =
        s.searched ? s.workers : (s.selectK ? (s.workers < s.nK ? s.workers : s.nK) : 1);
    AddSplineFitBudget(b, kStageFit, fits, n, s.p, s.d, q, L);

    // Bandwidth search: the window estimates and the kernel workspace per thread.
    if (s.selectH) {
        b->Add(kStageSearch, "the estimates and variances of the search (G x 2J x q)",
               "input 3 (G rows) and input 8 (J)", s.G, 2 * s.J, q);
        b->Add(kStageSearch, "the estimates and variances at the chosen bandwidths (2G x q)",
               "input 3 (G rows)", 2 * s.G, q);
        b->Add(kStageSearch, "the candidate bandwidths (J x q)", "input 8 (J)", s.J, q);
    }
    AddKernelBudget(b, kStageSearch, s.workers, n, s.G, q);

    // Variance and bias: spline blocks, their QR, projections, score matrix.
    const std::uint64_t qL = q * L;
    b->Add(kStageVariance, "the spline blocks and their QR (n x (K + m) + 2 x n x q*(K + m))",
           "input 1 (n rows), K and m", n, L + 2 * qL);
    b->Add(kStageVariance, "the triangular factor ((q*(K + m)) squared)", "K and m", qL, qL);
    b->Add(kStageVariance, "the projected covariates and scores (n x 2q*(p + d))",
           "input 1 (n rows) and input 5 (p, d, q)", n, s.p + s.d + Q);
    b->Add(kStageVariance, "the bias window estimates (G x (2*J1 + 1) x q)",
           "input 3 (G rows) and input 8 (J1)", s.G, biasRows, q);
    AddKernelBudget(b, kStageVariance, s.workers, n, s.G, q);
    AddDiagnosticsBudget(b, s);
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
    AddKernelBudget(b, kStageNewRows, s.workers, s.n, m, s.q);
}

// Output 9 and the bootstrap of the bands, when they are asked for.
inline void AddDiagnosticsBudget(MemoryBudget* b, const KavrelSizes& s)
{
    if (!s.diagnostics) return;
    const std::uint64_t n = s.n, q = s.q, G = s.G;
    const std::uint64_t Q = q * (s.p + s.d);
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
        const std::uint64_t workers = s.workers < s.B ? s.workers : s.B;
        const std::uint64_t L = (s.selectK ? s.Kmax : s.K) + s.m;
        b->Add(kStageBootstrap, "the replicate workspace of each thread (n x (3 + 2q))",
               "input 1 (n rows) and the thread count", workers, n, 3 + 2 * q);
        AddSplineFitBudget(b, kStageBootstrap, workers, n, s.p, s.d, q, L);
        b->Add(kStageBootstrap, "the kernel workspace of each replicate thread (3nq + 2G + 2n)",
               "input 1 (n rows) and the thread count", workers, 3 * n * q + 2 * G + 2 * n);
    }
}

// Threads alive at once on `s.workers` workers: the workers and the thread
// that runs the driver while the host's thread waits.
inline std::uint64_t KavrelThreadsAlive(const KavrelSizes& s) { return s.workers + 1; }

#endif
