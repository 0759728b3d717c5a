// Windowed local sums: the window of a point from the ordered index values,
// its observations in increasing order, and the sums of the kernel estimate
// and of its variance over them. The loop bodies are the reference sweeps'
// bodies term for term; only the set of j they visit differs (see window.h).
#include "engine/window.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/epanechnikov.h"
#include "toolkit/toolkit.h"

std::size_t NarrowRows(int n) { return (Extent(n) + 63) / 64 / 16 + 1; }

WindowScratch::WindowScratch(int n) { Fit(n); }

void WindowScratch::Fit(int n)
{
    // Every mark is clear between points, so the words kept stay clear.
    marks.resize((Extent(n) + 63) / 64, 0);
    rows.resize(NarrowRows(n));
}

void WindowScratch::FitWeights(std::size_t w)
{
    if (kappa.size() < w) kappa.resize(w);
}

bool AllFinite(const double* a, int n)
{
    for (int j = 0; j < n; ++j)
        if (!std::isfinite(a[j])) return false;
    return true;
}

bool WindowableBandwidth(double h) { return std::isfinite(h) && h >= 0x1p-400; }

// link->order: the observations by increasing x, ties by observation (x finite).
// The key of x + 0.0 (so -0.0 and +0.0 tie, as they compare equal) is its bit
// pattern with the sign bit set for x >= 0 and every bit flipped for x < 0,
// which orders as the doubles do; a least-significant-digit radix sort, eight
// bits a pass, is stable, so ties keep the observations' order. Passes whose
// digit is the same for every key are left out.
static void RadixOrder(LinkAxis* link, const double* x, std::size_t N)
{
    const int kDigitBits = 8, kPasses = 8;
    const std::size_t kBuckets = std::size_t(1) << kDigitBits;
    link->keys.resize(N);
    link->keysOut.resize(N);
    link->orderOut.resize(N);
    link->counts.resize(kBuckets * kPasses);
    std::uint64_t* keys = link->keys.data();
    std::uint64_t* keysOut = link->keysOut.data();
    int* order = link->order.data();
    int* orderOut = link->orderOut.data();
    std::uint32_t* counts = link->counts.data();
    std::fill(counts, counts + kBuckets * kPasses, 0u);
    for (std::size_t j = 0; j < N; ++j) {
        const double v = x[j] + 0.0;
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        u = (u >> 63) != 0 ? ~u : (u | (std::uint64_t(1) << 63));
        keys[j] = u;
        order[j] = static_cast<int>(j);
        for (int pass = 0; pass < kPasses; ++pass)
            ++counts[pass * kBuckets + ((u >> (pass * kDigitBits)) & (kBuckets - 1))];
    }
    for (int pass = 0; pass < kPasses; ++pass) {
        std::uint32_t* c = counts + pass * kBuckets;
        const int shift = pass * kDigitBits;
        if (c[(keys[0] >> shift) & (kBuckets - 1)] == N) continue; // one digit for all
        std::uint32_t at = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::uint32_t count = c[b];
            c[b] = at;
            at += count;
        }
        for (std::size_t j = 0; j < N; ++j) {
            const std::uint32_t to = c[(keys[j] >> shift) & (kBuckets - 1)]++;
            keysOut[to] = keys[j];
            orderOut[to] = order[j];
        }
        std::swap(keys, keysOut);
        std::swap(order, orderOut);
    }
    if (order != link->order.data()) std::copy(order, order + N, link->order.data());
}

void OrderLink(LinkAxis* link, const double* x, const double* v, int n, bool sort)
{
    link->x = x;
    link->v = v;
    link->n = n;
    link->ordered = false;
    link->finite = AllFinite(x, n) && AllFinite(v, n);
    if (!sort || n <= 0) return;
    const std::size_t N = Extent(n);
    link->xs.resize(N);
    link->order.resize(N);
    // v*v finite makes every out-of-window product with v finite as well.
    for (std::size_t j = 0; j < N; ++j)
        if (!std::isfinite(x[j]) || !std::isfinite(v[j] * v[j])) return;
    RadixOrder(link, x, N);
    int* order = link->order.data();
    for (std::size_t r = 0; r < N; ++r) link->xs[r] = x[order[r]];
    link->ordered = true;
}

