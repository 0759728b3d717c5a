// The arrays one zelmor call takes, by stage, for the memory budget of the
// entry (gateway/memory_budget.h says how the stages add up and how to add an
// item). Element counts follow the scratch of the drivers and their stages;
// small vectors are left out. The counts have passed the entry's int-size
// checks, so the sums below cannot wrap; every product goes through the
// checked MemoryBudget::Add.
#ifndef ZELMOR_ZELMOR_BUDGET_H
#define ZELMOR_ZELMOR_BUDGET_H

#include <cstdint>

#include "engine/engine.h"
#include "gateway/fit_budget.h"
#include "gateway/memory_budget.h"

// The counts of a call, after the entry's checks (all non-negative).
struct ZelmorSizes {
    std::uint64_t n = 0, p = 0, d = 0, q = 0, q1 = 0, m = 0, K = 0, Kmax = 0, nK = 0;
    std::uint64_t J = 0, J1 = 0, J2 = 0, B = 0;
    bool selectK = false, selectH = false, bootstrap = false;
    bool spline = false;               // the spline statistic's least squares
    bool search = false;               // the start search in the observed fit and every replicate
    bool rowFlags = false;             // the trimmed statistic or output 3 keeps a flag per row
    bool alternativeResiduals = false; // bootstrap from the alternative's residuals
    bool leverage = false;             // bootstrap residuals rescaled by their leverage
    bool runningSums = false;          // kernel tables by running sums
    bool replicateKnots = false;       // every replicate chooses its knot count
    std::uint64_t workers = 1;         // threads that take a workspace of their own
};

enum {
    kZelmorWhole = 0,
    kZelmorFit = 1,
    kZelmorSearch = 2,
    kZelmorNullFit = 3,
    kZelmorReplicates = 4
};

