// Model data layout: block split, knot levels, knot vectors, the index matrix,
// fitted values and residuals. Every sum starts from 0 and runs in increasing
// index order; offsets are formed in size_t.
#include "engine/engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "toolkit/toolkit.h"

void SplitBlocks(const ModelBlocks& out, double* theta0, const double* data,
                 const double* thetaInit, int n, int d, int p, int q)
{
    double *y = out.y, *X = out.X, *Z = out.Z, *W = out.W, *XW = out.XW;
    if (n < 0 || d < 0 || p < 0 || q < 0) return;
    const size_t N = static_cast<size_t>(n);
    const size_t D = static_cast<size_t>(d);
    const size_t P = static_cast<size_t>(p);
    const size_t Q = static_cast<size_t>(q);
    for (size_t i = 0; i < N; ++i) y[i] = data[i];
    for (size_t j = 0; j < D; ++j)
        for (size_t i = 0; i < N; ++i) X[i + j * N] = data[i + (1 + j) * N];
    for (size_t l = 0; l < P; ++l)
        for (size_t i = 0; i < N; ++i) Z[i + l * N] = data[i + (1 + D + l) * N];
    for (size_t k = 0; k < Q; ++k)
        for (size_t i = 0; i < N; ++i) W[i + k * N] = data[i + (1 + D + P + k) * N];
    // XW, link after link: column k*d + j is X_j .* W_k.
    for (size_t k = 0; k < Q; ++k)
        for (size_t j = 0; j < D; ++j)
            for (size_t i = 0; i < N; ++i) XW[i + (k * D + j) * N] = X[i + j * N] * W[i + k * N];
    for (size_t a = 0; a < P * Q; ++a) theta0[a] = thetaInit[a];
}

void KnotLevels(double* tau, int K)
{
    // K + 1 formed in double so that no int overflow is possible; same value.
    const double parts = static_cast<double>(K) + 1.0;
    for (int i = 0; i < K; ++i) tau[i] = (i + 1.0) / parts;
}

void KnotWork::Reserve(int n, int K)
{
    quantiles.Reserve(n, K);
    const size_t KK = K > 0 ? static_cast<size_t>(K) : 0;
    if (below.size() < KK) below.resize(KK);
    if (above.size() < KK) above.resize(KK);
}

// The knot vector's m copies of min(u) and m copies of max(u) + 0.0001 around
// the K interior knots.
static void BoundaryKnots(double* t, const double* u, int n, int K, int m)
{
    double lo = 0.0, hi = 0.0;
    MinMax(u, n, &lo, &hi); // minx and maxx in one pass
    hi = hi + 0.0001;
    const size_t M = static_cast<size_t>(m);
    const size_t KK = static_cast<size_t>(K);
    for (size_t a = 0; a < M; ++a) t[a] = lo;
    for (size_t a = 0; a < M; ++a) t[M + KK + a] = hi;
}

void KnotVector(double* t, const double* u, int n, const double* tau, int K, int m)
{
    if (K < 0 || m < 0) return;
    BoundaryKnots(t, u, n, K, m);
    SampleQuantile(t + m, K, u, n, tau);
}

// Bracket of knot k: a sixteenth of the way to near's neighbouring knots on
// either side (the boundary knots at the ends). A trial step of the fit moves
// the knots by far less once it is near convergence; about 97% of the trials
// of a bootstrap refit (n = 2000, K = 3) find every order statistic inside.
static const double kBracketFraction = 1.0 / 16.0;

bool KnotVector(double* t, const double* u, int n, const double* tau, int K, int m,
                const double* near, KnotWork& work)
{
    if (K < 0 || m < 0) return false;
    BoundaryKnots(t, u, n, K, m);
    work.Reserve(n, K); // nothing to do when reserved before
    if (near == nullptr || m < 1) {
        SampleQuantile(t + m, K, u, n, tau, work.quantiles);
        return false;
    }
    const size_t M = static_cast<size_t>(m);
    for (size_t k = 0; k < static_cast<size_t>(K); ++k) {
        const double g = near[M + k];
        work.below[k] = g - kBracketFraction * (g - near[M + k - 1]);
        work.above[k] = g + kBracketFraction * (near[M + k + 1] - g);
    }
    return SampleQuantileBracketed(t + M, K, u, n, tau, work.below.data(), work.above.data(),
                                   work.quantiles);
}