// The candidate ranks of u0: a weight is non-zero only where
// delta*delta/h/h < 1, which with every square normal implies
// |delta| < h (1 + 2^-20); that wider range is an interval of ranks because
// x - u0 rounds monotonically in x. False where the window cannot be taken.
static bool CandidateRanks(const LinkAxis& link, double u0, double h, std::size_t* lo,
                           std::size_t* hi, double* maxDistance)
{
    if (!link.ordered || !std::isfinite(u0)) return false;
    const std::size_t N = Extent(link.n);
    const double* xs = link.xs.data();
    // x - u0 rounds monotonically in x, so the extremes are at the two ends.
    const double first = xs[0] - u0, last = xs[N - 1] - u0;
    if (!std::isfinite(first * first) || !std::isfinite(last * last)) return false;
    *maxDistance = std::max(std::fabs(first), std::fabs(last));
    const double c = h * (1.0 + 0x1p-20);
    *lo = FirstFalseRank(N, [&](std::size_t r) { return xs[r] - u0 < -c; });
    *hi = FirstFalseRank(N, [&](std::size_t r) { return xs[r] - u0 <= c; });
    return true;
}

std::size_t WindowExtent(const LinkAxis& link, double u0, double h)
{
    std::size_t lo = 0, hi = 0;
    double far = 0.0;
    if (!CandidateRanks(link, u0, h, &lo, &hi, &far)) return 0;
    return hi > lo ? hi - lo : 0;
}

bool FindWindow(WindowSpan* span, WindowScratch* scratch, const LinkAxis& link, double u0, double h,
                std::size_t sweepAbove, double* maxDistance)
{
    std::size_t lo = 0, hi = 0;
    if (!CandidateRanks(link, u0, h, &lo, &hi, maxDistance)) return false;
    if (hi < lo) hi = lo;
    const std::size_t w = hi - lo;
    if (w > sweepAbove) return false;
    span->lo = lo;
    span->hi = hi;
    const int* order = link.order.data();
    const std::size_t words = scratch->marks.size();
    span->listed = w * 16 < words;
    if (span->listed) {
        // Few observations among many: sorting them beats scanning the bits.
        int* rows = scratch->rows.data();
        for (std::size_t r = lo; r < hi; ++r) rows[r - lo] = order[r];
        std::sort(rows, rows + w);
        return true;
    }
    std::uint64_t* marks = scratch->marks.data();
    for (std::size_t r = lo; r < hi; ++r) {
        const std::size_t j = static_cast<std::size_t>(order[r]);
        marks[j / 64] |= std::uint64_t(1) << (j % 64);
    }
    return true;
}

void ClearWindow(WindowScratch* scratch, const WindowSpan& span, const LinkAxis& link)
{
    if (span.listed) return;
    std::uint64_t* marks = scratch->marks.data();
    const int* order = link.order.data();
    for (std::size_t r = span.lo; r < span.hi; ++r)
        marks[static_cast<std::size_t>(order[r]) / 64] = 0;
}

// A window of nearly every observation is summed faster by the sweep.
static std::size_t KernelSweepAbove(int n) { return Extent(n) - Extent(n) / 8; }

int WindowRows(WindowScratch* scratch, const LinkAxis& link, double u0, double h,
               double* maxDistance)
{
    WindowSpan span;
    if (!FindWindow(&span, scratch, link, u0, h, KernelSweepAbove(link.n), maxDistance)) return -1;
    if (span.listed) return static_cast<int>(span.Count());
    // A marked window is listed in rows, grown to hold it (not a table's path).
    std::vector<int> listed;
    listed.reserve(span.Count());
    ForWindowRows(scratch, span, true,
                  [&](std::size_t j) { listed.push_back(static_cast<int>(j)); });
    if (scratch->rows.size() < listed.size()) scratch->rows.resize(listed.size());
    std::copy(listed.begin(), listed.end(), scratch->rows.begin());
    return static_cast<int>(listed.size());
}

