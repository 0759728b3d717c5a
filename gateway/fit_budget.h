// Budget items shared by both plug-ins: the scratch of one spline single-index
// fit (Gauss-Newton with its least-squares solves) and of one kernel smoother.
// See gateway/memory_budget.h for stages and for adding items.
#ifndef GATEWAY_FIT_BUDGET_H
#define GATEWAY_FIT_BUDGET_H

#include <cstdint>

#include "gateway/memory_budget.h"

// `copies` fits at once (one per worker), n rows, L = K + m spline columns per link.
inline void AddSplineFitBudget(MemoryBudget* b, int stage, std::uint64_t copies, std::uint64_t n,
                               std::uint64_t p, std::uint64_t d, std::uint64_t q, std::uint64_t L)
{
    const std::uint64_t cols = q * (d + L), pq = p * q;
    b->Add(stage, "the spline design and its QR factor (4 x n x q*(d + K + m) per fit)",
           "input 1 (n rows) and the knot count", copies, 4, n, cols);
    b->Add(stage, "the spline bases ((q + 1) x n x (K + m) per fit)",
           "input 1 (n rows), the knot count and m", copies, q + 1, n, L);
    b->Add(stage, "the Jacobian (n x p*q per fit)", "input 1 (n rows), p and q", copies, n, pq);
    b->Add(stage, "the triangular factors (2 x (q*(d + K + m)) squared per fit)",
           "the knot count and m", copies, 2 * cols, cols);
    b->Add(stage, "the normal matrix ((p*q) squared per fit)", "p and q", copies, pq, pq);
}

// The window scratch of one kernel thread (engine/window.h, WindowScratch),
// in doubles: a bit per observation and the list of a narrow window, at most
// n/64 + 1 words and n/1024 + 2 ints; a table of variances adds the weights
// of its widest window, at most n.
inline std::uint64_t WindowScratchDoubles(std::uint64_t n, bool variances)
{
    return n / 32 + 2 + (variances ? n : 0);
}

// The kernel workspace of `workers` threads smoothing q links of n points onto
// G at up to `rows` bandwidths a link (tables of estimates and variances):
// each link's ordered index values, their order, its sorting scratch and
// partial response, the order of a table's units (at most 8 a thread and
// G/1024 + 2 a link and bandwidth), and per thread its window scratch.
inline void AddKernelBudget(MemoryBudget* b, int stage, std::uint64_t workers, std::uint64_t n,
                            std::uint64_t G, std::uint64_t q, std::uint64_t rows)
{
    b->Add(stage, "the ordered index values and partial responses (6n x q + 2G)",
           "input 1 (n rows)", 6 * n * q + 2 * G);
    b->Add(stage, "the order of a kernel table's units", "input 3 (G rows) and the thread count",
           8 * workers + rows * q * (G / 1024 + 2), 1, 1, 1, 4);
    b->Add(stage, "the window scratch of each kernel thread (n + n/32 + 2)",
           "input 1 (n rows) and the thread count", workers, WindowScratchDoubles(n, true));
}

// Threads alive at once on `workers` workers: the thread that runs the
// driver while the host's thread waits, the workers and, where F < workers
// units run at once, the floor(workers / F) threads inside each when that is
// 2 or more (so F <= workers / 2): at most workers + workers / 2 + 1.
inline std::uint64_t ThreadsAliveAtMost(std::uint64_t workers) { return workers + workers / 2 + 1; }

// The running kernel sums of one table of G points, q links and `rows`
// bandwidths: the points' order (G x q ints) and at most one run of 16 bytes
// per point and row.
inline void AddRunningSumsBudget(MemoryBudget* b, int stage, std::uint64_t tables, std::uint64_t G,
                                 std::uint64_t q, std::uint64_t rows)
{
    b->Add(stage, "the running kernel sums' point order and runs (G x q x (1 + 4 rows) ints)",
           "input 1 (n rows)", tables, G * q, 1 + 4 * rows, 4);
}

#endif
