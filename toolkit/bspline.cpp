// B-spline basis: BsplineBasis, BsplineMatrix, BsplineDerivative.
//
// Cox-de Boor recursion:
//   B(i,1)(x) = 1 on t[i] <= x < t[i+1] (no upper bound when t[i+1] is the last knot value)
//   B(i,k)(x) = ((x - t[i]) B(i,k-1)(x)) / (t[i+k-1] - t[i])
//             + ((t[i+k] - x) B(i+1,k-1)(x)) / (t[i+k] - t[i+1]),
// a term with a denominator of exactly 0.0 left out. The lower-order functions are
// evaluated once per level (a triangular table) instead of once per branch of the
// recursion; every value is formed by the same operations in the same order, so the
// results are those of the direct recursion bit for bit. BsplineMatrix evaluates,
// where it can, only the `order` functions that are not zero at a point (below).
#include "toolkit/toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

typedef std::ptrdiff_t idx;

static const double kNaN = std::numeric_limits<double>::quiet_NaN();
static const int kNoLowerLevel = std::numeric_limits<int>::min();
static const idx kCountedSpan = 64; // up to this many knots the span is counted

// Writes B(i0 + c, order) at the n points into column c of out (n x ncols), for
// c = 0 .. ncols - 1. Needs order >= 1, i0 >= 0, i0 + ncols - 1 + order <= nt - 1.
static void BasisColumns(idx order, const double* t, idx nt, const double* x, idx n, idx i0,
                         idx ncols, double* out)
{
    const idx width = ncols + order - 1; // functions needed at order 1
    std::vector<double> cur(static_cast<std::size_t>(width * n));
    std::vector<double> nxt(static_cast<std::size_t>(width * n));
    const double tlast = t[nt - 1];
    for (idx c = 0; c < width; ++c) {
        const idx i = i0 + c;
        double* col = cur.data() + c * n;
        const double lo = t[i], hi = t[i + 1];
        if (tlast > hi) {
            for (idx j = 0; j < n; ++j) col[j] = (lo <= x[j] && x[j] < hi) ? 1.0 : 0.0;
        } else {
            for (idx j = 0; j < n; ++j) col[j] = (lo <= x[j]) ? 1.0 : 0.0;
        }
    }
    for (idx k = 2; k <= order; ++k) {
        const idx w = ncols + order - k; // functions needed at order k
        for (idx c = 0; c < w; ++c) {
            const idx i = i0 + c;
            const double* left = cur.data() + c * n;        // B(i, k-1)
            const double* right = cur.data() + (c + 1) * n; // B(i+1, k-1)
            double* acc = nxt.data() + c * n;
            const double ti = t[i], tik = t[i + k];
            const double d1 = t[i + k - 1] - ti;
            const double d2 = tik - t[i + 1];
            for (idx j = 0; j < n; ++j) acc[j] = 0.0;
            if (d1 != 0.0)
                for (idx j = 0; j < n; ++j) acc[j] = acc[j] + ((x[j] - ti) * left[j]) / d1;
            if (d2 != 0.0)
                for (idx j = 0; j < n; ++j) acc[j] = acc[j] + ((tik - x[j]) * right[j]) / d2;
        }
        cur.swap(nxt);
    }
    for (idx c = 0; c < ncols; ++c)
        for (idx j = 0; j < n; ++j) out[c * n + j] = cur[static_cast<std::size_t>(c * n + j)];
}

void BsplineBasis(int order, const double* t, int nt, const double* x, int n, double* out, int i)
{
    if (n <= 0) return;
    const idx ord = order > 1 ? order : 1;
    // Outside the contract (i < 0 or i + order beyond the last knot): NaN, no read
    // outside t.
    if (i < 0 || static_cast<idx>(i) + ord > static_cast<idx>(nt) - 1) {
        for (idx j = 0; j < n; ++j) out[j] = kNaN;
        return;
    }
    BasisColumns(ord, t, nt, x, n, i, 1, out);
}