// ---- Kernel estimate ----

namespace {

struct KernelSums {
    double S0 = 0.0, S1 = 0.0, S2 = 0.0, T0 = 0.0, T1 = 0.0;
};

// Term j of the weighted least-squares sums; squares formed before they multiply.
inline void AddKernelTerm(KernelSums* s, const double* x, const double* y, const double* v,
                          std::size_t j, double u0, double h)
{
    const double delta = x[j] - u0;
    const double kappa = EpanechnikovWeight(delta, h);
    const double vv = v[j] * v[j];
    s->S0 += kappa * vv;
    s->S1 += kappa * delta * vv;
    s->S2 += kappa * (delta * delta) * vv;
    s->T0 += kappa * y[j] * v[j];
    s->T1 += kappa * delta * y[j] * v[j];
}

// A local determinant below 1/n in magnitude gives 0; NaN fails the test.
inline double InterceptFrom(const KernelSums& s, int n)
{
    const double Delta = s.S0 * s.S2 - s.S1 * s.S1;
    if (1.0 / n > std::fabs(Delta)) return 0.0;
    return (s.S2 * s.T0 - s.S1 * s.T1) / Delta;
}

// True when a sum or product of the intercept is not finite.
inline bool Overflowed(const KernelSums& s)
{
    return !(std::isfinite(s.S0) && std::isfinite(s.S1) && std::isfinite(s.S2) &&
             std::isfinite(s.T0) && std::isfinite(s.T1) && std::isfinite(s.S0 * s.S2) &&
             std::isfinite(s.S1 * s.S1) && std::isfinite(s.S2 * s.T0) &&
             std::isfinite(s.S1 * s.T1));
}

// Finite inputs at a finite point with h > 0: a non-finite value is an overflow.
inline bool Rescalable(const LinkAxis& link, bool yFinite, double u0, double h)
{
    return link.finite && yFinite && std::isfinite(u0) && std::isfinite(h) && h > 0.0;
}

// Response part of term j, as AddKernelTerm forms it.
inline void AddResponseTerm(KernelSums* s, const double* x, const double* y, const double* v,
                            std::size_t j, double u0, double h)
{
    const double delta = x[j] - u0;
    const double kappa = EpanechnikovWeight(delta, h);
    s->T0 += kappa * y[j] * v[j];
    s->T1 += kappa * delta * y[j] * v[j];
}

// The window of u0 for sums that need y finite; false: take the sweep.
inline bool ResponseWindow(WindowSpan* span, const LinkAxis& link, bool yFinite, double u0,
                           double h, WindowScratch* scratch)
{
    double maxDistance = 0.0;
    if (!yFinite || !WindowableBandwidth(h)) return false;
    return FindWindow(span, scratch, link, u0, h, KernelSweepAbove(link.n), &maxDistance);
}

} // namespace

double LocalLinearSweep(const double* x, const double* y, const double* v, int n, double u0,
                        double h)
{
    KernelSums s;
    for (int j = 0; j < n; ++j) AddKernelTerm(&s, x, y, v, static_cast<std::size_t>(j), u0, h);
    if (Overflowed(s) && std::isfinite(u0) && std::isfinite(h) && h > 0.0 && AllFinite(x, n) &&
        AllFinite(y, n) && AllFinite(v, n))
        return RescaledLocalLinear(x, y, v, n, u0, h);
    return InterceptFrom(s, n);
}

