// The spline statistic: residual sums of squares of least-squares fits at the
// alternative's fitted directions, one on the alternative's whole spline design
// and one with the tested links restricted (zero, constant or linear in the
// index), and the F approximation of their comparison.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

namespace {

// out_i = sum over columns a = 0..cols-1 of D[i + a*n] * b_a, in increasing a.
void DesignTimes(double* out, const double* D, const double* b, std::size_t cols, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
    for (std::size_t a = 0; a < cols; ++a) {
        const double* col = D + a * n;
        const double ba = b[a];
        for (std::size_t i = 0; i < n; ++i) out[i] += col[i] * ba;
    }
}

// Least squares of y on the first `cols` columns of work.D (columns in the span
// of earlier ones get 0): fitted values into `fitted`, the residual sum of
// squares returned and the number of independent columns into *rank.
double FitDesign(const double* y, std::size_t n, std::size_t cols, double* fitted, int* rank,
                 SplineSumsWork& work)
{
    const std::size_t N = n;
    if (cols > 0) {
        OLSIndependent(work.coef.data(), work.D.data(), y, static_cast<int>(n),
                       static_cast<int>(cols), work.leastSquares);
        int dependent = 0;
        for (std::size_t a = 0; a < cols; ++a) dependent += work.leastSquares.dependent[a] ? 1 : 0;
        *rank = static_cast<int>(cols) - dependent;
    } else {
        *rank = 0;
    }
    DesignTimes(fitted, work.D.data(), work.coef.data(), cols, N);
    double rss = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double r = y[i] - fitted[i];
        rss += r * r;
    }
    return rss;
}

} // namespace

void SplineSumsWork::Reserve(int n, int p, int d, int q, int K, int m)
{
    const std::size_t N = Extent(n), Q = Extent(q);
    const std::size_t L = Extent(K + m), NT = Extent(K + 2 * m);
    // Widest design: the beta blocks and per link its spline block or W_k, W_k .* Z.
    const std::size_t cols = Extent(d) * Extent(q) + (L + Extent(p) + 1) * Q;
    auto grow = [](std::vector<double>& a, std::size_t count) {
        if (a.size() < count) a.resize(count);
    };
    grow(D, N * cols);
    grow(coef, cols);
    grow(U, N * Q);
    grow(knots, NT);
    grow(basis, N * L);
    grow(fitted, 2 * N);
    leastSquares.Reserve(n, static_cast<int>(cols));
}

// The spline fit's least-squares design at index values U into work.D: [X .* W_k
// blocks | W_k .* B_k(U_k) for every link] for a type outside 0..2 (the
// alternative), else the same with the last q1 links' spline blocks replaced by
// nothing (type 0), W_k (type 1) or W_k and W_k .* Z_l for every column l of Z
// (type 2: a + b u with u = Z theta and theta free is linear in Z). Returns the
// number of columns.
static std::size_t SplineDesign(const ModelView& data, const double* U, const FitKnots& knots,
                                const NullHypothesis& null, SplineSumsWork& work)
{
    const double *Z = data.Z, *W = data.W, *XW = data.XW;
    const int n = data.n, p = data.p, d = data.d, q = data.q, K = knots.K, m = data.m;
    const int type = null.type, q1 = null.q1;
    const std::size_t N = Extent(n), Q = Extent(q), Dq = Extent(d) * Extent(q);
    const std::size_t L = Extent(K + m), NT = Extent(K + 2 * m);
    double* D = work.D.data();
    // Spline block of link k (basis at its own index, times W_k) into columns from `at`.
    auto splineBlock = [&](std::size_t k, std::size_t at) {
        const double* uk = U + k * N;
        KnotVector(work.knots.data(), uk, n, knots.tau, K, m, nullptr, work.knotWork);
        WeightedSplineBlock(D + at * N, BsplineKnots{m, work.knots.data(), static_cast<int>(NT)},
                            uk, W + k * N, n, &work.bspline);
    };
    for (std::size_t a = 0; a < N * Dq; ++a) D[a] = XW[a];
    if (type < 0 || type > 2) {
        for (std::size_t k = 0; k < Q; ++k) splineBlock(k, Dq + k * L);
        return Dq + L * Q;
    }
    const int q0 = q - q1;
    std::size_t at = Dq;
    for (int j = 0; j < q1 && type > 0; ++j) {
        const std::size_t k = static_cast<std::size_t>(q0 + j);
        const double* Wk = W + k * N;
        double* col = D + at * N;
        for (std::size_t i = 0; i < N; ++i) col[i] = Wk[i];
        ++at;
        for (std::size_t l = 0; type == 2 && l < Extent(p); ++l) {
            const double* Zl = Z + l * N;
            col = D + at * N;
            for (std::size_t i = 0; i < N; ++i) col[i] = Zl[i] * Wk[i];
            ++at;
        }
    }
    for (int k = 0; k < q0; ++k) {
        splineBlock(static_cast<std::size_t>(k), at);
        at += L;
    }
    return at;
}

