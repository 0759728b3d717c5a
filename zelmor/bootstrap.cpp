// Bootstrap test: the observed sums as in TestNonParam, then B responses drawn
// from the null fit, ystar = yhat0 + (resampled or multiplied) centred null
// residual, each refitted under the alternative (from theta0, with the observed
// K, tau and h fixed, or with its own knot count chosen over the candidates)
// and under the null.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/null_fit_work.h"
#include "zelmor/zelmor.h"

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

// What every replicate reads and no replicate writes: the observed data blocks,
// the settings fixed on the observed data and the null fit.
struct ReplicateInputs {
    int n = 0, p = 0, d = 0, q = 0, m = 0, K = 0, type = -1, q1 = 0, maxiter = 0;
    double tol = 0.0, scheme = 0.0, rss0 = 0.0;
    bool seedable = false; // the seeds index + RSS0 are defined (finite RSS0)
    const double *X = nullptr, *Z = nullptr, *W = nullptr, *XW = nullptr;
    const double *theta0 = nullptr, *tau = nullptr, *h = nullptr;
    const double* normalisedStart = nullptr;      // theta0 normalised, when that changes it
    const double *yhat0 = nullptr, *r0 = nullptr; // null fitted values, centred residuals
    const unsigned char* keep = nullptr;          // rows of the trimmed sums; null: every row
    int statistic = 0;                            // 0 kernel sums, 1 spline sums
    int startLevel = 0;                           // start search of every refit (0: none)
    // Each refit chooses its knot count over cand (nK, the last the largest) by
    // the criterion of the observed fit's selection; off: K and tau as observed.
    bool chooseKnots = false;
    const int* cand = nullptr;
    int nK = 0, Kmax = 0;
    // Threads of each replicate's kernel fits: the threads left over when there
    // are fewer replicates than threads. Never polls the host.
    Parallel kernel;
    KernelSettings kernelSums; // how the replicates' kernel tables take their sums
};

// The scratch of one replicate; each worker owns one, taken before the run.
struct ReplicateWorkspace {
    std::vector<double> xi, ystar, theta, c, ghat, U, gtilde, tau;
    DesignSumsStore sums;  // the replicate's kernel design sums, for its null fit
    KernelWork kernel;     // the alternative's kernel fit
    NullFitWork null;      // the null fit
    SplineSumsWork spline; // the spline statistic's least squares
    SplineFitWork fit;     // the spline refit's scratch, asking the run's interrupt query
    ReplicateWorkspace(const ReplicateInputs& in, std::size_t coefficients, const Parallel& par)
        : xi(Extent(in.n)),
          ystar(Extent(in.n)),
          theta(Extent(in.p) * Extent(in.q)),
          c(coefficients),
          ghat(Extent(in.n) * Extent(in.q)),
          U(Extent(in.n) * Extent(in.q)),
          gtilde(Extent(in.n) * Extent(in.q)),
          tau(Extent(in.chooseKnots ? in.Kmax : in.K))
    {
        // The knot choice takes its fits' scratch itself (SelectKnots, SearchedSplineFit).
        if (in.m >= 2 && in.maxiter >= 1 && !in.chooseKnots)
            fit.Reserve(in.n, in.p, in.d, in.q, in.K, in.m);
        fit.interrupted = par.interrupted;
    }
};

// Bootstrap response of replicate `index` into ws.ystar: from `column` (n
// supplied draws) when it is given, from the generator seeded with index + RSS0
// otherwise. Returns false when the response cannot be formed.
static bool ReplicateResponse(const ReplicateInputs& in, std::size_t index, const double* column,
                              ReplicateWorkspace& ws)
{
    const int n = in.n;
    double* ystar = ws.ystar.data();
    if (column != nullptr) {
        if (in.scheme == 0.0) return ResampledResponse(ystar, in.yhat0, in.r0, column, n, true);
        WildResponse(ystar, in.yhat0, in.r0, column, n);
        return true;
    }
    if (!in.seedable) return false;
    double* xi = ws.xi.data();
    double state = static_cast<double>(index) + in.rss0;
    if (in.scheme == 0.0) {
        rand(xi, n, &state);
        return ResampledResponse(ystar, in.yhat0, in.r0, xi, n, false);
    }
    if (in.scheme == 2.0) {
        MammenMultipliers(xi, n, state);
    } else {
        randn(xi, n, 0.0, 1.0, &state);
    }
    WildResponse(ystar, in.yhat0, in.r0, xi, n);
    return true;
}