static KernelSums SumsAt(const LinkAxis& link, const double* y, bool yFinite, double u0, double h,
                         WindowScratch* scratch)
{
    KernelSums s;
    WindowSpan span;
    if (!ResponseWindow(&span, link, yFinite, u0, h, scratch)) {
        for (int j = 0; j < link.n; ++j)
            AddKernelTerm(&s, link.x, y, link.v, static_cast<std::size_t>(j), u0, h);
        return s;
    }
    ForWindowRows(scratch, span, true,
                  [&](std::size_t j) { AddKernelTerm(&s, link.x, y, link.v, j, u0, h); });
    return s;
}

double LocalLinearAt(const LinkAxis& link, const double* y, bool yFinite, double u0, double h,
                     WindowScratch* scratch)
{
    const KernelSums s = SumsAt(link, y, yFinite, u0, h, scratch);
    if (Overflowed(s) && Rescalable(link, yFinite, u0, h))
        return RescaledLocalLinear(link.x, y, link.v, link.n, u0, h);
    return InterceptFrom(s, link.n);
}

double LocalLinearFromDesign(const LinkAxis& link, const double* y, bool yFinite, double u0,
                             double h, const double* design, WindowScratch* scratch)
{
    KernelSums s;
    s.S0 = design[0];
    s.S1 = design[1];
    s.S2 = design[2];
    WindowSpan span;
    if (!ResponseWindow(&span, link, yFinite, u0, h, scratch)) {
        for (int j = 0; j < link.n; ++j)
            AddResponseTerm(&s, link.x, y, link.v, static_cast<std::size_t>(j), u0, h);
    } else {
        ForWindowRows(scratch, span, true,
                      [&](std::size_t j) { AddResponseTerm(&s, link.x, y, link.v, j, u0, h); });
    }
    if (Overflowed(s) && Rescalable(link, yFinite, u0, h))
        return RescaledLocalLinear(link.x, y, link.v, link.n, u0, h);
    return InterceptFrom(s, link.n);
}

bool DesignSumsStore::Matches(int k, const double* xk, const double* vk, const double* uk,
                              double hk, int nk, int Gk) const
{
    if (k < 0 || k >= q || nk != n || Gk != G || n <= 0 || G <= 0) return false;
    const std::size_t N = Extent(n), NG = Extent(G), K = static_cast<std::size_t>(k);
    const auto same = [](const double* a, const double* b, std::size_t count) {
        return std::memcmp(a, b, count * sizeof(double)) == 0;
    };
    return same(&h[K], &hk, 1) && same(x.data() + K * N, xk, N) && same(v.data() + K * N, vk, N) &&
           same(u.data() + K * NG, uk, NG);
}

// ---- Pointwise variance ----

namespace {

struct DesignSums {
    double S0 = 0.0, S1 = 0.0, S2 = 0.0;
};

// First pass, term j: the weight, kept for the second pass, and S0, S1, S2.
inline double AddDesignTerm(DesignSums* s, const double* x, const double* v, std::size_t j,
                            double u0, double h)
{
    const double delta = x[j] - u0;
    const double kj = EpanechnikovWeight(delta, h);
    const double vv = v[j] * v[j];
    s->S1 += delta * kj * vv;
    s->S2 += (delta * delta) * kj * vv;
    s->S0 += kj * vv;
    return kj;
}

// Second pass, term j: a_j = (S2 - (x_j - u0) S1) e_j kappa_j v_j, multiplied in that order.
inline double SquaredWeightTerm(const DesignSums& s, const double* x, const double* e,
                                const double* v, std::size_t j, double u0, double kappa)
{
    const double a = (s.S2 - (x[j] - u0) * s.S1) * e[j] * kappa * v[j];
    return a * a;
}

// Only an exactly singular local design gives 0 (NaN is not equal to 0).
inline double VarianceFrom(const DesignSums& s, double V)
{
    const double Delta = s.S2 * s.S0 - s.S1 * s.S1;
    return Delta == 0.0 ? 0.0 : V / (Delta * Delta);
}

} // namespace