// The basis matrix from the full triangular table at every point.
static void BsplineMatrixTable(int order, const double* t, int nt, const double* x, int n,
                               double* B)
{
    const idx ncols = static_cast<idx>(nt) - order;
    if (ncols <= 0 || n <= 0) return;
    const idx ord = order > 1 ? order : 1;
    // With order >= 1 every column is defined; with order < 1 (outside the contract,
    // treated as order 1) the columns past the last order-1 function are NaN.
    idx valid = static_cast<idx>(nt) - ord;
    if (valid < 0) valid = 0;
    if (valid > ncols) valid = ncols;
    if (valid > 0) BasisColumns(ord, t, nt, x, n, 0, valid, B);
    for (idx j = valid * n; j < ncols * n; ++j) B[j] = kNaN;
}

// Knots finite and nondecreasing: the condition under which every function outside
// the `order` around a point is an exact +0.0 in the table above.
static bool KnotsOrdered(const double* t, idx nt)
{
    for (idx i = 0; i < nt; ++i)
        if (!std::isfinite(t[i]) || (i > 0 && t[i] < t[i - 1])) return false;
    return true;
}

// Points a block of the span-grouped recursion below evaluates at once; a
// fixed count lets the compiler run each level's divisions on vector lanes.
static const idx kBlock = 8;
// Marks of points SparseBasisRows does not group by span: evaluated one at a
// time on their own, or by the full table.
static const idx kNotInBlock = -1, kFullTable = -2;

// One function of a level in a block, as the table forms it from its +0.0 start:
// out = (0.0 + ((x - ti) a) / d1) + ((tik - x) b) / d2, only the left or only the
// right term at the ends of the level's window (0.0 + turns a -0.0 at x = -0.0 into
// the table's +0.0).
static inline void LevelBoth(double* __restrict out, const double* __restrict x,
                             const double* __restrict a, const double* __restrict b, double ti,
                             double d1, double tik, double d2)
{
    for (idx p = 0; p < kBlock; ++p)
        out[p] = (0.0 + ((x[p] - ti) * a[p]) / d1) + ((tik - x[p]) * b[p]) / d2;
}
static inline void LevelLeft(double* __restrict out, const double* __restrict x,
                             const double* __restrict a, double ti, double d1)
{
    for (idx p = 0; p < kBlock; ++p) out[p] = 0.0 + ((x[p] - ti) * a[p]) / d1;
}
static inline void LevelRight(double* __restrict out, const double* __restrict x,
                              const double* __restrict b, double tik, double d2)
{
    for (idx p = 0; p < kBlock; ++p) out[p] = 0.0 + ((tik - x[p]) * b[p]) / d2;
}

// The order non-zero functions at kBlock points of one span mu, as the per-point
// recursion of SparseBasisRows forms them. Needs order - 1 <= mu <= nt - order - 1
// and t[mu] <= x < t[mu + 1] with ordered finite knots: then every window index is
// inside the table and every knot gap the recursion divides by is positive (it
// spans t[mu] .. t[mu + 1]), so the table's tests all pass. Levels 1 .. order - 1
// alternate between a and b, level order goes to `last` (order x kBlock; row c
// holds B(mu - order + 1 + c, order)); the return value is the buffer that holds
// level order - 1 (row c: B(mu - order + 2 + c, order - 1)).
static const double* SpanBlock(idx order, const double* t, idx mu, const double* x, double* a,
                               double* b, double* last)
{
    double* cur = a;
    double* nxt = b;
    for (idx p = 0; p < kBlock; ++p) cur[p] = 1.0;
    for (idx k = 2; k <= order; ++k) {
        if (k == order) nxt = last;
        const idx first = mu - k + 1;
        {
            const double tik = t[first + k];
            LevelRight(nxt, x, cur, tik, tik - t[first + 1]);
        }
        for (idx c = 1; c <= k - 2; ++c) {
            const idx i = first + c;
            const double ti = t[i], tik = t[i + k];
            LevelBoth(nxt + c * kBlock, x, cur + (c - 1) * kBlock, cur + c * kBlock, ti,
                      t[i + k - 1] - ti, tik, tik - t[i + 1]);
        }
        {
            const double ti = t[mu];
            LevelLeft(nxt + (k - 1) * kBlock, x, cur + (k - 2) * kBlock, ti, t[mu + k - 1] - ti);
        }
        if (k < order) std::swap(cur, nxt);
    }
    if (order == 1) std::fill(last, last + kBlock, 1.0);
    return cur;
}