// The alternative's spline fit of a replicate on its response ws.ystar into
// ws.theta, ws.c and ws.ghat: the observed fit's search (startLevel > 0) or the
// fit from theta0, at the observed K and tau or, with chooseKnots, at the knot
// count the selection over the candidates picks (its levels into ws.tau).
// Returns the knot count and points *tau at its levels.
static int ReplicateFit(const ReplicateInputs& in, ReplicateWorkspace& ws, const double** tau)
{
    const int p = in.p, q = in.q;
    const ModelView view{ws.ystar.data(), in.Z, in.X, in.W, in.XW, in.n, p, in.d, q, in.m};
    const SplineFit fit{ws.theta.data(), ws.c.data(), ws.ghat.data()};
    *tau = in.tau;
    if (in.chooseKnots) {
        // The selection's fits run on the replicate's threads and ask the run's interrupt query.
        Parallel par = in.kernel;
        par.interrupted = ws.fit.interrupted;
        const FitSettings s{0, in.tol, in.maxiter, in.cand, in.nK, true};
        int K = 0;
        if (in.startLevel > 0) {
            K = SearchedSplineFit(fit, ws.tau.data(), view, in.theta0, s, in.startLevel, par);
        } else {
            FitFromStartRule(ws.theta.data(), Extent(p) * Extent(q), in.theta0, in.normalisedStart,
                             [&](const double* from) {
                                 K = in.cand[SelectKnots(fit, ws.tau.data(), view, from, s, par)];
                             });
            KnotLevels(ws.tau.data(), K);
        }
        *tau = ws.tau.data();
        return K;
    }
    if (in.startLevel > 0) {
        // The observed fit's search, at its knot count.
        int K = in.K;
        SearchedSplineFit(fit, ws.tau.data(), view, in.theta0,
                          FitSettings{0, in.tol, in.maxiter, &K, 1, false}, in.startLevel,
                          in.kernel);
    } else {
        FitFromStartRule(
            ws.theta.data(), Extent(p) * Extent(q), in.theta0, in.normalisedStart,
            [&](const double* from) {
                FitSpline(fit, view, from, in.tau, FitSettings{in.K, in.tol, in.maxiter}, &ws.fit);
            });
    }
    return in.K;
}

// RSS0 and RSS1 of replicate `index`: the alternative refitted on its response
// (ReplicateFit) with the observed h, then the null fit at the alternative's
// knot count. Every array it reads from ws it writes first, so the result does
// not depend on what ran in ws before. NaN in both when the response cannot be
// formed.
static void ReplicateSums(const ReplicateInputs& in, std::size_t index, const double* column,
                          ReplicateWorkspace& ws, double* rep0, double* rep1)
{
    if (!ReplicateResponse(in, index, column, ws)) {
        *rep0 = std::numeric_limits<double>::quiet_NaN();
        *rep1 = *rep0;
        return;
    }
    const int n = in.n, p = in.p, d = in.d, q = in.q;
    const double* ystar = ws.ystar.data();
    double *theta = ws.theta.data(), *c = ws.c.data(), *ghat = ws.ghat.data();
    double *U = ws.U.data(), *gtilde = ws.gtilde.data();
    const double* tau = nullptr;
    const int K = ReplicateFit(in, ws, &tau);
    if (in.statistic == 1) {
        const SplineSums s = SplineTestSums(
            ModelView{ystar, in.Z, in.X, in.W, in.XW, n, p, d, q, in.m}, theta, FitKnots{K, tau},
            NullHypothesis{in.type, in.q1}, nullptr, nullptr, ws.spline);
        *rep0 = s.rss0;
        *rep1 = s.rss1;
        return;
    }
    IndexMatrix(U, in.Z, theta, n, p, q);
    SmoothLinks(gtilde, &ws.sums, ModelView{ystar, in.Z, in.X, in.W, nullptr, n, p, d, q, 0},
                LinkFit{U, c, ghat, nullptr}, KernelPoints{U, n, in.h}, in.kernelSums, in.kernel,
                &ws.kernel);
    *rep1 = TestRssKept(ModelView{ystar, nullptr, in.X, in.W, nullptr, n, 0, d, q, 0}, c, gtilde,
                        in.keep);
    FitNull(gtilde, ModelView{ystar, in.Z, in.X, in.W, nullptr, n, p, d, q, in.m},
            HeldFit{U, n, c, in.h, K, tau}, NullHypothesis{in.type, in.q1}, in.kernelSums,
            in.kernel, &ws.sums, &ws.null);
    *rep0 = TestRssKept(ModelView{ystar, nullptr, in.X, in.W, nullptr, n, 0, d, q, 0}, c, gtilde,
                        in.keep);
}

