// Test statistic: residual sums of squares of the alternative fit (spline
// single-index fit, then local-linear smoothing at the observations' own index
// values) and of the null fit that holds the alternative's beta, directions,
// knots and bandwidths fixed.
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

std::size_t Extent2(int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return 0;
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
}

int FitAlternative(double* gtilde, double* work, int* iwork, double* h, double* theta, double* c,
                   double* ghat, double* U, double* tau, double* y, double* X, double* Z, double* W,
                   double* XW, double* theta0, const double* data, const double* thetaInit, int n,
                   int p, int d, int q, int m, int K, const double* hin, const double* R, int J,
                   int J1, int J2, int T, const int* cand, int nK, double selectK, double selectH,
                   double tol, int maxiter, const Parallel& par, DesignSumsStore* keep,
                   int startLevel)
{
    SplitBlocks(y, X, Z, W, XW, theta0, data, thetaInit, n, d, p, q);

    // The trials of the fit have a non-negative first component: a start with a
    // negative one is mirrored at the first step, so it is normalised before use.
    NormaliseStart(theta0, p, q, true);

    const int Kgiven = K;
    auto fit = [&]() {
        if (startLevel > 0) {
            // The search's candidates: every one with knot selection, else K alone.
            const int* list = selectK != 0.0 ? cand : &K;
            const int count = selectK != 0.0 ? nK : 1;
            K = SearchedSplineFit(theta, c, ghat, tau, y, Z, X, W, XW, theta0, n, p, d, q, m, list,
                                  count, selectK != 0.0, startLevel, tol, maxiter, par);
        } else if (selectK != 0.0) {
            // Est_BIC uses tau as scratch; the levels are rewritten for the chosen K.
            const int best = Est_BIC(theta, c, ghat, y, Z, X, W, XW, theta0, tau, n, p, d, q, m,
                                     cand, nK, tol, maxiter, par);
            K = cand[best];
            KnotLevels(tau, K);
        } else {
            KnotLevels(tau, K);
            SplineFitWork work;
            work.interrupted = par.interrupted;
            work.rowThreads = ThreadsInside(par, 1);
            Est_Newton(theta, c, ghat, y, Z, X, W, XW, theta0, tau, n, p, d, q, K, m, tol, maxiter,
                       work);
        }
    };
    fit();
    // Directions returned exactly as started were never stepped from: a start off
    // unit length then does not match the links fitted at its normalised trials,
    // so the fit is made again from the start normalised (which the bootstrap
    // replicates then start from too).
    const std::size_t PQ = Extent2(p, q);
    if (startLevel == 0 && PQ > 0 && std::memcmp(theta, theta0, PQ * sizeof(double)) == 0 &&
        NormaliseStart(theta0, p, q, false)) {
        K = Kgiven;
        fit();
    }

    IndexMatrix(U, Z, theta, n, p, q);

    if (selectH != 0.0) {
        bandwidthselect(h, iwork, gtilde, work, R, J, J1, J2, T, y, Z, X, W, n, p, d, q, theta, c,
                        ghat, m, U, hin, tau, K, par);
    } else {
        for (int k = 0; k < q; ++k) h[k] = hin[k];
    }

    // The evaluation grid is U itself: estimates at the observations' own index values.
    Est_Kernel(gtilde, y, Z, X, W, U, c, n, p, d, q, h, ghat, U, n, par, keep);
    return K;
}

double TestRss(const double* y, const double* X, const double* W, const double* c, const double* g,
               int n, int d, int q)
{
    return TestRssKept(y, X, W, c, g, n, d, q, nullptr);
}

double TestRssKept(const double* y, const double* X, const double* W, const double* c,
                   const double* g, int n, int d, int q, const unsigned char* keep)
{
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t D = d > 0 ? static_cast<std::size_t>(d) : 0;
    const std::size_t Q = q > 0 ? static_cast<std::size_t>(q) : 0;
    double rss = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        if (keep != nullptr && keep[i] == 0) continue;
        double fit = 0.0;
        for (std::size_t k = 0; k < Q; ++k) {
            double s = 0.0;
            for (std::size_t j = 0; j < D; ++j) s += X[i + j * N] * c[k * D + j];
            s += g[i + k * N];
            fit += W[i + k * N] * s;
        }
        const double r = y[i] - fit;
        rss += r * r;
    }
    return rss;
}

int SingularRows(unsigned char* keep, const double* U, const double* W, const double* h, int n,
                 int q, const Parallel& par)
{
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    for (std::size_t i = 0; i < N; ++i) keep[i] = 1;
    std::vector<double> est(N);
    for (int k = 0; k < q; ++k) {
        const double* Uk = U + static_cast<std::size_t>(k) * N;
        const double* Wk = W + static_cast<std::size_t>(k) * N;
        EstKernel_inner2(est.data(), Uk, Wk, Uk, n, n, h[k], Wk, par);
        for (std::size_t i = 0; i < N; ++i)
            if (est[i] == 0.0) keep[i] = 0;
    }
    int left = 0;
    for (std::size_t i = 0; i < N; ++i) left += keep[i] == 0 ? 1 : 0;
    return left;
}

