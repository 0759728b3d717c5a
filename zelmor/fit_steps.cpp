// Steps of the two test drivers: the alternative fit, the residual sums, the
// rows whose local fit is singular, and the observed test both drivers run.
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

int FitAlternative(const AlternativeFit& out, const ModelBlocks& blocks,
                   const AlternativeSettings& in, const Parallel& par, DesignSumsStore* keep)
{
    const int n = in.n, p = in.p, d = in.d, q = in.q;
    SplitBlocks(blocks, out.theta0, in.data, in.thetaInit, n, d, p, q);
    // The test's sums do not depend on the origin of the index: far columns of
    // Z are centred for every fit, the replicates' included.
    CentreFarColumns(blocks.Z, blocks.Z, n, p);
    const ModelView view{blocks.y, blocks.Z, blocks.X, blocks.W, blocks.XW, n, p, d, q, in.m};
    const SplineFit fit{out.theta, out.c, out.ghat};
    int K = in.fit.K;
    if (in.startLevel > 0) {
        // The search's candidates: every one with knot selection, else K alone.
        FitSettings s = in.fit;
        if (!s.selectK) {
            s.candidates = &K;
            s.nK = 1;
        }
        NormaliseStart(out.theta0, p, q, false);
        K = SearchedSplineFit(fit, out.tau, view, out.theta0, s, in.startLevel, par);
    } else {
        // The bootstrap replicates start from the start used (out.theta0) too.
        K = FitFromStart(fit, out.tau, out.theta0, view, in.fit, par);
    }

    IndexMatrix(out.U, blocks.Z, out.theta, n, p, q);
    // Discrete Z can leave a link's fitted index too few distinct values for its spline.
    CheckIndexValues(out.U, n, q, K + in.m);
    // A fit the zero coefficients beat is no least-squares fit: refused.
    CheckFitRss(TestRss(blocks.y, blocks.X, blocks.W, out.c, out.ghat, n, d, q), blocks.y, out.U, n,
                q);
    const LinkFit links{out.U, out.c, out.ghat, nullptr};
    if (in.selectH) {
        SearchBandwidths(BandwidthChoice{out.h, out.positions, out.gtilde, out.searchVar}, view,
                         links, nullptr, 0, in.bandwidth, in.kernel, par);
    } else {
        for (int k = 0; k < q; ++k) out.h[k] = in.bandwidth.f[k];
    }

    // The evaluation grid is U itself: estimates at the observations' own index values.
    SmoothLinks(out.gtilde, keep, view, links, KernelPoints{out.U, n, out.h}, in.kernel, par);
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
                 int q, const KernelSettings& kernel, const Parallel& par)
{
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    for (std::size_t i = 0; i < N; ++i) keep[i] = 1;
    std::vector<double> est(N);
    for (int k = 0; k < q; ++k) {
        const double* Uk = U + static_cast<std::size_t>(k) * N;
        const double* Wk = W + static_cast<std::size_t>(k) * N;
        SmoothLink(est.data(), LinkData{Uk, Wk, n}, Wk, Uk, n, h[k], kernel, par);
        for (std::size_t i = 0; i < N; ++i)
            if (est[i] == 0.0) keep[i] = 0;
    }
    int left = 0;
    for (std::size_t i = 0; i < N; ++i) left += keep[i] == 0 ? 1 : 0;
    return left;
}

ModelView ObservedTest::View(const ZelmorInputs& call) const
{
    return ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(),
                     call.n,   call.p,   call.d,   call.q,   call.m};
}