// Spans of kBlock points in [t[0], t[nt-1]) with ordered knots: the last knot <=
// x[p] is -1 + #{i : t[i] <= x[p]}, where the `head` knots equal to t[0] all count
// and those equal to t[nt-1] (`tail`) none, so only the ones between are compared,
// on vector lanes.
static void CountSpans(const double* t, idx nt, idx head, idx tail, const double* x, idx* mu)
{
    double count[kBlock]; // small whole numbers: exact in double
    for (idx p = 0; p < kBlock; ++p) count[p] = static_cast<double>(head - 1);
    for (idx i = head; i < nt - tail; ++i) {
        const double ti = t[i];
        for (idx p = 0; p < kBlock; ++p) count[p] += ti <= x[p] ? 1.0 : 0.0;
    }
    for (idx p = 0; p < kBlock; ++p) mu[p] = static_cast<idx>(count[p]);
}

// Rows of the n x ncols basis matrix (order >= 1, all ncols = nt - order functions),
// each from the functions that are not zero at its point. For a finite point with
// t[0] <= x < t[nt-1] and ordered finite knots, order 1 is 1 only at the span mu
// with t[mu] <= x < t[mu+1]; at order k only mu-k+1 .. mu can be non-zero, and every
// other value of the table is 0.0 + (+-0) + (+-0) = +0.0. Those functions are formed
// by the table's own operations in the table's order, with exact zeros where the
// table reads a zero neighbour, so the row has the table's bits. Below t[0] the row
// is zero. Points at or beyond the last knot (several order-1 functions are 1 there)
// and points that are not finite are evaluated by the full table.
//
// Points whose span leaves the whole window inside the table (every point of a
// clamped knot vector) are grouped by span and evaluated kBlock at a time
// (SpanBlock); the others one at a time.
//
// With `lower` (n x (order - 1), point j's values at lower + j (order - 1)) the
// recursion's level order-1 at each point is kept as well: lowerFirst[j] is the
// index of its first function (nt for a zero row), kNoLowerLevel where the point
// has no kept level (full table, or at or beyond t[nt-2]).
static void SparseBasisRows(idx order, const double* t, idx nt, const double* x, idx n, double* B,
                            double* lower, int* lowerFirst, BsplineWork& work)
{
    const idx ncols = nt - order;
    for (idx j = 0; j < ncols * n; ++j) B[j] = 0.0;
    const double tfirst = t[0], tlast = t[nt - 1];
    work.Reserve(static_cast<int>(order), static_cast<int>(nt), static_cast<int>(n));
    idx* span = work.span.data();
    idx* count = work.spanCount.data();
    for (idx s = 0; s <= nt; ++s) count[s] = 0;
    idx restCount = 0;
    double* cur = work.row.data();
    double* nxt = cur + order + 1;
    const idx lo = order - 1, hi = ncols - 1; // spans evaluated in blocks
    idx head = 1, tail = 1;                   // knots equal to the first and to the last one
    while (head < nt && t[head] == tfirst) ++head;
    while (tail < nt - head && t[nt - 1 - tail] == tlast) ++tail;
    idx blockSpan[kBlock];
    for (idx j = 0; j < n; ++j) {
        const idx p = j % kBlock;
        if (p == 0 && nt <= kCountedSpan && n - j >= kBlock)
            CountSpans(t, nt, head, tail, x + j, blockSpan);
        const double xj = x[j];
        span[j] = kNotInBlock;
        if (!(xj < tlast) || !std::isfinite(xj)) {
            span[j] = kFullTable;
            ++restCount;
            if (lower) lowerFirst[j] = kNoLowerLevel;
            continue;
        }
        if (xj < tfirst) {
            // Zero row: no function of either level is non-zero here.
            if (lower) lowerFirst[j] = static_cast<int>(nt);
            continue;
        }
        // Span: the last knot <= xj (knots ordered); counted in blocks where there
        // are few knots.
        idx mu = -1;
        if (nt > kCountedSpan) {
            mu = static_cast<idx>(std::upper_bound(t, t + nt, xj) - t) - 1;
        } else if (n - (j - p) >= kBlock) {
            mu = blockSpan[p];
        } else {
            for (idx i = 0; i < nt; ++i) mu += t[i] <= xj ? 1 : 0;
        }
        if (mu >= lo && mu <= hi) {
            span[j] = mu;
            ++count[mu];
            continue;
        }
        // The derivative's lower basis lives on t[1] .. t[nt-2]; at or beyond
        // t[nt-2] its last order-1 function has no upper bound, so it is not
        // the level kept here.
        const bool keep = lower != nullptr && xj < t[nt - 2];
        if (lower && !keep) lowerFirst[j] = kNoLowerLevel;
        // cur[c] holds B(mu - k + 1 + c, k) for c = 0 .. k-1 (window of order k).
        cur[0] = 1.0;
        for (idx k = 2; k <= order; ++k) {
            const idx first = mu - k + 1;    // window start of order k
            const idx w = ncols + order - k; // functions the table forms at order k
            for (idx c = 0; c < k; ++c) {
                const idx i = first + c;
                if (i < 0 || i >= w) {
                    nxt[c] = 0.0; // not formed by the table
                    continue;
                }
                // B(i, k-1) is cur[c - 1], B(i+1, k-1) is cur[c] (window of order k-1
                // starts at first + 1); outside it they are the table's +0.0, whose
                // term is a finite value times +0.0 over a non-zero knot gap: +-0.
                // The accumulator starts at +0.0 and 0.0 + v is never -0.0, so adding
                // +-0 to it changes no bit and those terms are left out.
                const double ti = t[i], tik = t[i + k];
                double acc = 0.0;
                if (c >= 1) {
                    const double d1 = t[i + k - 1] - ti;
                    if (d1 != 0.0) acc = acc + ((xj - ti) * cur[c - 1]) / d1;
                }
                if (c <= k - 2) {
                    const double d2 = tik - t[i + 1];
                    if (d2 != 0.0) acc = acc + ((tik - xj) * cur[c]) / d2;
                }
                nxt[c] = acc;
            }
            std::swap(cur, nxt);
            if (keep && k == order - 1) {
                double* kept = lower + j * (order - 1);
                for (idx c = 0; c < k; ++c) kept[c] = cur[c];
                lowerFirst[j] = static_cast<int>(mu - k + 1);
            }
        }
        if (keep && order == 2) { // the lower level is order 1: 1 at the span
            lower[j] = 1.0;
            lowerFirst[j] = static_cast<int>(mu);
        }
        const idx start = mu - order + 1;
        for (idx c = 0; c < order; ++c) {
            const idx i = start + c;
            if (i >= 0 && i < ncols) B[i * n + j] = cur[c];
        }
    }

    // The block spans: points grouped by span in increasing order of j.
    idx offset = 0;
    for (idx s = 0; s <= nt; ++s) {
        const idx c = count[s];
        count[s] = offset;
        offset += c;
    }
    idx* grouped = work.grouped.data();
    double* groupedX = work.groupedX.data();
    for (idx j = 0; j < n; ++j) {
        if (span[j] < 0) continue; // not grouped
        const idx at = count[span[j]]++;
        grouped[at] = j;
        groupedX[at] = x[j];
    }
    double* blockA = work.values.data();
    double* blockB = blockA + order * kBlock;
    double* blockLast = blockB + order * kBlock;
    double xb[kBlock];
    idx begin = 0;
    for (idx mu = lo; mu <= hi; ++mu) {
        const idx end = count[mu]; // one past the span's last point after the fill
        for (idx b = begin; b < end; b += kBlock) {
            const idx used = std::min(kBlock, end - b);
            for (idx p = 0; p < kBlock; ++p) xb[p] = groupedX[b + (p < used ? p : used - 1)];
            const double* low = SpanBlock(order, t, mu, xb, blockA, blockB, blockLast);
            const idx start = mu - order + 1;
            for (idx p = 0; p < used; ++p) {
                const idx j = grouped[b + p];
                for (idx c = 0; c < order; ++c) B[(start + c) * n + j] = blockLast[c * kBlock + p];
                if (!lower) continue;
                double* kept = lower + j * (order - 1);
                for (idx c = 0; c < order - 1; ++c) kept[c] = low[c * kBlock + p];
                lowerFirst[j] = static_cast<int>(mu - order + 2);
            }
        }
        begin = end;
    }

    if (restCount == 0) return;
    const idx nr = restCount;
    const std::size_t NR = static_cast<std::size_t>(nr);
    if (work.restX.size() < NR) work.restX.resize(NR);
    if (work.rest.size() < NR) work.rest.resize(NR);
    if (work.restValues.size() < NR * static_cast<std::size_t>(ncols))
        work.restValues.resize(NR * static_cast<std::size_t>(ncols));
    idx r = 0;
    for (idx j = 0; j < n; ++j) {
        if (span[j] != kFullTable) continue;
        work.rest[static_cast<std::size_t>(r)] = j;
        work.restX[static_cast<std::size_t>(r)] = x[j];
        ++r;
    }
    double* Br = work.restValues.data();
    BasisColumns(order, t, nt, work.restX.data(), nr, 0, ncols, Br);
    for (idx c = 0; c < ncols; ++c)
        for (idx q = 0; q < nr; ++q)
            B[c * n + work.rest[static_cast<std::size_t>(q)]] = Br[c * nr + q];
}

