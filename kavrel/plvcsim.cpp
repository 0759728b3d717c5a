// Estimation driver: block split, spline single-index fit (given K or chosen by
// BIC), residuals and index matrix, bandwidths, kernel estimates on the grid,
// then cross-product matrix, bias, variance and sigma2.
#include "kavrel/kavrel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"

static std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

int KavrelStartCount(const KavrelExtras& extras, int p, int q)
{
    const int count = extras.startCount + StartSetCount(extras.startLevel, p, q);
    return count > 0 ? count : 1;
}

// The spline fit by the multistart search; fills the diagnostics. Returns K.
static int SearchedFit(double* theta, double* c, double* ghat, double* tau, const ModelView& view,
                       const double* th0, const int* cand, int nK, int K, bool selectK, double tol,
                       int maxiter, const KavrelExtras& extras)
{
    KavrelDiagnostics local;
    KavrelDiagnostics& dg = extras.diagnostics ? *extras.diagnostics : local;
    const int p = view.p, q = view.q;
    const std::size_t PQ = Extent(p) * Extent(q);
    const std::size_t S = Extent(KavrelStartCount(extras, p, q));
    const std::size_t R = selectK ? Extent(extras.refine) : 0;

    dg.starts.assign(S * PQ, 0.0);
    if (extras.startCount + extras.startLevel == 0) {
        for (std::size_t a = 0; a < PQ; ++a) dg.starts[a] = th0[a];
    } else {
        const std::size_t given = Extent(extras.startCount) * PQ;
        for (std::size_t a = 0; a < given; ++a) dg.starts[a] = extras.starts[a];
        StartSet(dg.starts.data() + given, extras.startLevel, view.y, view.Z, view.W, view.XW,
                 view.n, p, view.d, q);
    }
    dg.startRss.assign(S, 0.0);
    dg.startIterations.assign(S, 0);
    dg.startEnding.assign(S, 0);
    dg.screened.assign(S * PQ, 0.0);
    dg.refined.assign(R, -1);
    dg.bic.assign(R * Extent(nK), 0.0);
    dg.finalStart.assign(PQ, 0.0);
    dg.order.assign(Extent(p), 0);
    dg.sign.assign(Extent(p), 1.0);

    StartSearch search;
    search.starts = dg.starts.data();
    search.count = static_cast<int>(S);
    search.candidates = cand;
    search.nK = nK;
    search.screenK = selectK ? cand[(nK - 1) / 2] : K;
    search.selectK = selectK;
    search.refine = static_cast<int>(R);
    search.tol = tol;
    search.maxiter = maxiter;

    StartReport report;
    report.startRss = dg.startRss.data();
    report.startIterations = dg.startIterations.data();
    report.startEnding = dg.startEnding.data();
    report.screened = dg.screened.data();
    report.refined = dg.refined.data();
    report.bic = dg.bic.data();
    report.finalStart = dg.finalStart.data();
    report.order = dg.order.data();
    report.sign = dg.sign.data();
    const int Kused = MultistartFit(theta, c, ghat, tau, view, search, extras.par, &report);

    dg.chosen = report.chosen;
    dg.chosenRefine = report.chosenRefine;
    dg.screenK = search.screenK;
    dg.iterations = report.outcome.iterations;
    dg.ending = report.outcome.ending;
    dg.rss = report.rss;
    return Kused;
}

double plvcsim(double* theta, double* c, double* est, double* cp, double* biasOut, double* varOut,
               double* sigma2, const double* data, const double* theta0, int n, int p, int d, int q,
               int m, int K, const double* f, const double* grid, int G, const double* R, int J,
               int J1, int J2, int T, const int* cand, int nK, double selectK, double selectH,
               double tol, int maxiter)
{
    return plvcsim(theta, c, est, cp, biasOut, varOut, sigma2, data, theta0, n, p, d, q, m, K, f,
                   grid, G, R, J, J1, J2, T, cand, nK, selectK, selectH, tol, maxiter,
                   KavrelExtras());
}

