// Kernel tables by running sums over the ordered index values (window.h,
// RunningKernelTable): an approximate, opt-in alternative to the exact window
// sums for large n, O(n log n) per table.
//
// With z = (x - c)/h and tau = (u0 - c)/h the Epanechnikov sums at u0 are
//   S0 = 0.75 (Z0 - Z2)/h, S1 = 0.75 (Z1 - Z3), S2 = 0.75 h (Z2 - Z4),
//   T0 = 0.75 (Y0 - Y2)/h, T1 = 0.75 (Y1 - Y3),
// where Zm = sum v^2 (z - tau)^m and Ym = sum y v (z - tau)^m over the window.
// The moments about c are differences of two running sums; the same computed
// term enters both, so its rounding cancels in the difference, and the
// compensated sums keep the difference accurate however much lies between.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/window.h"
#include "toolkit/toolkit.h"

namespace {

// Neumaier's compensated sum: s + c carries about twice the precision of s.
struct Compensated {
    double s = 0.0, c = 0.0;
    void Add(double t)
    {
        const double u = s + t;
        if (std::fabs(s) >= std::fabs(t))
            c += (s - u) + t;
        else
            c += (t - u) + s;
        s = u;
    }
};

// Running sums of v^2 z^m (m = 0..4) and y v z^m (m = 0..3) over ranks [0, at).
struct RunningMoments {
    Compensated m[9];
    std::size_t at = 0;
};

inline void AddRank(RunningMoments* a, const LinkAxis& link, const double* y, std::size_t r,
                    double c, double h)
{
    const std::size_t j = static_cast<std::size_t>(link.order[r]);
    const double z = (link.xs[r] - c) / h;
    const double z2 = z * z;
    const double z3 = z2 * z;
    const double z4 = z2 * z2;
    const double vv = link.v[j] * link.v[j];
    const double yv = y[j] * link.v[j];
    a->m[0].Add(vv);
    a->m[1].Add(vv * z);
    a->m[2].Add(vv * z2);
    a->m[3].Add(vv * z3);
    a->m[4].Add(vv * z4);
    a->m[5].Add(yv);
    a->m[6].Add(yv * z);
    a->m[7].Add(yv * z2);
    a->m[8].Add(yv * z3);
}

inline void AdvanceTo(RunningMoments* a, std::size_t to, const LinkAxis& link, const double* y,
                      double c, double h)
{
    for (; a->at < to; ++a->at) AddRank(a, link, y, a->at, c, h);
}

// The exact window's test: rho = delta*delta/h/h < 1 (as EpanechnikovWeight).
inline bool InWindow(double x, double u0, double h)
{
    const double delta = x - u0;
    return delta * delta / h / h < 1.0;
}

// Moments of (z - tau) from those of z: M'm = sum_k C(m,k) (-tau)^(m-k) Mk.
inline void ShiftMoments(double* out, const double* M, int count, double tau)
{
    const double t = -tau, t2 = t * t, t3 = t2 * t, t4 = t2 * t2;
    out[0] = M[0];
    out[1] = M[1] + t * M[0];
    out[2] = M[2] + 2.0 * t * M[1] + t2 * M[0];
    out[3] = M[3] + 3.0 * t * M[2] + 3.0 * t2 * M[1] + t3 * M[0];
    if (count > 4) out[4] = M[4] + 4.0 * t * M[3] + 6.0 * t2 * M[2] + 4.0 * t3 * M[1] + t4 * M[0];
}

// Estimate at u0 from the window's moments about c; false when the point must
// take the exact sums (sums not finite, or a local determinant whose error
// bound does not settle it against 0 and the 1/n threshold).
bool EstimateFromMoments(double* out, const RunningMoments& lo, const RunningMoments& hi,
                         double tau, double h, int n)
{
    double M[9];
    for (int i = 0; i < 9; ++i) M[i] = (hi.m[i].s - lo.m[i].s) + (hi.m[i].c - lo.m[i].c);
    double Z[5], Y[4];
    ShiftMoments(Z, M, 5, tau);
    ShiftMoments(Y, M + 5, 4, tau);
    const double S0 = 0.75 * (Z[0] - Z[2]) / h;
    const double S1 = 0.75 * (Z[1] - Z[3]);
    const double S2 = 0.75 * h * (Z[2] - Z[4]);
    const double T0 = 0.75 * (Y[0] - Y[2]) / h;
    const double T1 = 0.75 * (Y[1] - Y[3]);
    const double Delta = S0 * S2 - S1 * S1;
    const double numerator = S2 * T0 - S1 * T1;
    if (!(std::isfinite(Delta) && std::isfinite(numerator) && std::isfinite(Z[0] * Z[0])))
        return false;
    // |z| < 1.5 and |tau| <= 0.5 in a run: each Zm carries at most about
    // 200 eps Z0 and Delta about 1500 eps (0.75 Z0)^2; 2^-40 covers that. The
    // exact sums are taken unless that bound is below 2^-30 of the determinant.
    const double bound = 0x1p-40 * 0.5625 * (Z[0] * Z[0]);
    const double threshold = 1.0 / n;
    if (!(std::fabs(Delta) > 0x1p30 * bound) || std::fabs(std::fabs(Delta) - threshold) <= bound)
        return false;
    *out = threshold > std::fabs(Delta) ? 0.0 : numerator / Delta;
    return true;
}

// A run of consecutive ordered points of link k at bandwidth row i.
struct Run {
    std::uint32_t k, i, begin, end;
};

const std::size_t kRunPoints = 4096;

} // namespace