void BsplineWork::Reserve(int order, int nt, int n)
{
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t NT = nt > 0 ? static_cast<std::size_t>(nt) : 0;
    const std::size_t O = order > 0 ? static_cast<std::size_t>(order) : 0;
    auto grow = [](auto& v, std::size_t count) {
        if (v.size() < count) v.resize(count);
    };
    grow(span, N);
    grow(spanCount, NT + 1);
    grow(grouped, N);
    grow(groupedX, N);
    grow(values, 3 * O * static_cast<std::size_t>(kBlock));
    grow(row, 2 * (O + 1));
    grow(coef1, NT);
    grow(coef2, NT);
    grow(lowerRow, NT + 1);
}

void BsplineMatrix(int order, const double* t, int nt, const double* x, int n, double* B)
{
    BsplineWork work;
    BsplineMatrix(order, t, nt, x, n, B, work);
}

void BsplineMatrix(int order, const double* t, int nt, const double* x, int n, double* B,
                   BsplineWork& work)
{
    const idx ncols = static_cast<idx>(nt) - order;
    if (ncols <= 0 || n <= 0) return;
    if (order >= 1 && KnotsOrdered(t, nt)) {
        SparseBasisRows(order, t, nt, x, n, B, nullptr, nullptr, work);
        return;
    }
    BsplineMatrixTable(order, t, nt, x, n, B);
}