const unsigned char* TrimRows(std::vector<unsigned char>* keep, const ZelmorExtras& extras,
                              const double* U, const double* W, const double* h, int n, int q)
{
    if (!extras.trim) return nullptr;
    keep->assign(static_cast<std::size_t>(n), 1);
    SingularRows(keep->data(), U, W, h, n, q, extras.par);
    if (extras.leftOut != nullptr)
        for (std::size_t i = 0; i < keep->size(); ++i) extras.leftOut[i] = (*keep)[i] ? 0.0 : 1.0;
    return keep->data();
}

void TestNonParam(double* res, const double* data, const double* theta0, int n, int p, int d, int q,
                  int m, int K, const double* hin, const double* R, int J, int J1, int J2, int T,
                  const int* cand, int nK, double selectK, double selectH, double nulltype, int q1,
                  double tol, int maxiter)
{
    TestNonParam(res, data, theta0, n, p, d, q, m, K, hin, R, J, J1, J2, T, cand, nK, selectK,
                 selectH, nulltype, q1, tol, maxiter, ZelmorExtras());
}

void TestNonParam(double* res, const double* data, const double* theta0, int n, int p, int d, int q,
                  int m, int K, const double* hin, const double* R, int J, int J1, int J2, int T,
                  const int* cand, int nK, double selectK, double selectH, double nulltype, int q1,
                  double tol, int maxiter, const ZelmorExtras& extras)
{
    // NaN and out-of-range types become -1, which the null fit treats as "no null fit".
    const int type = TruncToInt(nulltype, -1);
    const int Kmax = cand[nK - 1];

    // Without observations both sums are 0 and no fit has an observable effect;
    // the fits themselves would need a minimum of an empty index column.
    res[0] = 0.0;
    res[1] = 0.0;
    if (extras.fTest != nullptr)
        for (int i = 0; i < 4; ++i) extras.fTest[i] = std::numeric_limits<double>::quiet_NaN();
    if (n <= 0) return;

    const int rowsWork = (selectH != 0.0 && n < 100) ? 100 : n;
    std::vector<double> tau(Kmax > 0 ? static_cast<std::size_t>(Kmax) : 0);
    std::vector<double> ghat(Extent2(n, q)), W(Extent2(n, q)), U(Extent2(n, q));
    std::vector<double> gtilde(Extent2(rowsWork, q)), work(Extent2(rowsWork, q));
    std::vector<double> y(Extent2(n, 1)), XW(Extent2(n, d) * Extent2(q, 1)), X(Extent2(n, d));
    std::vector<double> Z(Extent2(n, p)), theta0Copy(Extent2(p, q)), theta(Extent2(p, q));
    // c is sized for the largest knot count of the call: q*(d + m + K_max).
    const std::size_t perLink =
        static_cast<std::size_t>(d) + static_cast<std::size_t>(m) + static_cast<std::size_t>(Kmax);
    std::vector<double> h(Extent2(q, 1)), c(Extent2(q, 1) * perLink);
    std::vector<int> iwork(Extent2(q, 1));
    DesignSumsStore sums; // the alternative's kernel design sums, reused by the null fit

    K = FitAlternative(gtilde.data(), work.data(), iwork.data(), h.data(), theta.data(), c.data(),
                       ghat.data(), U.data(), tau.data(), y.data(), X.data(), Z.data(), W.data(),
                       XW.data(), theta0Copy.data(), data, theta0, n, p, d, q, m, K, hin, R, J, J1,
                       J2, T, cand, nK, selectK, selectH, tol, maxiter, extras.par, &sums,
                       extras.startLevel);
    StopIfInterrupted(extras.par);

    if (extras.statistic == 1) {
        SplineSumsWork work;
        const SplineSums s =
            SplineTestSums(y.data(), X.data(), Z.data(), W.data(), XW.data(), theta.data(),
                           tau.data(), n, p, d, q, K, m, type, q1, nullptr, nullptr, work);
        res[0] = s.rss0;
        res[1] = s.rss1;
        if (extras.fTest != nullptr) SplineFTest(extras.fTest, s, n, p, q);
        if (extras.leftOut != nullptr)
            for (int i = 0; i < n; ++i) extras.leftOut[i] = 0.0;
        return;
    }
    std::vector<unsigned char> keepRows;
    const unsigned char* keep = TrimRows(&keepRows, extras, U.data(), W.data(), h.data(), n, q);
    const double rss1 =
        TestRssKept(y.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q, keep);

    Est_Kernel_H0(gtilde.data(), y.data(), Z.data(), X.data(), W.data(), theta.data(), c.data(), n,
                  p, d, q, h.data(), ghat.data(), U.data(), n, type, q1, K, m, tau.data(),
                  extras.par, &sums);

    const double rss0 =
        TestRssKept(y.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q, keep);
    res[0] = rss0;
    res[1] = rss1;
}
