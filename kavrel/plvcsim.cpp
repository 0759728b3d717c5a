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

int KavrelStartCount(const KavrelExtras& extras, int p, int q)
{
    const int count = extras.startCount + StartSetCount(extras.startLevel, p, q);
    return count > 0 ? count : 1;
}

// The spline fit by the multistart search; fills the diagnostics. Returns K.
static int SearchedFit(const SplineFit& out, double* tau, const ModelView& view, const double* th0,
                       const FitSettings& s, const KavrelExtras& extras,
                       KavrelDiagnostics* diagnostics)
{
    const int* cand = s.candidates;
    const int nK = s.nK;
    const bool selectK = s.selectK;
    KavrelDiagnostics local;
    KavrelDiagnostics& dg = diagnostics ? *diagnostics : local;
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
        for (std::size_t s = 0; s < Extent(extras.startCount); ++s)
            NormaliseStart(dg.starts.data() + s * PQ, p, q, false);
        StartSet(dg.starts.data() + given, extras.startLevel,
                 ModelView{view.y, view.Z, nullptr, view.W, view.XW, view.n, p, view.d, q, 0});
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
    search.screenK = selectK ? cand[(nK - 1) / 2] : s.K;
    search.selectK = selectK;
    search.refine = static_cast<int>(R);
    search.tol = s.tol;
    search.maxiter = s.maxiter;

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
    const int Kused =
        MultistartFit(out.theta, out.c, out.ghat, tau, view, search, extras.par, &report);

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
    const KavrelInputs in{data,
                          theta0,
                          n,
                          p,
                          d,
                          q,
                          m,
                          FitSettings{K, tol, maxiter, cand, nK, selectK != 0.0},
                          BandwidthSettings{f, R, J, J1, J2, T},
                          selectH != 0.0,
                          grid,
                          G};
    const KavrelResults out{theta, c, est, cp, biasOut, varOut, sigma2};
    return static_cast<double>(Estimate(out, in, KavrelExtras()));
}