inline void AddZelmorBudget(MemoryBudget* b, const ZelmorSizes& s)
{
    const std::uint64_t n = s.n, q = s.q, pq = s.p * s.q;
    const std::uint64_t Nc = q * (s.d + s.m + s.Kmax);
    const std::uint64_t Kfit = s.selectK ? s.Kmax : s.K;
    const std::uint64_t L = Kfit + s.m;
    const std::uint64_t levels = kSearchLevelCount; // points the search scores per link
    const std::uint64_t rows = s.selectH && n < levels ? levels : n; // rows of the link stores
    const std::uint64_t grid = s.selectH ? levels : n;               // points the kernel fills
    const std::uint64_t nullCols = 2 * s.q1 + L * (q - s.q1);        // widest null design

    b->Add(kZelmorWhole, "output 2 (B x 2 bootstrap sums)", "input 13 (B)", 2, s.B);
    b->Add(kZelmorWhole, "the data blocks (n x (3q + d*q + d + p + 5))", "input 1 (n rows)", n,
           3 * q + s.d * q + s.d + s.p + 5);
    b->Add(kZelmorWhole, "the link stores (2 x max(n, 100) x q)", "input 1 (n rows)", 2, rows, q);
    b->Add(kZelmorWhole, "the observed kernel design sums kept for the null fits (10n x q)",
           "input 1 (n rows)", 10, n, q);
    b->Add(kZelmorWhole, "the knot levels and coefficients (K_max + q*(d + m + K_max))",
           "input 3 (K_max)", s.Kmax + Nc);
    if (s.selectK)
        b->Add(kZelmorWhole, "the fits kept by the knot selection (one per candidate)",
               "input 3 (candidate count, K_max)", s.nK, pq + Nc + n * q);

    // The knot selection fits its candidates on up to one worker each.
    const std::uint64_t fits = s.selectK ? (s.workers < s.nK ? s.workers : s.nK) : 1;
    AddSplineFitBudget(b, kZelmorFit, fits, n, s.p, s.d, q, L);
    if (s.selectH) {
        b->Add(kZelmorSearch, "the estimates and variances of the search (100 x 2J x q)",
               "input 9 (J)", levels, 2 * s.J, q);
        b->Add(kZelmorSearch, "the candidate bandwidths (J x q)", "input 9 (J)", s.J, q);
    }
    AddKernelBudget(b, kZelmorSearch, s.workers, n, grid, q, s.J);
    if (s.runningSums) {
        AddRunningSumsBudget(b, kZelmorSearch, 1, n, q, 1);
        if (s.selectH) AddRunningSumsBudget(b, kZelmorSearch, 1, levels, q, 2 * s.J);
    }
    b->Add(kZelmorNullFit, "the null design and its QR (4 x n x (2*q1 + (K + m)*(q - q1)))",
           "input 1 (n rows), the knot count and q1", 4, n, nullCols);
    b->Add(kZelmorNullFit, "the null spline basis (n x (K + m))", "input 1 (n rows) and K", n, L);
    // The spline statistic: its design, QR and fitted values (n x (d*q + (K + m + p + 1)*q) x 3).
    const std::uint64_t splineCols = s.d * q + (L + s.p + 1) * q;
    if (s.spline)
        b->Add(kZelmorNullFit,
               "the spline statistic's design and its QR (3 x n x (d*q + (K + m + p + 1)*q))",
               "input 1 (n rows) and the knot count", 3, n, splineCols + 2);
    // The start search fits its starts on up to one worker each.
    if (s.search) AddSplineFitBudget(b, kZelmorFit, s.workers, n, s.p, s.d, q, L);

    // Every bootstrap worker refits the alternative and the null on its replicate.
    if (s.bootstrap && s.B > 0) {
        const std::uint64_t w = s.workers < s.B ? s.workers : s.B;
        // A replicate that chooses its knot count may fit up to K_max knots.
        const std::uint64_t Lrep = s.replicateKnots ? s.Kmax + s.m : L;
        const std::uint64_t nullRep = 2 * s.q1 + Lrep * (q - s.q1);
        const std::uint64_t splineRep = s.d * q + (Lrep + s.p + 1) * q;
        const std::uint64_t kernelThreads = w > 0 && s.workers / w > 1 ? s.workers / w : 1;
        b->Add(kZelmorReplicates, "the replicate workspace of each thread (n x (3q + 2))",
               "input 1 (n rows) and the thread count", w, n, 3 * q + 2);
        if (s.replicateKnots) {
            // Each replicate's knot selection keeps one fit per candidate and
            // fits them on its threads, each with the scratch of a K_max fit.
            const std::uint64_t fitsAtOnce = kernelThreads < s.nK ? kernelThreads : s.nK;
            b->Add(kZelmorReplicates, "the fits kept by each replicate thread's knot selection",
                   "input 3 (candidate count, K_max) and the thread count", w * s.nK,
                   pq + Nc + n * q);
            AddSplineFitBudget(b, kZelmorReplicates, w * fitsAtOnce, n, s.p, s.d, q, Lrep);
        } else {
            AddSplineFitBudget(b, kZelmorReplicates, w, n, s.p, s.d, q, L);
        }
        b->Add(kZelmorReplicates, "the null design of each thread (4 x n x (2*q1 + (K + m)*q))",
               "input 1 (n rows) and the thread count", w, 4 * n, nullRep);
        // Each replicate worker smooths at its n observations with its own
        // kernel scratch (residuals, partial responses, ordered links) and
        // keeps the design sums for its null fit (3 sums, the index, W and
        // points copied, the ordered links again: about 15n per link), with
        // a window scratch for each of its kernel threads.
        b->Add(kZelmorReplicates,
               "the kernel fit and design sums of each replicate thread (n x (15q + 2))",
               "input 1 (n rows) and the thread count", w, n, 15 * q + 2);
        b->Add(kZelmorReplicates, "the window scratch of every kernel thread (n/32 + 2)",
               "input 1 (n rows) and the thread count", w * kernelThreads,
               WindowScratchDoubles(n, false));
        if (s.runningSums) AddRunningSumsBudget(b, kZelmorReplicates, w, n, q, 1);
        if (s.spline)
            b->Add(kZelmorReplicates, "the spline statistic's design of each thread",
                   "input 1 (n rows) and the thread count", w, 3 * n, splineRep + 2);
        // Each replicate's start search: one screening fit on every thread.
        if (s.search) AddSplineFitBudget(b, kZelmorReplicates, s.workers, n, s.p, s.d, q, Lrep);
    }
    if (s.rowFlags)
        b->Add(kZelmorWhole, "the rows of the trimmed sums and output 3 (2n)", "input 1 (n rows)",
               n, 2);
    // The leverage: the spline design with its direction columns, factorised twice.
    if (s.leverage)
        b->Add(kZelmorWhole,
               "the leverage's design and its two QRs (3 x n x (d*q + (K + m + 2p + 1)*q))",
               "input 1 (n rows) and the knot count", 3, n, splineCols + s.p * q + 1);
    if (s.alternativeResiduals)
        b->Add(kZelmorWhole, "the alternative's fitted values and regular rows (2n)",
               "input 1 (n rows)", n, 2);
}

// Threads alive at once on `s.workers` workers: as in kavrel, the driver's
// thread, the workers and the threads inside the replicates (or fits) when
// fewer of them than workers run at once.
inline std::uint64_t ZelmorThreadsAlive(const ZelmorSizes& s)
{
    return ThreadsAliveAtMost(s.workers);
}

#endif