bool UnitDirection(double* v, int p)
{
    if (p <= 0) return false;
    const size_t P = static_cast<size_t>(p);
    double ss = 0.0;
    for (size_t l = 0; l < P; ++l) ss += v[l] * v[l];
    // Squares of entries beyond about 1e+-150 under- or overflow: the largest
    // entry is scaled into [0.5, 1) by a power of two first (exact).
    const double low = 0x1p-900, high = 0x1p900;
    if (!(ss >= low && ss <= high)) {
        double largest = 0.0;
        for (size_t l = 0; l < P; ++l) {
            if (!std::isfinite(v[l])) return false;
            largest = std::max(largest, std::fabs(v[l]));
        }
        if (!(largest > 0.0)) return false;
        int exponent = 0;
        std::frexp(largest, &exponent);
        for (size_t l = 0; l < P; ++l) v[l] = std::ldexp(v[l], -exponent);
        ss = 0.0;
        for (size_t l = 0; l < P; ++l) ss += v[l] * v[l];
    }
    if (!(ss > 0.0) || !std::isfinite(ss)) return false;
    const double norm = std::sqrt(ss);
    const double div = v[0] > 0 ? norm : -norm;
    for (size_t l = 0; l < P; ++l) v[l] = v[l] / div;
    return true;
}

bool InUnitForm(const double* v, int p)
{
    if (p <= 0) return true;
    const size_t P = static_cast<size_t>(p);
    double ss = 0.0;
    for (size_t l = 0; l < P; ++l) ss += v[l] * v[l];
    const double rounding = 16.0 * static_cast<double>(p) * DBL_EPSILON;
    return !(v[0] < 0.0) && std::fabs(ss - 1.0) <= rounding;
}

bool NormaliseStart(double* theta, int p, int q, bool negativeOnly)
{
    if (p <= 0 || q <= 0) return false;
    bool changed = false;
    const size_t P = static_cast<size_t>(p);
    for (size_t k = 0; k < static_cast<size_t>(q); ++k) {
        double* th = theta + k * P;
        if (negativeOnly ? !(th[0] < 0.0) : InUnitForm(th, p)) continue;
        changed = UnitDirection(th, p) || changed;
    }
    return changed;
}

void CheckIndexValues(const double* U, int n, int q, int needed)
{
    const int kMost = 512;
    if (n <= 0 || needed <= 1) return;
    const int want = needed < kMost ? needed : kMost;
    double found[kMost];
    const size_t N = static_cast<size_t>(n);
    for (int k = 0; k < q; ++k) {
        const double* u = U + static_cast<size_t>(k) * N;
        int count = 0;
        for (size_t i = 0; i < N && count < want; ++i) {
            bool seen = false;
            for (int e = 0; e < count && !seen; ++e) seen = found[e] == u[i];
            if (!seen) found[count++] = u[i];
        }
        if (count < want) throw TooFewIndexValues{k, count, needed};
    }
}

bool CentreFarColumns(double* Zfit, const double* Z, int n, int p)
{
    if (n <= 0 || p <= 0) return false;
    const size_t N = static_cast<size_t>(n);
    bool moved = false;
    for (size_t l = 0; l < static_cast<size_t>(p); ++l) {
        const double* z = Z + l * N;
        double* out = Zfit + l * N;
        double sum = 0.0;
        for (size_t i = 0; i < N; ++i) sum += z[i];
        const double mean = sum / static_cast<double>(n);
        double ss = 0.0;
        for (size_t i = 0; i < N; ++i) {
            const double e = z[i] - mean;
            ss += e * e;
        }
        const double var = ss / static_cast<double>(n);
        const bool far = std::isfinite(mean) && var > 0.0 && mean * mean > 16.0 * var;
        for (size_t i = 0; i < N; ++i) out[i] = far ? z[i] - mean : z[i];
        moved = moved || far;
    }
    return moved;
}