void BsplineMatrixKeepingLower(int order, const double* t, int nt, const double* x, int n,
                               double* B, double* lower, int* first)
{
    BsplineWork work;
    BsplineMatrixKeepingLower(BsplineKnots{order, t, nt}, x, n, B, lower, first, work);
}

void BsplineMatrixKeepingLower(const BsplineKnots& knots, const double* x, int n, double* B,
                               double* lower, int* first, BsplineWork& work)
{
    const int order = knots.order, nt = knots.nt;
    const double* t = knots.t;
    const idx ncols = static_cast<idx>(nt) - order;
    if (ncols <= 0 || n <= 0) return;
    if (order >= 2 && KnotsOrdered(t, nt)) {
        SparseBasisRows(order, t, nt, x, n, B, lower, first, work);
        return;
    }
    BsplineMatrix(order, t, nt, x, n, B);
    for (idx j = 0; j < n; ++j) first[j] = kNoLowerLevel;
}

void BsplineDerivativeFromLower(int order, const double* t, int nt, const double* x, int n,
                                const double* lower, const int* first, double* D)
{
    BsplineWork work;
    BsplineDerivativeFromLower(BsplineKnots{order, t, nt}, x, n, lower, first, D, work);
}

// The first derivative's coefficients on knots t (order k, L = nt - k >= 2
// functions): c1[i], c2[i] for i = 1 .. L-2; c1[0] holds c0 and c1[L-1] holds cl,
// as BsplineDerivative forms them.
static void DerivativeCoefficients(idx k, const double* t, idx nt, double* c1, double* c2)
{
    const idx L = nt - k;
    const double km1 = static_cast<double>(k - 1);
    c1[0] = static_cast<double>(1 - k) / (t[k] - t[1]);
    for (idx i = 1; i <= L - 2; ++i) {
        c1[i] = km1 / (t[i + k - 1] - t[i]);
        c2[i] = km1 / (t[i + k] - t[i + 1]);
    }
    c1[L - 1] = km1 / (t[nt - 2] - t[L - 1]);
}