// Divides the bootstrap residuals r by sqrt(1 - lev_i) (ZelmorExtras::leverage),
// lev the leverage of the alternative's spline fit when `alternative`, of the
// null's otherwise; rows flagged 0 in `regular` (when given) are left as they are.
static void RescaleByLeverage(double* r, const ObservedTest& t, const ZelmorInputs& call,
                              bool alternative, const unsigned char* regular)
{
    const std::size_t N = Extent(call.n);
    std::vector<double> lev(N);
    SplineSumsWork work;
    const double* gamma = t.c.data() + Extent(call.d) * Extent(call.q);
    SplineLeverage(lev.data(), t.View(call), t.theta.data(), gamma, FitKnots{t.K, t.tau.data()},
                   NullHypothesis{alternative ? -1 : t.type, call.q1}, work);
    for (std::size_t i = 0; i < N; ++i) {
        if (regular != nullptr && regular[i] == 0) continue;
        const double room = 1.0 - lev[i];
        if (room > kLeverageRoom) r[i] = r[i] / std::sqrt(room);
    }
}

void TestNonParamBootstrap(double* res, double* boot, const double* data, const double* theta0,
                           int n, int p, int d, int q, int m, int K, const double* hin,
                           const double* R, int J, int J1, int J2, int T, const int* cand, int nK,
                           double selectK, double selectH, double nulltype, int q1, int B,
                           int drawsOK, const double* draws, double scheme, double tol, int maxiter)
{
    const ZelmorInputs call{data,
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
    out.boot = boot;
    BootstrapTest(out, call, ZelmorBootstrap{B, drawsOK == 1, draws, scheme}, ZelmorExtras());
}

void BootstrapTest(const ZelmorResults& out, const ZelmorInputs& call, const ZelmorBootstrap& bs,
                   const ZelmorExtras& extras)
{
    const int n = call.n, p = call.p, d = call.d, q = call.q;
    const std::size_t BB = bs.B > 0 ? static_cast<std::size_t>(bs.B) : 0;
    double *res = out.sums, *boot = out.boot;

    // Without observations every sum is 0.
    res[0] = 0.0;
    res[1] = 0.0;
    if (out.fTest != nullptr)
        for (int i = 0; i < 4; ++i) out.fTest[i] = std::numeric_limits<double>::quiet_NaN();
    if (n <= 0) {
        for (std::size_t b = 0; b < 2 * BB; ++b) boot[b] = 0.0;
        return;
    }

    const std::size_t N = static_cast<std::size_t>(n);
    ObservedTest t;
    RunObservedTest(&t, call, extras, out, true);
    const bool spline = extras.statistic == 1;
    const unsigned char* keep = t.keep;
    const std::vector<double>&y = t.y, &X = t.X, &Z = t.Z, &W = t.W, &XW = t.XW, &c = t.c;
    const std::vector<double>&gtilde = t.gtilde, &tau = t.tau, &h = t.h, &U = t.U;
    std::vector<double>&yhat0 = t.yhat0, &yhat1 = t.yhat1;
    std::vector<double> r0(N);
    // rss0 (every row) seeds the replicates; the statistic takes the kept rows.
    double rss0 = 0.0, rss0Kept = 0.0, rss1 = 0.0;
    if (spline) {
        for (std::size_t i = 0; i < N; ++i) r0[i] = y[i] - yhat0[i];
        rss0 = t.spline.rss0;
        rss0Kept = t.spline.rss0;
        rss1 = t.spline.rss1;
    } else {
        rss1 = t.rss1;
        // Null fitted values, residuals and RSS0, in the order of the fitted values.
        FittedValues(yhat0.data(), X.data(), W.data(), c.data(), gtilde.data(), n, d, q);
        for (std::size_t i = 0; i < N; ++i) {
            r0[i] = y[i] - yhat0[i];
            rss0 += r0[i] * r0[i];
            if (keep == nullptr || keep[i] != 0) rss0Kept += r0[i] * r0[i];
        }
    }
    res[0] = rss0Kept;
    res[1] = rss1;

    std::vector<unsigned char> regular;
    if (!yhat1.empty()) {
        // The alternative's residuals; where its local fit is singular (an
        // estimate set to 0, no residual of a fit) the null's is kept.
        if (!spline) {
            regular.assign(N, 1);
            SingularRows(regular.data(), U.data(), W.data(), h.data(), n, q, extras.kernel,
                         extras.par);
        }
        for (std::size_t i = 0; i < N; ++i)
            if (spline || regular[i] != 0) r0[i] = y[i] - yhat1[i];
    }
    if (extras.leverage)
        RescaleByLeverage(r0.data(), t, call, !yhat1.empty(),
                          regular.empty() ? nullptr : regular.data());

    // Centre the bootstrap residuals (after RSS0), for every scheme.
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) sum += r0[i];
    const double mean = sum / static_cast<double>(n);
    for (std::size_t i = 0; i < N; ++i) r0[i] = r0[i] - mean;
    if (BB == 0) return;

    ReplicateInputs in;
    in.n = n;
    in.p = p;
    in.d = d;
    in.q = q;
    in.m = call.m;
    in.K = t.K;
    in.type = t.type;
    in.q1 = call.q1;
    in.maxiter = call.fit.maxiter;
    in.tol = call.fit.tol;
    in.scheme = bs.scheme;
    in.rss0 = rss0;
    // Seeds index + RSS0 need a finite RSS0; otherwise the generator has no defined stream.
    in.seedable = std::isfinite(rss0);
    in.keep = keep;
    in.statistic = extras.statistic;
    in.startLevel = extras.startLevel;
    in.chooseKnots = extras.replicateKnots;
    in.cand = call.fit.candidates;
    in.nK = call.fit.nK;
    in.Kmax = call.fit.candidates[call.fit.nK - 1];
    in.X = X.data();
    in.Z = Z.data();
    in.W = W.data();
    in.XW = XW.data();
    in.theta0 = t.theta0.data();
    std::vector<double> normalisedStart(t.theta0);
    if (NormaliseStart(normalisedStart.data(), p, q, false))
        in.normalisedStart = normalisedStart.data();
    in.tau = tau.data();
    in.h = h.data();
    in.yhat0 = yhat0.data();
    in.r0 = r0.data();

    // Replicates first .. first + B - 1; row b of boot and column b of the
    // supplied draws belong to replicate first + b. Each unit writes its own row.
    const std::size_t first = extras.firstReplicate;
    const bool supplied = bs.supplied;
    const double* draws = bs.draws;
    std::vector<ReplicateWorkspace> spaces;
    const int workers = WorkerCount(extras.par, BB);
    in.kernel.threads = std::max(1, extras.par.threads / workers);
    in.kernelSums = extras.kernel;
    spaces.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) spaces.emplace_back(in, c.size(), extras.par);
    RunUnits(BB, extras.par, [&](std::size_t b, int worker) {
        const double* column = supplied ? draws + b * N : nullptr;
        ReplicateSums(in, first + b, column, spaces[static_cast<std::size_t>(worker)], &boot[b],
                      &boot[BB + b]);
    });
}