SplineSums SplineTestSums(const ModelView& data, const double* theta, const FitKnots& knots,
                          const NullHypothesis& null, double* fitted0, double* fitted1,
                          SplineSumsWork& work)
{
    const int n = data.n, p = data.p, d = data.d, q = data.q, K = knots.K, m = data.m;
    const int type = null.type;
    SplineSums out;
    const std::size_t N = Extent(n);
    work.Reserve(n, p, d, q, K, m);
    double* U = work.U.data();
    IndexMatrix(U, data.Z, theta, n, p, q);
    double* fit1 = fitted1 != nullptr ? fitted1 : work.fitted.data();
    double* fit0 = fitted0 != nullptr ? fitted0 : work.fitted.data() + N;

    // Alternative: the columns of the spline fit.
    const std::size_t cols1 = SplineDesign(data, U, knots, NullHypothesis{-1, 0}, work);
    out.rss1 = FitDesign(data.y, N, cols1, fit1, &out.rank1, work);

    if (type < 0 || type > 2) { // no null fit: the null is the alternative
        out.rss0 = out.rss1;
        out.rank0 = out.rank1;
        for (std::size_t i = 0; i < N; ++i) fit0[i] = fit1[i];
        return out;
    }
    // Null: the tested links restricted, beta refitted with the rest.
    const std::size_t cols0 = SplineDesign(data, U, knots, null, work);
    out.rss0 = FitDesign(data.y, N, cols0, fit0, &out.rank0, work);
    out.restricted = true;
    return out;
}

void SplineLeverage(double* lev, const ModelView& data, const double* theta, const double* gamma,
                    const FitKnots& knots, const NullHypothesis& null, SplineSumsWork& work)
{
    const int n = data.n, p = data.p, d = data.d, q = data.q, K = knots.K, m = data.m;
    const std::size_t N = Extent(n), P = Extent(p), L = Extent(K + m), NT = Extent(K + 2 * m);
    work.Reserve(n, p, d, q, K, m);
    double* U = work.U.data();
    IndexMatrix(U, data.Z, theta, n, p, q);
    // Room for the direction columns after the widest design.
    const std::size_t widest = Extent(d) * Extent(q) + (L + P + 1) * Extent(q) + P * Extent(q);
    if (work.D.size() < N * widest) work.D.resize(N * widest);
    std::size_t cols = SplineDesign(data, U, knots, null, work);
    // Direction columns of every link whose direction the fit estimates (all
    // under the alternative, the free ones under a null): the derivative of the
    // fitted values along the unit sphere, W_k .* g_k'(U_k) .* (Z_l - U_k theta_kl).
    const bool restricted = null.type >= 0 && null.type <= 2;
    const int estimated = restricted ? q - null.q1 : q;
    double* D = work.D.data();
    std::vector<double> slope(N);
    for (int kk = 0; kk < estimated; ++kk) {
        const std::size_t k = static_cast<std::size_t>(kk);
        const double* uk = U + k * N;
        const double* Wk = data.W + k * N;
        const double* gk = gamma + k * L;
        KnotVector(work.knots.data(), uk, n, knots.tau, K, m, nullptr, work.knotWork);
        BsplineDerivative(m, work.knots.data(), static_cast<int>(NT), uk, n, work.basis.data(), 1);
        for (std::size_t i = 0; i < N; ++i) {
            double s = 0.0;
            for (std::size_t a = 0; a < L; ++a) s += work.basis[i + a * N] * gk[a];
            slope[i] = Wk[i] * s;
        }
        for (std::size_t l = 0; l < P; ++l) {
            const double* Zl = data.Z + l * N;
            const double tl = theta[k * P + l];
            double* col = D + cols * N;
            for (std::size_t i = 0; i < N; ++i) col[i] = slope[i] * (Zl[i] - uk[i] * tl);
            ++cols;
        }
    }
    // Orthonormal columns of the design (dependent ones dropped), factorised
    // twice so that they are orthonormal to rounding; lev_i = sum_j Q_ij^2.
    std::vector<double> Qa(N * cols), R(cols * cols);
    std::vector<char> dependent(cols);
    QRDecompIndependent(Qa.data(), R.data(), D, n, static_cast<int>(cols), dependent.data());
    std::size_t kept = 0;
    for (std::size_t a = 0; a < cols; ++a) {
        if (dependent[a]) continue;
        if (kept != a)
            for (std::size_t i = 0; i < N; ++i) Qa[i + kept * N] = Qa[i + a * N];
        ++kept;
    }
    std::vector<double> Qb(N * kept);
    QRDecompIndependent(Qb.data(), R.data(), Qa.data(), n, static_cast<int>(kept),
                        dependent.data());
    for (std::size_t i = 0; i < N; ++i) {
        double s = 0.0;
        for (std::size_t a = 0; a < kept; ++a) s += Qb[i + a * N] * Qb[i + a * N];
        lev[i] = s;
    }
}