namespace {

struct VarianceParts {
    DesignSums s;
    double V = 0.0;
};

// The two sweeps over all n; the weights are kept in kappa when it holds n
// (kept > = n), else formed again in the second sweep (the same bits).
VarianceParts SweepParts(const double* x, const double* e, const double* v, int n, double u0,
                         double h, double* kappa, std::size_t kept)
{
    const std::size_t N = Extent(n);
    VarianceParts p;
    if (kappa != nullptr && kept >= N) {
        for (std::size_t j = 0; j < N; ++j) kappa[j] = AddDesignTerm(&p.s, x, v, j, u0, h);
        for (std::size_t j = 0; j < N; ++j) p.V += SquaredWeightTerm(p.s, x, e, v, j, u0, kappa[j]);
        return p;
    }
    for (std::size_t j = 0; j < N; ++j) AddDesignTerm(&p.s, x, v, j, u0, h);
    for (std::size_t j = 0; j < N; ++j)
        p.V += SquaredWeightTerm(p.s, x, e, v, j, u0, EpanechnikovWeight(x[j] - u0, h));
    return p;
}

// True when a sum or product of the variance is not finite.
inline bool Overflowed(const VarianceParts& p)
{
    const DesignSums& s = p.s;
    const double Delta = s.S2 * s.S0 - s.S1 * s.S1;
    return !(std::isfinite(s.S0) && std::isfinite(s.S1) && std::isfinite(s.S2) &&
             std::isfinite(p.V) && std::isfinite(s.S2 * s.S0) && std::isfinite(s.S1 * s.S1) &&
             std::isfinite(Delta * Delta));
}

} // namespace

double LocalVarianceSweep(const double* x, const double* e, const double* v, int n, double u0,
                          double h, double* kappa)
{
    if (n <= 0) return 0.0;
    const VarianceParts p = SweepParts(x, e, v, n, u0, h, kappa, Extent(n));
    if (Overflowed(p) && std::isfinite(u0) && std::isfinite(h) && h > 0.0 && AllFinite(x, n) &&
        AllFinite(e, n) && AllFinite(v, n))
        return RescaledLocalVariance(x, e, v, n, u0, h);
    return VarianceFrom(p.s, p.V);
}

double MaxMagnitude(const double* e, int n)
{
    double most = 0.0;
    for (int j = 0; j < n; ++j) {
        const double a = std::fabs(e[j]);
        if (std::isnan(a)) return a;
        most = std::max(most, a);
    }
    return most;
}

// The sums of the variance at u0: over the window where it can be taken (of
// any width: the weights of its observations are kept in scratch->kappa when
// it holds them, else formed again), by the sweeps otherwise.
static VarianceParts VariancePartsAt(const LinkAxis& link, const double* e, double eMax, double u0,
                                     double h, WindowScratch* scratch)
{
    double maxDistance = 0.0;
    WindowSpan span;
    double* kappa = scratch->kappa.data();
    const std::size_t kept = scratch->kappa.size();
    if (!(std::isfinite(eMax) && WindowableBandwidth(h)) ||
        !FindWindow(&span, scratch, link, u0, h, Extent(link.n), &maxDistance))
        return SweepParts(link.x, e, link.v, link.n, u0, h, kappa, kept);
    const bool keep = kept >= span.Count();
    VarianceParts p;
    std::size_t r = 0;
    ForWindowRows(scratch, span, false, [&](std::size_t j) {
        const double k = AddDesignTerm(&p.s, link.x, link.v, j, u0, h);
        if (keep) kappa[r++] = k;
    });
    // Out of the window a_j is (S2 - delta S1) e_j times an exact zero; that is
    // a zero only while (S2 - delta S1) e_j stays finite, which this bound
    // (rounding included) guarantees for every j.
    const double bound = (std::fabs(p.s.S2) + maxDistance * std::fabs(p.s.S1)) * eMax;
    if (!(bound <= 0x1p1000)) {
        ClearWindow(scratch, span, link);
        return SweepParts(link.x, e, link.v, link.n, u0, h, kappa, kept);
    }
    r = 0;
    ForWindowRows(scratch, span, true, [&](std::size_t j) {
        const double k = keep ? kappa[r++] : EpanechnikovWeight(link.x[j] - u0, h);
        p.V += SquaredWeightTerm(p.s, link.x, e, link.v, j, u0, k);
    });
    return p;
}