void IndexMatrix(double* U, const double* Z, const double* theta, int n, int p, int q)
{
    if (n < 0 || p < 0 || q < 0) return;
    const size_t N = static_cast<size_t>(n);
    const size_t P = static_cast<size_t>(p);
    const size_t Q = static_cast<size_t>(q);
    // Column by column; each entry still accumulates over l = 0..p-1 in order.
    for (size_t k = 0; k < Q; ++k) {
        double* Uk = U + k * N;
        for (size_t i = 0; i < N; ++i) Uk[i] = 0.0;
        for (size_t l = 0; l < P; ++l) {
            const double th = theta[l + k * P];
            const double* Zl = Z + l * N;
            for (size_t i = 0; i < N; ++i) Uk[i] += Zl[i] * th;
        }
    }
}

// sum_j X_ij beta_kj, from 0 in increasing j.
static double LinearPart(size_t i, size_t k, const double* X, const double* c, size_t N, size_t D)
{
    double s = 0.0;
    for (size_t j = 0; j < D; ++j) s += X[i + j * N] * c[k * D + j];
    return s;
}

void LinearParts(double* out, const double* X, const double* c, int n, int d, int q)
{
    if (n < 0 || d < 0 || q < 0) return;
    const size_t N = static_cast<size_t>(n), D = static_cast<size_t>(d);
    const size_t Q = static_cast<size_t>(q);
    for (size_t k = 0; k < Q; ++k)
        for (size_t i = 0; i < N; ++i) out[i + k * N] = LinearPart(i, k, X, c, N, D);
}

// Total over k of W_ik * (sum_j X_ij beta_kj + g_ik), in that order.
static double FittedValue(size_t i, const double* X, const double* W, const double* c,
                          const double* g, size_t N, size_t D, size_t Q)
{
    double total = 0.0;
    for (size_t k = 0; k < Q; ++k) {
        double s = LinearPart(i, k, X, c, N, D);
        s += g[i + k * N];
        total += s * W[i + k * N];
    }
    return total;
}

void FittedValues(double* yhat, const double* X, const double* W, const double* c, const double* g,
                  int n, int d, int q)
{
    if (n < 0 || d < 0 || q < 0) return;
    const size_t N = static_cast<size_t>(n);
    for (size_t i = 0; i < N; ++i)
        yhat[i] = FittedValue(i, X, W, c, g, N, static_cast<size_t>(d), static_cast<size_t>(q));
}

void Residuals(double* r, const ModelView& data, const double* c, const double* g)
{
    const double *y = data.y, *X = data.X, *W = data.W;
    const int n = data.n, d = data.d, q = data.q;
    if (n < 0 || d < 0 || q < 0) return;
    const size_t N = static_cast<size_t>(n);
    for (size_t i = 0; i < N; ++i)
        r[i] = y[i] - FittedValue(i, X, W, c, g, N, static_cast<size_t>(d), static_cast<size_t>(q));
}

void WeightedSplineBlock(double* A, const BsplineKnots& knots, const double* u, const double* w,
                         int n, BsplineWork* work)
{
    if (work != nullptr)
        BsplineMatrix(knots.order, knots.t, knots.nt, u, n, A, *work);
    else
        BsplineMatrix(knots.order, knots.t, knots.nt, u, n, A);
    const size_t N = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t L = knots.nt > knots.order ? static_cast<size_t>(knots.nt - knots.order) : 0;
    for (size_t l = 0; l < L; ++l)
        for (size_t i = 0; i < N; ++i) A[i + l * N] = A[i + l * N] * w[i];
}