void SplineFTest(double* out, const SplineSums& sums, int n, int p, int q, int q1)
{
    // The directions' free entries (p - 1 per link) count in the alternative's parameters;
    // a tested link's are not in the null (zero and constant: no direction; linear: its
    // p + 1 columns W_k, W_k .* Z hold them).
    const double df1 = sums.restricted
                           ? static_cast<double>(sums.rank1) - static_cast<double>(sums.rank0) +
                                 static_cast<double>(q1) * static_cast<double>(p - 1)
                           : 0.0;
    const double df2 = static_cast<double>(n) - static_cast<double>(sums.rank1) -
                       static_cast<double>(q) * static_cast<double>(p - 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double F = nan, pvalue = nan;
    if (df1 > 0.0 && df2 > 0.0 && sums.rss1 > 0.0) {
        F = ((sums.rss0 - sums.rss1) / df1) / (sums.rss1 / df2);
        pvalue = FUpperTail(F, df1, df2);
    }
    out[0] = F;
    out[1] = df1 > 0.0 ? df1 : 0.0;
    out[2] = df2 > 0.0 ? df2 : 0.0;
    out[3] = pvalue;
}

int SearchedSplineFit(const SplineFit& out, double* tau, const ModelView& data,
                      const double* theta0, const FitSettings& s, int level, const Parallel& par)
{
    double *theta = out.theta, *c = out.c, *ghat = out.ghat;
    const double *y = data.y, *Z = data.Z, *W = data.W, *XW = data.XW;
    const int n = data.n, p = data.p, d = data.d, q = data.q;
    const int* cand = s.candidates;
    const int nK = s.nK;
    const bool selectK = s.selectK;
    const double tol = s.tol;
    const int maxiter = s.maxiter;
    const std::size_t PQ = Extent(p) * Extent(q);
    const int builtIn = StartSetCount(level, p, q);
    const std::size_t S = 1 + Extent(builtIn);
    std::vector<double> starts(S * PQ);
    for (std::size_t a = 0; a < PQ; ++a) starts[a] = theta0[a];
    StartSet(starts.data() + PQ, level, ModelView{y, Z, nullptr, W, XW, n, p, d, q, 0});

    StartSearch search;
    search.starts = starts.data();
    search.count = static_cast<int>(S);
    search.candidates = cand;
    search.nK = nK;
    search.screenK = selectK ? cand[(nK - 1) / 2] : cand[nK - 1];
    search.selectK = selectK;
    search.refine = selectK ? 3 : 0;
    search.tol = tol;
    search.maxiter = maxiter;

    const std::size_t R = Extent(search.refine);
    std::vector<double> startRss(S), screened(S * PQ), bic(R * Extent(nK)), finalStart(PQ);
    std::vector<double> sign(Extent(p));
    std::vector<int> startIterations(S), startEnding(S), refined(R), order(Extent(p));
    StartReport report;
    report.startRss = startRss.data();
    report.startIterations = startIterations.data();
    report.startEnding = startEnding.data();
    report.screened = screened.data();
    report.refined = refined.data();
    report.bic = bic.data();
    report.finalStart = finalStart.data();
    report.order = order.data();
    report.sign = sign.data();
    return MultistartFit(theta, c, ghat, tau, data, search, par, &report);
}
