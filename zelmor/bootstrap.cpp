// Bootstrap test: the observed sums as in TestNonParam, then B responses drawn
// from the null fit, ystar = yhat0 + (resampled or multiplied) centred null
// residual, each refitted under the alternative (from theta0, with the observed
// K, tau and h fixed) and under the null.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

// Mammen's two-point distribution: -(sqrt5 - 1)/2 with probability
// (sqrt5 + 1)/(2 sqrt5), else (sqrt5 + 1)/2 (mean 0, variance 1).
static const double kMammenLow = -0.6180339887498949;
static const double kMammenHigh = 1.618033988749895;
static const double kMammenThreshold = 0.7236067977499789;

// Residual resampling: ystar_i = yhat0_i + r0[idx_i]. Returns false (ystar
// incomplete) when a row number is not a valid 0-based row.
static bool ResampledResponse(double* ystar, const double* yhat0, const double* r0,
                              const double* rows, int n, bool truncate)
{
    const double dn = static_cast<double>(n);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        // Generator draws are uniforms scaled by n; supplied draws are row numbers.
        const int idx = TruncToInt(truncate ? rows[i] : dn * rows[i], -1);
        if (idx < 0 || idx >= n) return false;
        ystar[i] = yhat0[i] + r0[idx];
    }
    return true;
}

// Wild bootstrap: ystar_i = xi_i * r0_i + yhat0_i.
static void WildResponse(double* ystar, const double* yhat0, const double* r0, const double* xi,
                         int n)
{
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        ystar[i] = xi[i] * r0[i] + yhat0[i];
}

void TestNonParamBootstrap(double* res, double* boot, const double* data, const double* theta0,
                           int n, int p, int d, int q, int m, int K, const double* hin,
                           const double* R, int J, int J1, int J2, int T, const int* cand,
                           int nK, double selectK, double selectH, double nulltype, int q1,
                           int B, int drawsOK, const double* draws, double scheme, double tol,
                           int maxiter)
{
    TestNonParamBootstrap(res, boot, data, theta0, n, p, d, q, m, K, hin, R, J, J1, J2, T, cand,
                          nK, selectK, selectH, nulltype, q1, B, drawsOK, draws, scheme, tol,
                          maxiter, ZelmorExtras());
}

