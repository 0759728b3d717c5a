// Test statistic: residual sums of squares of the alternative fit (spline
// single-index fit, then local-linear smoothing at the observations' own index
// values) and of the null fit that holds the alternative's beta, directions,
// knots and bandwidths fixed.
#include <cstddef>
#include <cstring>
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

int FitAlternative(const AlternativeFit& out, const ModelBlocks& blocks,
                   const AlternativeSettings& in, const Parallel& par, DesignSumsStore* keep)
{
    const int n = in.n, p = in.p, d = in.d, q = in.q;
    SplitBlocks(blocks, out.theta0, in.data, in.thetaInit, n, d, p, q);
    const double *y = blocks.y, *X = blocks.X, *Z = blocks.Z, *W = blocks.W;
    double *theta = out.theta, *c = out.c, *ghat = out.ghat, *U = out.U, *h = out.h;
    double* gtilde = out.gtilde;
    const double* hin = in.bandwidth.f;

    const ModelView view{y, Z, X, W, blocks.XW, n, p, d, q, in.m};
    const int K = FitFromStart(SplineFit{theta, c, ghat}, out.tau, out.theta0, view, in.fit, par);

    IndexMatrix(U, Z, theta, n, p, q);

    if (in.selectH) {
        SearchBandwidths(BandwidthChoice{h, out.positions, gtilde, out.searchVar}, view,
                         LinkFit{U, c, ghat, nullptr}, nullptr, 0, in.bandwidth, par);
    } else {
        for (int k = 0; k < q; ++k) h[k] = hin[k];
    }

    // The evaluation grid is U itself: estimates at the observations' own index values.
    SmoothLinks(gtilde, keep, view, LinkFit{U, c, ghat, nullptr}, KernelPoints{U, n, h}, par);
    return K;
}

double TestRss(const double* y, const double* X, const double* W, const double* c, const double* g,
               int n, int d, int q)
{
    return TestRssKept(ModelView{y, nullptr, X, W, nullptr, n, 0, d, q, 0}, c, g, nullptr);
}

double TestRssKept(const ModelView& data, const double* c, const double* g,
                   const unsigned char* keep)
{
    const double *y = data.y, *X = data.X, *W = data.W;
    const int n = data.n, d = data.d, q = data.q;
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
        SmoothLink(est.data(), LinkData{Uk, Wk, n}, Wk, Uk, n, h[k], par);
        for (std::size_t i = 0; i < N; ++i)
            if (est[i] == 0.0) keep[i] = 0;
    }
    int left = 0;
    for (std::size_t i = 0; i < N; ++i) left += keep[i] == 0 ? 1 : 0;
    return left;
}

ModelView ObservedTest::View(const ZelmorCall& call) const
{
    return ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(),
                     call.n,   call.p,   call.d,   call.q,   call.m};
}

void RunObservedTest(ObservedTest* t, const ZelmorCall& call, const ZelmorExtras& extras,
                     const ZelmorResults& out)
{
    const int n = call.n, p = call.p, d = call.d, q = call.q, m = call.m;
    // NaN and out-of-range types become -1, which the null fit treats as "no null fit".
    const int type = TruncToInt(call.nulltype, -1);
    const int Kmax = call.fit.candidates[call.fit.nK - 1];
    // The search's estimates need kSearchLevelCount rows of gtilde.
    const int rowsWork = (call.selectH && n < kSearchLevelCount) ? kSearchLevelCount : n;
    t->tau.resize(Extent(Kmax));
    t->ghat.resize(Extent2(n, q));
    t->W.resize(Extent2(n, q));
    t->U.resize(Extent2(n, q));
    t->gtilde.resize(Extent2(rowsWork, q));
    t->searchVar.resize(Extent2(rowsWork, q));
    t->y.resize(Extent2(n, 1));
    t->XW.resize(Extent2(n, d) * Extent2(q, 1));
    t->X.resize(Extent2(n, d));
    t->Z.resize(Extent2(n, p));
    t->theta0.resize(Extent2(p, q));
    t->theta.resize(Extent2(p, q));
    // c is sized for the largest knot count of the call: q*(d + m + K_max).
    const std::size_t perLink =
        static_cast<std::size_t>(d) + static_cast<std::size_t>(m) + static_cast<std::size_t>(Kmax);
    t->h.resize(Extent2(q, 1));
    t->c.resize(Extent2(q, 1) * perLink);
    t->positions.resize(Extent2(q, 1));

    const AlternativeFit alt{t->gtilde.data(), t->searchVar.data(), t->positions.data(),
                             t->h.data(),      t->theta.data(),     t->c.data(),
                             t->ghat.data(),   t->U.data(),         t->tau.data(),
                             t->theta0.data()};
    const AlternativeSettings settings{call.data, call.theta0,    n,           p, d, q, m,
                                       call.fit,  call.bandwidth, call.selectH};
    const ModelBlocks blocks{t->y.data(), t->X.data(), t->Z.data(), t->W.data(), t->XW.data()};
    t->K = FitAlternative(alt, blocks, settings, extras.par, &t->sums);
    StopIfInterrupted(extras.par);

    t->keep = nullptr;
    if (extras.trim) {
        t->keepRows.assign(static_cast<std::size_t>(n), 1);
        SingularRows(t->keepRows.data(), t->U.data(), t->W.data(), t->h.data(), n, q, extras.par);
        if (out.leftOut != nullptr)
            for (std::size_t i = 0; i < t->keepRows.size(); ++i)
                out.leftOut[i] = t->keepRows[i] ? 0.0 : 1.0;
        t->keep = t->keepRows.data();
    }
    const ModelView view = t->View(call);
    t->rss1 = TestRssKept(view, t->c.data(), t->gtilde.data(), t->keep);
    FitNull(t->gtilde.data(), view,
            HeldFit{t->U.data(), n, t->c.data(), t->h.data(), t->K, t->tau.data()},
            NullHypothesis{type, call.q1}, extras.par, &t->sums);
}

void TestNonParam(double* res, const double* data, const double* theta0, int n, int p, int d, int q,
                  int m, int K, const double* hin, const double* R, int J, int J1, int J2, int T,
                  const int* cand, int nK, double selectK, double selectH, double nulltype, int q1,
                  double tol, int maxiter)
{
    const ZelmorCall call{data,
                          theta0,
                          n,
                          p,
                          d,
                          q,
                          m,
                          FitSettings{K, tol, maxiter, cand, nK, selectK != 0.0},
                          BandwidthSettings{hin, R, J, J1, J2, T},
                          selectH != 0.0,
                          nulltype,
                          q1};
    ZelmorResults out;
    out.sums = res;
    TestStatistic(out, call, ZelmorExtras());
}

void TestStatistic(const ZelmorResults& out, const ZelmorCall& call, const ZelmorExtras& extras)
{
    // Without observations both sums are 0 and no fit has an observable effect;
    // the fits themselves would need a minimum of an empty index column.
    out.sums[0] = 0.0;
    out.sums[1] = 0.0;
    if (call.n <= 0) return;
    ObservedTest test;
    RunObservedTest(&test, call, extras, out);
    out.sums[0] = TestRssKept(test.View(call), test.c.data(), test.gtilde.data(), test.keep);
    out.sums[1] = test.rss1;
}