double LocalVarianceAt(const LinkAxis& link, const double* e, double eMax, double u0, double h,
                       WindowScratch* scratch)
{
    if (link.n <= 0) return 0.0;
    const VarianceParts p = VariancePartsAt(link, e, eMax, u0, h, scratch);
    if (Overflowed(p) && link.finite && std::isfinite(eMax) && std::isfinite(u0) &&
        std::isfinite(h) && h > 0.0)
        return RescaledLocalVariance(link.x, e, link.v, link.n, u0, h);
    return VarianceFrom(p.s, p.V);
}

// ---- Every link at several bandwidths ----

void PartialResponses(std::vector<double>* Y, const double* W, const double* ghat, const double* r,
                      int n, int q)
{
    const std::size_t N = Extent(n), Q = Extent(q);
    Y->resize(N * Q);
    for (std::size_t k = 0; k < Q; ++k)
        for (std::size_t j = 0; j < N; ++j) (*Y)[j + k * N] = W[j + k * N] * ghat[j + k * N] + r[j];
}

void OrderLinks(std::vector<LinkAxis>* links, const double* U, const double* W, int n, int q,
                std::size_t points, const Parallel& par)
{
    const std::size_t N = Extent(n), Q = Extent(q);
    links->resize(Q);
    // Below a handful of evaluations a sweep per point is cheaper than a sort.
    const bool sort = points >= 4 && n > 1;
    if (sort)
        for (std::size_t k = 0; k < Q; ++k) {
            (*links)[k].xs.resize(N);
            (*links)[k].order.resize(N);
        }
    RunUnits(Q, par,
             [&](std::size_t k, int) { OrderLink(&(*links)[k], U + k * N, W + k * N, n, sort); });
}

// Units (link, row, piece of the grid); enough pieces that every worker has
// several units, and none longer than kPointsPerUnit points, so that Ctrl-C,
// answered between units, is answered within a fraction of a second on any
// grid. Which unit computes a value changes no bit.
const std::size_t kPointsPerUnit = 1024;

struct TableUnits {
    std::size_t rows, q;
    Ranges pieces;
    TableUnits(std::size_t rows_, std::size_t q_, std::size_t G, const Parallel& par)
        : rows(rows_), q(q_), pieces(G, PiecesFor(rows_ * q_, G, par), 8)
    {
    }
    static std::size_t PiecesFor(std::size_t fits, std::size_t G, const Parallel& par)
    {
        const std::size_t bounded = (G + kPointsPerUnit - 1) / kPointsPerUnit;
        if (par.threads <= 1 || fits == 0) return std::max<std::size_t>(1, bounded);
        return std::max((8 * static_cast<std::size_t>(par.threads) + fits - 1) / fits, bounded);
    }
    std::size_t Count() const { return rows * q * pieces.count; }
};

// A table's window scratch is sized by its units: marks and the narrow list
// for every table, and for a variance table the weights of its widest window.
enum TableKind { kEstimates, kVariances };

// Widest window of a table's points (the variance's weights per worker):
// each unit's widest on the workers, the largest of them after.
static std::size_t WidestWindow(const LinkAxis* links, const TableUnits& units, const double* hs,
                                std::size_t L, const double* grid, std::size_t NG,
                                const Parallel& par)
{
    std::vector<std::size_t> widest(units.Count(), 0);
    const std::size_t P = units.pieces.count, R = units.rows;
    RunUnits(units.Count(), par, [&](std::size_t unit, int) {
        const std::size_t piece = unit % P, i = unit / P % R, k = unit / P / R;
        const double h = hs[i + L * k];
        if (!WindowableBandwidth(h)) return;
        for (std::size_t j = units.pieces.Start(piece); j < units.pieces.Start(piece + 1); ++j)
            widest[unit] = std::max(widest[unit], WindowExtent(links[k], grid[j + NG * k], h));
    });
    std::size_t most = 0;
    for (std::size_t w : widest) most = std::max(most, w);
    return most;
}