// The arrays of the observed fits, for the call's sizes.
static void SizeObservedTest(ObservedTest* t, const ZelmorInputs& call, bool fitted,
                             const ZelmorExtras& extras)
{
    const int n = call.n, p = call.p, d = call.d, q = call.q, m = call.m;
    const int Kmax = call.fit.candidates[call.fit.nK - 1];
    // The search's estimates need kSearchLevelCount rows of gtilde.
    const int rowsWork = (call.selectH && n < kSearchLevelCount) ? kSearchLevelCount : n;
    t->tau.resize(Extent(Kmax));
    t->ghat.resize(Extent(n) * Extent(q));
    t->W.resize(Extent(n) * Extent(q));
    t->U.resize(Extent(n) * Extent(q));
    t->gtilde.resize(Extent(rowsWork) * Extent(q));
    t->searchVar.resize(Extent(rowsWork) * Extent(q));
    t->y.resize(Extent(n));
    t->XW.resize(Extent(n) * Extent(d) * Extent(q));
    t->X.resize(Extent(n) * Extent(d));
    t->Z.resize(Extent(n) * Extent(p));
    t->theta0.resize(Extent(p) * Extent(q));
    t->theta.resize(Extent(p) * Extent(q));
    // c is sized for the largest knot count of the call: q*(d + m + K_max).
    const std::size_t perLink =
        static_cast<std::size_t>(d) + static_cast<std::size_t>(m) + static_cast<std::size_t>(Kmax);
    t->h.resize(Extent(q));
    t->c.resize(Extent(q) * perLink);
    t->positions.resize(Extent(q));
    t->yhat0.resize(fitted ? Extent(n) : 0);
    t->yhat1.resize(fitted && extras.alternativeResiduals ? Extent(n) : 0);
}

void RunObservedTest(ObservedTest* t, const ZelmorInputs& call, const ZelmorExtras& extras,
                     const ZelmorResults& out, bool fitted)
{
    const int n = call.n, p = call.p, d = call.d, q = call.q, m = call.m;
    // NaN and out-of-range types become -1, which the null fit treats as "no null fit".
    t->type = TruncToInt(call.nulltype, -1);
    SizeObservedTest(t, call, fitted, extras);
    const AlternativeFit alt{t->gtilde.data(), t->searchVar.data(), t->positions.data(),
                             t->h.data(),      t->theta.data(),     t->c.data(),
                             t->ghat.data(),   t->U.data(),         t->tau.data(),
                             t->theta0.data()};
    const AlternativeSettings settings{
        call.data,         call.theta0,  n, p, d, q, m, call.fit, call.bandwidth, call.selectH,
        extras.startLevel, extras.kernel};
    const ModelBlocks blocks{t->y.data(), t->X.data(), t->Z.data(), t->W.data(), t->XW.data()};
    t->K = FitAlternative(alt, blocks, settings, extras.par, &t->sums);
    StopIfInterrupted(extras.par);

    const ModelView view = t->View(call);
    t->keep = nullptr;
    if (extras.statistic == 1) {
        SplineSumsWork work;
        double* yhat1 = t->yhat1.empty() ? nullptr : t->yhat1.data();
        t->spline = SplineTestSums(view, t->theta.data(), FitKnots{t->K, t->tau.data()},
                                   NullHypothesis{t->type, call.q1},
                                   fitted ? t->yhat0.data() : nullptr, yhat1, work);
        if (out.fTest != nullptr) SplineFTest(out.fTest, t->spline, n, p, q, call.q1);
        if (out.leftOut != nullptr)
            for (int i = 0; i < n; ++i) out.leftOut[i] = 0.0;
        return;
    }
    if (extras.trim) {
        t->keepRows.assign(static_cast<std::size_t>(n), 1);
        SingularRows(t->keepRows.data(), t->U.data(), t->W.data(), t->h.data(), n, q, extras.kernel,
                     extras.par);
        if (out.leftOut != nullptr)
            for (std::size_t i = 0; i < t->keepRows.size(); ++i)
                out.leftOut[i] = t->keepRows[i] ? 0.0 : 1.0;
        t->keep = t->keepRows.data();
    }
    t->rss1 = TestRssKept(view, t->c.data(), t->gtilde.data(), t->keep);
    if (!t->yhat1.empty())
        FittedValues(t->yhat1.data(), t->X.data(), t->W.data(), t->c.data(), t->gtilde.data(), n, d,
                     q);
    FitNull(t->gtilde.data(), view,
            HeldFit{t->U.data(), n, t->c.data(), t->h.data(), t->K, t->tau.data()},
            NullHypothesis{t->type, call.q1}, extras.kernel, extras.par, &t->sums);
}