// Column i of the first derivative is c1_i B(i, k-1) - c2_i B(i+1, k-1) on the
// knots t (the outer columns one product each), with the coefficients and the
// operations of BsplineDerivative; the B(., k-1) come from the kept level, +0.0
// outside its window as in the lower basis matrix. Points without a kept level
// are evaluated by BsplineDerivative itself.
void BsplineDerivativeFromLower(const BsplineKnots& knots, const double* x, int n,
                                const double* lower, const int* first, double* D, BsplineWork& work)
{
    const int order = knots.order, nt = knots.nt;
    const double* t = knots.t;
    const idx k = order;
    const idx L = static_cast<idx>(nt) - k;
    if (L <= 0 || n <= 0) return;
    if (k < 2 || L < 2) {
        BsplineDerivative(order, t, nt, x, n, D, 1);
        return;
    }
    const idx nn = n;
    work.Reserve(order, nt, n);
    double* c1 = work.coef1.data();
    double* c2 = work.coef2.data();
    DerivativeCoefficients(k, t, nt, c1, c2);
    double* b = work.lowerRow.data(); // b[i] = B(i, k-1), i = 1 .. L-1
    idx restCount = 0;
    for (idx j = 0; j < nn; ++j) {
        const int f = first[j];
        if (f == kNoLowerLevel) {
            ++restCount;
            continue;
        }
        for (idx i = 1; i < L; ++i) b[i] = 0.0;
        const double* keep = lower + j * (k - 1);
        for (idx c = 0; c < k - 1; ++c) {
            const idx i = static_cast<idx>(f) + c;
            if (i >= 1 && i < L) b[i] = keep[c];
        }
        D[j] = b[1] * c1[0];
        for (idx i = 1; i <= L - 2; ++i) D[i * nn + j] = c1[i] * b[i] - c2[i] * b[i + 1];
        D[(L - 1) * nn + j] = b[L - 1] * c1[L - 1];
    }
    if (restCount == 0) return;
    const idx nr = restCount;
    std::vector<idx> rest;
    rest.reserve(static_cast<std::size_t>(nr));
    for (idx j = 0; j < nn; ++j)
        if (first[j] == kNoLowerLevel) rest.push_back(j);
    std::vector<double> xr(static_cast<std::size_t>(nr));
    for (idx r = 0; r < nr; ++r)
        xr[static_cast<std::size_t>(r)] = x[rest[static_cast<std::size_t>(r)]];
    std::vector<double> Dr(static_cast<std::size_t>(nr * L));
    BsplineDerivative(order, t, nt, xr.data(), static_cast<int>(nr), Dr.data(), 1);
    for (idx c = 0; c < L; ++c)
        for (idx r = 0; r < nr; ++r)
            D[c * nn + rest[static_cast<std::size_t>(r)]] =
                Dr[static_cast<std::size_t>(c * nr + r)];
}