// The order in which the workers take the units: rows of wider bandwidths
// (more observations a point) first, so that the last units handed out are
// short ones and no worker is left with a long unit at the end. A NaN
// bandwidth counts as 0 (its points take a sweep but are rare); the order is
// stable, so it depends on the bandwidths alone.
static std::vector<std::uint32_t> WidestFirst(const TableUnits& units, const double* hs,
                                              std::size_t L)
{
    const std::size_t count = units.Count(), P = units.pieces.count, R = units.rows;
    std::vector<std::uint32_t> order(count);
    for (std::size_t u = 0; u < count; ++u) order[u] = static_cast<std::uint32_t>(u);
    const auto width = [&](std::uint32_t u) {
        const std::size_t i = u / P % R, k = u / P / R;
        const double h = hs[i + L * k];
        return std::isnan(h) ? 0.0 : std::fabs(h);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return width(a) > width(b); });
    return order;
}

template <class PointValue>
static void RunTable(double* out, const LinkAxis* links, std::size_t Q, const TablePoints& at,
                     const Parallel& par, std::vector<WindowScratch>* windows, TableKind kind,
                     PointValue value)
{
    const double *hs = at.hs, *grid = at.grid;
    const std::size_t R = Extent(at.rows), NG = Extent(at.G);
    const std::size_t L = Extent(at.lead);
    if (Q == 0 || R == 0 || NG == 0) return;
    const TableUnits units(R, Q, NG, par);
    const int n = links[0].n;
    // One scratch per worker, taken before the run (kept by the caller when given).
    std::vector<WindowScratch> local;
    std::vector<WindowScratch>& scratch = windows != nullptr ? *windows : local;
    const std::size_t workers = static_cast<std::size_t>(WorkerCount(par, units.Count()));
    const std::size_t weights =
        kind == kVariances ? WidestWindow(links, units, hs, L, grid, NG, par) : 0;
    if (scratch.size() < workers) scratch.resize(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        scratch[w].Fit(n);
        scratch[w].FitWeights(weights);
    }
    std::vector<std::uint32_t> order;
    if (workers > 1 && R * Q > 1) order = WidestFirst(units, hs, L);
    RunUnits(units.Count(), par, [&](std::size_t at, int worker) {
        const std::size_t unit = order.empty() ? at : order[at];
        const std::size_t piece = unit % units.pieces.count;
        const std::size_t i = unit / units.pieces.count % R;
        const std::size_t k = unit / units.pieces.count / R;
        const double h = hs[i + L * k];
        double* column = out + NG * (i + R * k);
        const double* points = grid + NG * k;
        for (std::size_t j = units.pieces.Start(piece); j < units.pieces.Start(piece + 1); ++j)
            column[j] = value(k, j, points[j], h, &scratch[static_cast<std::size_t>(worker)]);
    });
}

void KernelTable(double* E, const std::vector<LinkAxis>& links, const double* Y,
                 const TablePoints& at, const KernelSettings& kernel, const Parallel& par,
                 KernelWork* work)
{
    const std::size_t Q = links.size();
    if (Q == 0) return;
    if (kernel.runningSums) {
        RunningKernelTable(E, links, Y, at, par, work);
        return;
    }
    KernelWork local;
    if (work == nullptr) work = &local;
    const std::size_t N = Extent(links[0].n);
    std::vector<char>& finite = work->finite;
    finite.resize(Q);
    for (std::size_t k = 0; k < Q; ++k) finite[k] = AllFinite(Y + k * N, links[k].n);
    RunTable(E, links.data(), Q, at, par, &work->windows, kEstimates,
             [&](std::size_t k, std::size_t, double u0, double h, WindowScratch* s) {
                 return LocalLinearAt(links[k], Y + k * N, finite[k] != 0, u0, h, s);
             });
}