void RunningKernelTable(double* E, const std::vector<LinkAxis>& links, const double* Y,
                        const TablePoints& at, const Parallel& par, KernelWork* work)
{
    const std::size_t Q = links.size(), NG = Extent(at.G), R = Extent(at.rows);
    const std::size_t L = Extent(at.lead);
    if (Q == 0 || NG == 0 || R == 0) return;
    KernelWork local;
    if (work == nullptr) work = &local;
    const int n = links[0].n;
    const std::size_t N = Extent(n);

    // Points of each link in increasing order (ties by position); a link with a
    // non-finite point or response, or not ordered, takes the exact sums.
    std::vector<int> pointOrder(NG * Q);
    std::vector<char> usable(Q);
    for (std::size_t k = 0; k < Q; ++k) {
        const double* u = at.grid + NG * k;
        int* ord = pointOrder.data() + NG * k;
        for (std::size_t j = 0; j < NG; ++j) ord[j] = static_cast<int>(j);
        usable[k] = links[k].ordered && n > 0 && AllFinite(u, at.G) && AllFinite(Y + k * N, n);
        if (usable[k])
            std::sort(ord, ord + NG,
                      [u](int a, int b) { return u[a] < u[b] || (u[a] == u[b] && a < b); });
    }

    // Runs: at most h/2 wide and kRunPoints long, cut by the data alone.
    std::vector<Run> runs;
    for (std::size_t k = 0; k < Q; ++k)
        for (std::size_t i = 0; i < R; ++i) {
            const double h = at.hs[i + L * k];
            const double* u = at.grid + NG * k;
            const int* ord = pointOrder.data() + NG * k;
            const bool windowed = usable[k] && WindowableBandwidth(h);
            std::size_t b = 0;
            while (b < NG) {
                std::size_t e = b + 1;
                if (windowed) {
                    const double c = u[ord[b]];
                    while (e < NG && e - b < kRunPoints && u[ord[e]] - c <= 0.5 * h) ++e;
                } else {
                    e = std::min(NG, b + kRunPoints);
                }
                runs.push_back(Run{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i),
                                   static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e)});
                b = e;
            }
        }

    std::vector<WindowScratch>& scratch = work->windows;
    const std::size_t workers = static_cast<std::size_t>(WorkerCount(par, runs.size()));
    if (scratch.size() < workers) scratch.resize(workers);
    for (std::size_t w = 0; w < workers; ++w) scratch[w].Fit(n);
    RunUnits(runs.size(), par, [&](std::size_t unit, int worker) {
        const Run& run = runs[unit];
        const LinkAxis& link = links[run.k];
        const double h = at.hs[run.i + L * run.k];
        const double* u = at.grid + NG * run.k;
        const double* y = Y + run.k * N;
        const int* ord = pointOrder.data() + NG * run.k;
        double* column = E + NG * (run.i + R * run.k);
        WindowScratch* s = &scratch[static_cast<std::size_t>(worker)];
        const bool yFinite = usable[run.k] != 0 || AllFinite(y, n);
        if (!(usable[run.k] && WindowableBandwidth(h))) {
            for (std::size_t p = run.begin; p < run.end; ++p)
                column[ord[p]] = LocalLinearAt(link, y, yFinite, u[ord[p]], h, s);
            return;
        }
        const double c = u[ord[run.begin]];
        const double* xs = link.xs.data();
        RunningMoments below, upTo;
        bool started = false;
        for (std::size_t p = run.begin; p < run.end; ++p) {
            const double u0 = u[ord[p]];
            const std::size_t lo = FirstFalseRank(
                N, [&](std::size_t r) { return xs[r] < u0 && !InWindow(xs[r], u0, h); });
            const std::size_t hi = FirstFalseRank(
                N, [&](std::size_t r) { return xs[r] < u0 || InWindow(xs[r], u0, h); });
            if (!started) {
                below.at = upTo.at = lo;
                started = true;
            }
            double value = 0.0;
            bool done = false;
            if (hi <= lo) {
                done = true; // empty window: every sum is 0
            } else if (lo >= below.at && hi >= upTo.at) {
                AdvanceTo(&below, lo, link, y, c, h);
                AdvanceTo(&upTo, hi, link, y, c, h);
                done = EstimateFromMoments(&value, below, upTo, (u0 - c) / h, h, n);
            }
            column[ord[p]] = done ? value : LocalLinearAt(link, y, yFinite, u0, h, s);
        }
    });
}