// The coefficients c1, c2 of BsplineDerivativeFromLower are finite and the
// kept levels of all n points are there: then every entry of the derivative
// outside columns first[j] - 1 .. first[j] + k - 2 of point j is c * (+0.0) or
// c * (+0.0) - c * (+0.0), a signed zero, and so is its product with a finite
// gamma. A sum from +0.0 is never -0.0, so leaving those terms out changes no
// bit of out_j = 0.0 + D(j, 0) gamma_0 + ... + D(j, L-1) gamma_{L-1}, added left
// to right; the entries kept are formed as BsplineDerivativeFromLower forms them.
bool BsplineDerivativeTimes(const BsplineKnots& knots, int n, const double* lower, const int* first,
                            const double* gamma, double* out, BsplineWork& work)
{
    const int order = knots.order, nt = knots.nt;
    const double* t = knots.t;
    const idx k = order;
    const idx L = static_cast<idx>(nt) - k;
    if (k < 2 || L < 2 || n < 0) return false;
    for (idx i = 0; i < L; ++i)
        if (!std::isfinite(gamma[i])) return false;
    for (idx j = 0; j < n; ++j)
        if (first[j] == kNoLowerLevel) return false;
    work.Reserve(order, nt, n);
    double* c1 = work.coef1.data();
    double* c2 = work.coef2.data();
    DerivativeCoefficients(k, t, nt, c1, c2);
    for (idx i = 0; i < L; ++i)
        if (!std::isfinite(c1[i]) || (i >= 1 && i <= L - 2 && !std::isfinite(c2[i]))) return false;
    double* b = work.lowerRow.data(); // b[i - lo] = B(i, k-1) for i = lo .. hi + 1
    for (idx j = 0; j < n; ++j) {
        const idx f = first[j];
        const double* keep = lower + j * (k - 1);
        double acc = 0.0;
        if (f >= 2 && f + k - 1 <= L - 1) {
            // Columns f-1 .. f+k-2, all inner: b = +0.0, the kept values, +0.0.
            const double* g = gamma + (f - 1);
            const double* a1 = c1 + (f - 1);
            const double* a2 = c2 + (f - 1);
            acc = acc + (a1[0] * 0.0 - a2[0] * keep[0]) * g[0];
            for (idx c = 1; c <= k - 2; ++c)
                acc = acc + (a1[c] * keep[c - 1] - a2[c] * keep[c]) * g[c];
            acc = acc + (a1[k - 1] * keep[k - 2] - a2[k - 1] * 0.0) * g[k - 1];
            out[j] = acc;
            continue;
        }
        const idx lo = std::max<idx>(0, f - 1), hi = std::min<idx>(L - 1, f + k - 2);
        if (lo <= hi) {
            // The kept value inside its window and inside 1 .. L-1, +0.0 elsewhere.
            for (idx i = lo; i <= hi + 1; ++i)
                b[i - lo] = (i >= 1 && i < L && i >= f && i <= f + k - 2) ? keep[i - f] : 0.0;
            idx i = lo;
            if (i == 0) {
                acc = acc + (b[1] * c1[0]) * gamma[0];
                ++i;
            }
            for (; i <= hi && i <= L - 2; ++i)
                acc = acc + (c1[i] * b[i - lo] - c2[i] * b[i - lo + 1]) * gamma[i];
            if (i == L - 1 && i <= hi) acc = acc + (b[i - lo] * c1[L - 1]) * gamma[L - 1];
        }
        out[j] = acc;
    }
    return true;
}