int Estimate(const KavrelResults& out, const KavrelInputs& in, const KavrelExtras& extras)
{
    double *theta = out.theta, *c = out.c, *est = out.est, *cp = out.cp, *biasOut = out.bias;
    double *varOut = out.variance, *sigma2 = out.sigma2;
    const double *data = in.data, *theta0 = in.theta0, *grid = in.grid;
    const double *f = in.bandwidth.f, *R = in.bandwidth.R;
    const int n = in.n, p = in.p, d = in.d, q = in.q, m = in.m, G = in.G, nK = in.fit.nK;
    const int J1 = in.bandwidth.J1, T = in.bandwidth.T;
    const int* cand = in.fit.candidates;
    int K = in.fit.K;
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
    std::vector<int> hpos(Q, -1); // chosen window position per link (0-based), -1 none
    std::vector<double> r(N);
    std::vector<double> U(N * Q);

    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(), data,
                theta0, n, d, p, q);

    // The spline fit on Z with its far columns centred (the same fit whatever
    // the origin of Z); every later stage on Z as given.
    std::vector<double> Zcentred;
    const double* Zfit = Z.data();
    {
        std::vector<double> moved(N * P);
        if (CentreFarColumns(moved.data(), Z.data(), n, p)) {
            Zcentred.swap(moved);
            Zfit = Zcentred.data();
        }
    }

    // Every start is brought into unit form before use (the fit's trials are in
    // it; a start off it would be fitted at a different index scale or sign).
    NormaliseStart(th0.data(), p, q, false);

    // A switch is on unless it equals 0.0 (so -0 is off and NaN is on).
    const bool searched =
        out.diagnostics != nullptr || extras.startCount > 0 || extras.startLevel > 0;
    const ModelView view = {y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, m};
    const ModelView fitView = {y.data(), Zfit, X.data(), W.data(), XW.data(), n, p, d, q, m};
    const FitSettings& settings = in.fit;
    const SplineFit fit{theta, c, ghat.data()};
    if (searched) {
        K = SearchedFit(fit, tau.data(), fitView, th0.data(), settings, extras, out.diagnostics);
    } else {
        K = FitFromStart(fit, tau.data(), th0.data(), fitView, settings, par);
    }

    // Ctrl-C is answered between the stages (and inside those that run units).
    StopIfInterrupted(par);
    Residuals(r.data(), view, c, ghat.data());
    IndexMatrix(U.data(), Z.data(), theta, n, p, q);
    // Discrete Z can leave a link's fitted index too few distinct values for its spline.
    CheckIndexValues(U.data(), n, q, K + m);
    // A fit the zero coefficients beat is no least-squares fit: refused.
    {
        double rss = 0.0;
        for (std::size_t i = 0; i < N; ++i) rss += r[i] * r[i];
        CheckFitRss(rss, y.data(), U.data(), n, q);
    }
    const LinkFit fitted{U.data(), c, ghat.data(), r.data()};

    // The search leaves the estimates and variances at the bandwidths it chose:
    // the same calls on the same data as those below, so they are reused.
    std::vector<double> estChosen, varChosen;
    bool chosen = false;
    if (in.selectH) {
        estChosen.resize(Extent(G) * Q);
        varChosen.resize(Extent(G) * Q);
        chosen = SearchBandwidths(
            BandwidthChoice{h.data(), hpos.data(), est, varOut, estChosen.data(), varChosen.data()},
            view, fitted, grid, G, in.bandwidth, extras.kernel, par);
    } else {
        fixbandwidth(h.data(), Z.data(), U.data(), f, n, q);
    }

    StopIfInterrupted(par);
    if (chosen)
        std::copy(estChosen.begin(), estChosen.end(), est);
    else
        SmoothLinks(est, nullptr, view, fitted, KernelPoints{grid, G, h.data()}, extras.kernel,
                    par);

    StopIfInterrupted(par);
    // The bias step reads R as absolute window bandwidths, 2*J1 + 1 rows per link.
    *sigma2 = VarianceBias(VarianceBiasOutputs{cp, biasOut, varOut}, view, fitted,
                           FitKnots{K, tau.data()}, KernelPoints{grid, G, h.data()},
                           BiasWindow{R, 2 * J1 + 1, T}, par, chosen ? varChosen.data() : nullptr);
    // No error variance without more observations than parameters.
    const long long dof = ResidualDegrees(n, p, d, q, K, m);
    if (dof <= 0) *sigma2 = std::numeric_limits<double>::quiet_NaN();
    if (out.residualDegrees != nullptr) *out.residualDegrees = static_cast<double>(dof);
    if (out.bandwidthPositions != nullptr)
        for (std::size_t k = 0; k < Q; ++k)
            out.bandwidthPositions[k] = in.selectH && hpos[k] >= 0
                                            ? static_cast<double>(hpos[k]) + 1.0
                                            : std::numeric_limits<double>::quiet_NaN();

    if (extras.fallback) {
        const KernelFitView view = {y.data(), Z.data(),    X.data(), W.data(), r.data(), U.data(),
                                    c,        ghat.data(), h.data(), n,        p,        d,
                                    q};
        KavrelWidening wide;
        wide.estimates = est;
        wide.variances = varOut;
        wide.bandwidths = out.gridBandwidths;
        WidenSingular(wide, view, grid, G, par);
    }

    const FitKnots knots{K, tau.data()};
    const ObservedFit observed{view, theta, fitted, knots};
    PredictRows(out.newRows, extras.newRows, observed, h.data(), par);

    if (out.bandwidths != nullptr)
        for (std::size_t k = 0; k < Q; ++k) out.bandwidths[k] = h[k];
    FitDetails(out.details, extras.details, observed, Kmax, grid, G);
    if (out.profileScores != nullptr) ProfileScores(out.profileScores, view, fitted, knots, par);
    BootstrapLinks(out.bands, extras.bands, observed, KernelPoints{grid, G, h.data()}, settings,
                   extras.par);

    return K;
}