double plvcsim(double* theta, double* c, double* est, double* cp, double* biasOut, double* varOut,
               double* sigma2, const double* data, const double* theta0, int n, int p, int d, int q,
               int m, int K, const double* f, const double* grid, int G, const double* R, int J,
               int J1, int J2, int T, const int* cand, int nK, double selectK, double selectH,
               double tol, int maxiter, const KavrelExtras& extras)
{
    const Parallel& par = extras.par;
    // The last candidate sizes every knot-dependent array.
    const int Kmax = cand[nK - 1];
    const std::size_t N = Extent(n), P = Extent(p), D = Extent(d), Q = Extent(q);

    // Scratch, taken once for the whole call.
    std::vector<double> tau(Extent(Kmax));
    std::vector<double> ghat(N * Q);
    std::vector<double> y(N);
    std::vector<double> W(N * Q);
    std::vector<double> XW(N * D * Q);
    std::vector<double> X(N * D);
    std::vector<double> Z(N * P);
    std::vector<double> th0(P * Q);
    std::vector<double> h(Q);
    std::vector<int> hpos(Q); // chosen window position per link; not used further
    std::vector<double> r(N);
    std::vector<double> U(N * Q);

    const int Kgiven = K;
    SplitBlocks(y.data(), X.data(), Z.data(), W.data(), XW.data(), th0.data(), data, theta0, n, d,
                p, q);

    // The trials of the fit have a non-negative first component: a start with a
    // negative one is mirrored at the first step, so it is normalised before use.
    NormaliseStart(th0.data(), p, q, true);

    // A switch is on unless it equals 0.0 (so -0 is off and NaN is on).
    const bool searched =
        extras.diagnostics != nullptr || extras.startCount > 0 || extras.startLevel > 0;
    auto fit = [&]() {
        if (selectK != 0.0) {
            const int best =
                Est_BIC(theta, c, ghat.data(), y.data(), Z.data(), X.data(), W.data(), XW.data(),
                        th0.data(), tau.data(), n, p, d, q, m, cand, nK, tol, maxiter, par);
            K = cand[best];
            // Est_BIC leaves the levels of the last candidate in tau.
            KnotLevels(tau.data(), K);
        } else {
            KnotLevels(tau.data(), K);
            SplineFitWork work;
            work.interrupted = par.interrupted;
            work.rowThreads = ThreadsInside(par, 1);
            Est_Newton(theta, c, ghat.data(), y.data(), Z.data(), X.data(), W.data(), XW.data(),
                       th0.data(), tau.data(), n, p, d, q, K, m, tol, maxiter, work);
        }
    };
    if (searched) {
        const ModelView view = {y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, m};
        K = SearchedFit(theta, c, ghat.data(), tau.data(), view, th0.data(), cand, nK, K,
                        selectK != 0.0, tol, maxiter, extras);
    } else {
        fit();
        // Directions returned exactly as started were never stepped from: a start off
        // unit length then does not match the links fitted at its normalised trials,
        // so the fit is made again from the start normalised.
        const std::size_t PQ = P * Q;
        if (PQ > 0 && std::memcmp(theta, th0.data(), PQ * sizeof(double)) == 0 &&
            NormaliseStart(th0.data(), p, q, false)) {
            K = Kgiven;
            fit();
        }
    }

    // Ctrl-C is answered between the stages (and inside those that run units).
    StopIfInterrupted(par);
    Residuals(r.data(), y.data(), X.data(), W.data(), c, ghat.data(), n, d, q);
    IndexMatrix(U.data(), Z.data(), theta, n, p, q);

    // The search leaves the estimates and variances at the bandwidths it chose:
    // the same calls on the same data as those below, so they are reused.
    std::vector<double> estChosen, varChosen;
    bool chosen = false;
    if (selectH != 0.0) {
        estChosen.resize(Extent(G) * Q);
        varChosen.resize(Extent(G) * Q);
        chosen =
            bandwidthselect(h.data(), hpos.data(), est, varOut, R, J, J1, J2, T, y.data(), Z.data(),
                            X.data(), W.data(), r.data(), n, p, d, q, U.data(), c, ghat.data(), m,
                            grid, G, f, tau.data(), K, par, estChosen.data(), varChosen.data());
    } else {
        fixbandwidth(h.data(), Z.data(), U.data(), f, n, q);
    }

    StopIfInterrupted(par);
    if (chosen)
        std::copy(estChosen.begin(), estChosen.end(), est);
    else
        Est_Kernel(est, y.data(), Z.data(), X.data(), W.data(), r.data(), U.data(), c, n, p, d, q,
                   h.data(), ghat.data(), grid, G, par);

    StopIfInterrupted(par);
    // The bias step reads R as absolute window bandwidths, 2*J1 + 1 rows per link.
    *sigma2 =
        varianceBias(cp, biasOut, varOut, y.data(), Z.data(), X.data(), W.data(), XW.data(),
                     r.data(), U.data(), c, ghat.data(), n, p, d, q, m, grid, G, R, 2 * J1 + 1, T,
                     h.data(), tau.data(), K, par, chosen ? varChosen.data() : nullptr);
    // No error variance without more observations than parameters.
    const long long dof =
        static_cast<long long>(n) - static_cast<long long>(q) * (2LL * K + p + d + m);
    if (dof <= 0) *sigma2 = std::numeric_limits<double>::quiet_NaN();

    if (extras.fallback) {
        const KernelFitView view = {y.data(), Z.data(),    X.data(), W.data(), r.data(), U.data(),
                                    c,        ghat.data(), h.data(), n,        p,        d,
                                    q};
        KavrelWidening wide;
        wide.estimates = est;
        wide.variances = varOut;
        wide.bandwidths = extras.gridBandwidths;
        WidenSingular(wide, view, grid, G, par);
    }

    PredictRows(extras.newRows, par, y.data(), Z.data(), X.data(), W.data(), r.data(), U.data(),
                theta, c, ghat.data(), h.data(), n, p, d, q);

    if (extras.bandwidths != nullptr)
        for (std::size_t k = 0; k < Q; ++k) extras.bandwidths[k] = h[k];
    FitDetails(extras.details, y.data(), Z.data(), X.data(), W.data(), theta, c, ghat.data(),
               tau.data(), n, p, d, q, m, K, Kmax, grid, G);
    if (extras.profileScores != nullptr)
        ProfileScores(extras.profileScores, Z.data(), X.data(), W.data(), U.data(), c, n, p, d, q,
                      m, tau.data(), K);
    BootstrapLinks(extras.bands, extras.par, y.data(), Z.data(), X.data(), W.data(), XW.data(),
                   theta, c, ghat.data(), tau.data(), h.data(), n, p, d, q, m, K, grid, G, tol,
                   maxiter);

    return static_cast<double>(K);
}