void KernelTableKeeping(double* E, DesignSumsStore* keep, std::vector<LinkAxis>* ordered,
                        const double* Y, const TablePoints& at, const KernelSettings& kernel,
                        const Parallel& par, KernelWork* work)
{
    const std::vector<LinkAxis>& links = *ordered;
    const std::size_t Q = links.size(), NG = Extent(at.G);
    if (Q == 0) return;
    if (kernel.runningSums) {
        // No design sums to keep: a later fit on the same links finds none.
        keep->n = keep->G = keep->q = 0;
        RunningKernelTable(E, links, Y, at, par, work);
        return;
    }
    KernelWork local;
    if (work == nullptr) work = &local;
    const int n = links[0].n;
    const std::size_t N = Extent(n);
    keep->n = n;
    keep->G = at.G;
    keep->q = static_cast<int>(Q);
    keep->S.resize(3 * NG * Q);
    // The links were ordered over the caller's columns (OrderLinks), never over keep's copies.
    keep->x.resize(N * Q);
    keep->v.resize(N * Q);
    for (std::size_t k = 0; k < Q; ++k) {
        std::copy(links[k].x, links[k].x + N, keep->x.begin() + k * N);
        std::copy(links[k].v, links[k].v + N, keep->v.begin() + k * N);
    }
    keep->u.assign(at.grid, at.grid + NG * Q);
    keep->h.assign(at.hs, at.hs + Q);
    std::vector<char>& finite = work->finite;
    finite.resize(Q);
    for (std::size_t k = 0; k < Q; ++k) finite[k] = AllFinite(Y + k * N, n);
    double* S = keep->S.data();
    RunTable(E, links.data(), Q, TablePoints{at.grid, at.G, at.hs}, par, &work->windows, kEstimates,
             [&](std::size_t k, std::size_t j, double u0, double h, WindowScratch* scratch) {
                 const KernelSums s = SumsAt(links[k], Y + k * N, finite[k] != 0, u0, h, scratch);
                 double* sums = S + 3 * (j + NG * k);
                 sums[0] = s.S0;
                 sums[1] = s.S1;
                 sums[2] = s.S2;
                 if (Overflowed(s) && Rescalable(links[k], finite[k] != 0, u0, h))
                     return RescaledLocalLinear(links[k].x, Y + k * N, links[k].v, n, u0, h);
                 return InterceptFrom(s, n);
             });
    keep->links.swap(*ordered);
    for (std::size_t k = 0; k < Q; ++k) {
        keep->links[k].x = keep->x.data() + k * N;
        keep->links[k].v = keep->v.data() + k * N;
    }
}

void KernelFromDesign(double* out, const LinkAxis& link, const double* y, const double* design,
                      const TablePoints& at, const Parallel& par,
                      std::vector<WindowScratch>* windows)
{
    const bool finite = AllFinite(y, link.n);
    RunTable(out, &link, 1, TablePoints{at.grid, at.G, at.hs}, par, windows, kEstimates,
             [&](std::size_t, std::size_t j, double u0, double hk, WindowScratch* scratch) {
                 return LocalLinearFromDesign(link, y, finite, u0, hk, design + 3 * j, scratch);
             });
}

void VarianceTable(double* V, const std::vector<LinkAxis>& links, const double* e,
                   const TablePoints& at, const Parallel& par)
{
    if (links.empty()) return;
    const double eMax = MaxMagnitude(e, links[0].n);
    RunTable(V, links.data(), links.size(), at, par, nullptr, kVariances,
             [&](std::size_t k, std::size_t, double u0, double h, WindowScratch* s) {
                 return LocalVarianceAt(links[k], e, eMax, u0, h, s);
             });
}