void TestNonParamBootstrap(double* res, double* boot, const double* data, const double* theta0,
                           int n, int p, int d, int q, int m, int K, const double* hin,
                           const double* R, int J, int J1, int J2, int T, const int* cand,
                           int nK, double selectK, double selectH, double nulltype, int q1,
                           int B, int drawsOK, const double* draws, double scheme, double tol,
                           int maxiter, const ZelmorExtras& extras)
{
    (void)extras;
    const int type = TruncToInt(nulltype, -1);
    const int Kmax = cand[nK - 1];
    const std::size_t BB = B > 0 ? static_cast<std::size_t>(B) : 0;

    // Without observations every sum is 0.
    res[0] = 0.0;
    res[1] = 0.0;
    if (n <= 0) {
        for (std::size_t b = 0; b < 2 * BB; ++b) boot[b] = 0.0;
        return;
    }

    // All scratch once, shared by the observed fit and every replicate.
    const std::size_t N = static_cast<std::size_t>(n);
    const int rowsWork = (selectH != 0.0 && n < 100) ? 100 : n;
    std::vector<double> tau(Kmax > 0 ? static_cast<std::size_t>(Kmax) : 0);
    std::vector<double> ghat(Extent2(n, q)), W(Extent2(n, q)), U(Extent2(n, q));
    std::vector<double> gtilde(Extent2(rowsWork, q)), work(Extent2(rowsWork, q));
    std::vector<double> y(N), XW(Extent2(n, d) * Extent2(q, 1)), X(Extent2(n, d));
    std::vector<double> Z(Extent2(n, p)), theta0Copy(Extent2(p, q)), theta(Extent2(p, q));
    const std::size_t perLink = static_cast<std::size_t>(d) + static_cast<std::size_t>(m) +
                                static_cast<std::size_t>(Kmax);
    std::vector<double> h(Extent2(q, 1)), c(Extent2(q, 1) * perLink);
    std::vector<int> iwork(Extent2(q, 1));
    std::vector<double> xi(N), r0(N), yhat0(N), ystar(N);

    K = FitAlternative(gtilde.data(), work.data(), iwork.data(), h.data(), theta.data(), c.data(),
                       ghat.data(), U.data(), tau.data(), y.data(), X.data(), Z.data(), W.data(),
                       XW.data(), theta0Copy.data(), data, theta0, n, p, d, q, m, K, hin, R, J,
                       J1, J2, T, cand, nK, selectK, selectH, tol, maxiter);
    const double rss1 = TestRss(y.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q);

    Est_Kernel_H0(gtilde.data(), y.data(), Z.data(), X.data(), W.data(), theta.data(), c.data(),
                  n, p, d, q, h.data(), ghat.data(), U.data(), n, type, q1, K, m, tau.data());

    // Null fitted values, residuals and RSS0, in the order of the fitted values.
    FittedValues(yhat0.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q);
    double rss0 = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        r0[i] = y[i] - yhat0[i];
        rss0 += r0[i] * r0[i];
    }
    res[0] = rss0;
    res[1] = rss1;

    // Centre the null residuals (after RSS0), for every scheme.
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) sum += r0[i];
    const double mean = sum / static_cast<double>(n);
    for (std::size_t i = 0; i < N; ++i) r0[i] = r0[i] - mean;

    const bool supplied = drawsOK == 1;
    // Seeds b + RSS0 need a finite RSS0; otherwise the generator has no defined stream.
    const bool seedable = std::isfinite(rss0);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (std::size_t b = 0; b < BB; ++b) {
        bool formed = true;
        if (supplied) {
            const double* column = draws + b * N;
            if (scheme == 0.0)
                formed = ResampledResponse(ystar.data(), yhat0.data(), r0.data(), column, n, true);
            else
                WildResponse(ystar.data(), yhat0.data(), r0.data(), column, n);
        } else if (!seedable) {
            formed = false;
        } else {
            double state = static_cast<double>(b) + rss0;
            if (scheme == 0.0) {
                rand(xi.data(), n, &state);
                formed = ResampledResponse(ystar.data(), yhat0.data(), r0.data(), xi.data(), n,
                                           false);
            } else if (scheme == 2.0) {
                rand(xi.data(), n, &state);
                for (std::size_t i = 0; i < N; ++i)
                    xi[i] = xi[i] < kMammenThreshold ? kMammenLow : kMammenHigh;
                WildResponse(ystar.data(), yhat0.data(), r0.data(), xi.data(), n);
            } else {
                randn(xi.data(), n, 0.0, 1.0, &state);
                WildResponse(ystar.data(), yhat0.data(), r0.data(), xi.data(), n);
            }
        }
        if (!formed) {
            boot[b] = nan;
            boot[BB + b] = nan;
            continue;
        }

        // Refit the alternative with K, tau and h of the observed data.
        Est_Newton(theta.data(), c.data(), ghat.data(), ystar.data(), Z.data(), X.data(), W.data(),
                   XW.data(), theta0Copy.data(), tau.data(), n, p, d, q, K, m, tol, maxiter);
        IndexMatrix(U.data(), Z.data(), theta.data(), n, p, q);
        Est_Kernel(gtilde.data(), ystar.data(), Z.data(), X.data(), W.data(), U.data(), c.data(),
                   n, p, d, q, h.data(), ghat.data(), U.data(), n);
        const double rep1 =
            TestRss(ystar.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q);
        Est_Kernel_H0(gtilde.data(), ystar.data(), Z.data(), X.data(), W.data(), theta.data(),
                      c.data(), n, p, d, q, h.data(), ghat.data(), U.data(), n, type, q1, K, m,
                      tau.data());
        const double rep0 =
            TestRss(ystar.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q);
        boot[b] = rep0;
        boot[BB + b] = rep1;
    }
}