void BsplineDerivative(int order, const double* t, int nt, const double* x, int n, double* D,
                       int deriv)
{
    if (deriv == 0) {
        BsplineMatrix(order, t, nt, x, n, D);
        return;
    }
    const idx k = order;
    const idx L = static_cast<idx>(nt) - k;
    if (L <= 0 || n <= 0) return;
    const idx nn = n;
    const bool first = (deriv == 1);
    // Outside the contracts (first: order >= 2, L >= 2; second: order >= 3, L >= 4):
    // every entry NaN.
    if (first ? (k < 2 || L < 2) : (k < 3 || L < 4)) {
        for (idx j = 0; j < L * nn; ++j) D[j] = kNaN;
        return;
    }
    if (first) {
        // B'(i,k) = (k-1) [B(i,k-1)/(t[i+k-1]-t[i]) - B(i+1,k-1)/(t[i+k]-t[i+1])];
        // column i of Bm is B(i+1, k-1), from the knots t[1] .. t[nt-2].
        std::vector<double> ts(t + 1, t + nt - 1);
        std::vector<double> Bm(static_cast<std::size_t>((L - 1) * nn));
        BsplineMatrix(order - 1, ts.data(), nt - 2, x, n, Bm.data());
        const double km1 = static_cast<double>(k - 1);
        {
            const double c0 = static_cast<double>(1 - k) / (t[k] - t[1]);
            for (idx j = 0; j < nn; ++j) D[j] = Bm[static_cast<std::size_t>(j)] * c0;
        }
        for (idx i = 1; i <= L - 2; ++i) {
            const double c1 = km1 / (t[i + k - 1] - t[i]);
            const double c2 = km1 / (t[i + k] - t[i + 1]);
            const double* b0 = Bm.data() + (i - 1) * nn;
            const double* b1 = Bm.data() + i * nn;
            for (idx j = 0; j < nn; ++j) D[i * nn + j] = c1 * b0[j] - c2 * b1[j];
        }
        {
            const double cl = km1 / (t[nt - 2] - t[L - 1]);
            const double* b = Bm.data() + (L - 2) * nn;
            for (idx j = 0; j < nn; ++j) D[(L - 1) * nn + j] = b[j] * cl;
        }
        return;
    }
    // Second derivative; column i of B2 is B(i+2, k-2), from the knots t[2] .. t[nt-3].
    std::vector<double> ts(t + 2, t + nt - 2);
    std::vector<double> B2(static_cast<std::size_t>((L - 2) * nn));
    BsplineMatrix(order - 2, ts.data(), nt - 4, x, n, B2.data());
    const double w = static_cast<double>((k - 1) * (k - 2));
    for (idx i = 0; i < L; ++i) {
        const bool hasA = i - 2 >= 0; // B2 column i-2 inside 0 .. L-3
        const bool hasE = i - 1 >= 0 && i - 1 <= L - 3;
        const bool hasF = i <= L - 3;
        double A = 0.0, E = 0.0, F = 0.0;
        if (hasA) A = w / (t[i + k - 2] - t[i]) / (t[i + k - 1] - t[i]);
        if (hasE)
            E = -w / (t[i + k - 1] - t[i + 1]) *
                (1.0 / (t[i + k - 1] - t[i]) + 1.0 / (t[i + k] - t[i + 1]));
        if (hasF) F = w / (t[i + k] - t[i + 2]) / (t[i + k] - t[i + 1]);
        double* d = D + i * nn;
        const double* bA = hasA ? B2.data() + (i - 2) * nn : nullptr;
        const double* bE = hasE ? B2.data() + (i - 1) * nn : nullptr;
        const double* bF = hasF ? B2.data() + i * nn : nullptr;
        for (idx j = 0; j < nn; ++j) {
            // Terms added left to right (A, E, F), starting from the first present one.
            double v;
            if (hasA) {
                v = A * bA[j];
                if (hasE) v = v + E * bE[j];
                if (hasF) v = v + F * bF[j];
            } else if (hasE) {
                v = E * bE[j];
                if (hasF) v = v + F * bF[j];
            } else {
                v = F * bF[j];
            }
            d[j] = v;
        }
    }
}
