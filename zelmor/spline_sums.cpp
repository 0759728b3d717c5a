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

void SplineSumsWork::Reserve(int n, int d, int q, int K, int m)
{
    const std::size_t N = Extent2(n, 1), Q = Extent2(q, 1);
    const std::size_t L = Extent2(K + m, 1), NT = Extent2(K + 2 * m, 1);
    const std::size_t cols = Extent2(d, q) + (L + 2) * Q;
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

SplineSums SplineTestSums(const double* y, const double* X, const double* Z, const double* W,
                          const double* XW, const double* theta, const double* tau, int n, int p,
                          int d, int q, int K, int m, int type, int q1, double* fitted0,
                          double* fitted1, SplineSumsWork& work)
{
    SplineSums out;
    const std::size_t N = Extent2(n, 1), Q = Extent2(q, 1), Dq = Extent2(d, q);
    const std::size_t L = Extent2(K + m, 1), NT = Extent2(K + 2 * m, 1);
    const int q0 = q - q1;
    work.Reserve(n, d, q, K, m);
    double* D = work.D.data();
    double* U = work.U.data();
    IndexMatrix(U, Z, theta, n, p, q);
    (void)X;

    // Spline block of link k (basis at its own index, times W_k) into columns from `at`.
    auto splineBlock = [&](std::size_t k, std::size_t at) {
        const double* uk = U + k * N;
        KnotVector(work.knots.data(), uk, n, tau, K, m, nullptr, work.knotWork);
        BsplineMatrix(m, work.knots.data(), static_cast<int>(NT), uk, n, work.basis.data(),
                      work.bspline);
        const double* Wk = W + k * N;
        for (std::size_t l = 0; l < L; ++l) {
            double* col = D + (at + l) * N;
            const double* b = work.basis.data() + l * N;
            for (std::size_t i = 0; i < N; ++i) col[i] = b[i] * Wk[i];
        }
    };
    double* fit1 = fitted1 != nullptr ? fitted1 : work.fitted.data();
    double* fit0 = fitted0 != nullptr ? fitted0 : work.fitted.data() + N;

    // Alternative: [X .* W_k blocks | W_k .* B_k(U_k) for every link], the columns of the spline fit.
    for (std::size_t a = 0; a < N * Dq; ++a) D[a] = XW[a];
    for (std::size_t k = 0; k < Q; ++k) splineBlock(k, Dq + k * L);
    out.rss1 = FitDesign(y, N, Dq + L * Q, fit1, &out.rank1, work);

    if (type < 0 || type > 2) { // no null fit: the null is the alternative
        out.rss0 = out.rss1;
        out.rank0 = out.rank1;
        for (std::size_t i = 0; i < N; ++i) fit0[i] = fit1[i];
        return out;
    }
    // Null: [X .* W_k blocks | tested links' W_k (type 1), W_k and W_k .* U_k (type 2) | free
    // links' spline blocks]; beta refitted with the rest.
    std::size_t at = Dq;
    for (int j = 0; j < q1 && type > 0; ++j) {
        const std::size_t k = static_cast<std::size_t>(q0 + j);
        const double* Wk = W + k * N;
        const double* uk = U + k * N;
        double* col = D + at * N;
        for (std::size_t i = 0; i < N; ++i) col[i] = Wk[i];
        ++at;
        if (type == 2) {
            col = D + at * N;
            for (std::size_t i = 0; i < N; ++i) col[i] = uk[i] * Wk[i];
            ++at;
        }
    }
    for (int k = 0; k < q0; ++k) {
        splineBlock(static_cast<std::size_t>(k), at);
        at += L;
    }
    out.rss0 = FitDesign(y, N, at, fit0, &out.rank0, work);
    return out;
}

void SplineFTest(double* out, const SplineSums& sums, int n, int p, int q)
{
    // The directions' free entries (p - 1 per link) count in the alternative's parameters.
    const double df1 = static_cast<double>(sums.rank1) - static_cast<double>(sums.rank0);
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

int SearchedSplineFit(double* theta, double* c, double* ghat, double* tau, const double* y,
                      const double* Z, const double* X, const double* W, const double* XW,
                      const double* theta0, int n, int p, int d, int q, int m, const int* cand,
                      int nK, bool selectK, int level, double tol, int maxiter, const Parallel& par)
{
    const std::size_t PQ = Extent2(p, q);
    const int builtIn = StartSetCount(level, p, q);
    const std::size_t S = 1 + Extent2(builtIn, 1);
    std::vector<double> starts(S * PQ);
    for (std::size_t a = 0; a < PQ; ++a) starts[a] = theta0[a];
    StartSet(starts.data() + PQ, level, y, Z, W, XW, n, p, d, q);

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

    const std::size_t R = Extent2(search.refine, 1);
    std::vector<double> startRss(S), screened(S * PQ), bic(R * Extent2(nK, 1)), finalStart(PQ);
    std::vector<double> sign(Extent2(p, 1));
    std::vector<int> startIterations(S), startEnding(S), refined(R), order(Extent2(p, 1));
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
    const ModelView view{y, Z, X, W, XW, n, p, d, q, m};
    return MultistartFit(theta, c, ghat, tau, view, search, par, &report);
}
