// Knot-count selection: one spline single-index fit per candidate, all from
// the same starting directions, scored by log(rss/n) + log(n)(m + K)/n. The
// candidate fits are independent units and may run on several workers; the
// stored fits and the choice are put together after the run in candidate order.
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"

double KnotCriterion(double rss, int n, int m, int K)
{
    const double nd = static_cast<double>(n);
    return std::log(rss / nd) +
           std::log(nd) * (static_cast<double>(m) + static_cast<double>(K)) / nd;
}

int Est_BIC(double* theta, double* c, double* ghat, const double* y, const double* Z,
            const double* X, const double* W, const double* XW, const double* theta0, double* tau,
            int n, int p, int d, int q, int m, const int* candidates, int nK, double tol,
            int maxiter)
{
    FitSettings s{0, tol, maxiter};
    s.candidates = candidates;
    s.nK = nK;
    s.selectK = true;
    return SelectKnots(SplineFit{theta, c, ghat}, tau, ModelView{y, Z, X, W, XW, n, p, d, q, m},
                       theta0, s, Parallel());
}

int SelectKnots(const SplineFit& out, double* tau, const ModelView& data, const double* theta0,
                const FitSettings& s, const Parallel& par)
{
    double *theta = out.theta, *c = out.c, *ghat = out.ghat;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, nK = s.nK;
    const int* candidates = s.candidates;
    if (nK < 1 || n < 0 || p < 0 || d < 0 || q < 0 || m < 0) return -1;
    // Every K-dependent array is sized from the last candidate.
    const int Kmax = candidates[nK - 1];
    if (Kmax < 0) return -1;
    const size_t N = static_cast<size_t>(n);
    const size_t PQ = static_cast<size_t>(p) * static_cast<size_t>(q);
    const size_t NQ = N * static_cast<size_t>(q);
    const size_t Dq = static_cast<size_t>(d) * static_cast<size_t>(q);
    const size_t Nc = static_cast<size_t>(q) *
                      (static_cast<size_t>(d) + static_cast<size_t>(m) + static_cast<size_t>(Kmax));
    const size_t NK = static_cast<size_t>(nK);
    // A candidate outside 0..Kmax would overrun tau and c: it is not fitted.
    auto fits = [&](size_t i) { return candidates[i] >= 0 && candidates[i] <= Kmax; };
    // What Est_Newton writes: theta unless the shapes are refused (m < 2), c's first
    // (d + K + m)*q entries and ghat once an iteration has run.
    const bool writesTheta = m >= 2;
    const bool writesFit = m >= 2 && s.maxiter >= 1;

    // The fit of position i; theta, c and ghat below are the running arrays of the
    // one-after-the-other order, brought up to date candidate by candidate.
    std::vector<double> thetaStore(NK * PQ);
    std::vector<double> cStore(NK * Nc);
    std::vector<double> ghatStore(NK * NQ);
    std::vector<double> rss(NK);
    std::vector<double> crit(NK);

    // Scratch of every worker, taken before the run.
    // As many fits at once as par allows, the threads left over inside each.
    const int workers = FitWorkerCount(par, NK);
    Parallel run = par;
    run.threads = workers;
    run.fitsAtOnce = 0;
    std::vector<SplineFitWork> work(static_cast<size_t>(workers));
    std::vector<std::vector<double>> levels(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) {
        work[static_cast<size_t>(w)].rowThreads = ThreadsInside(par, workers);
        if (writesFit) work[static_cast<size_t>(w)].Reserve(n, p, d, q, Kmax, m);
        work[static_cast<size_t>(w)].interrupted = par.interrupted;
        levels[static_cast<size_t>(w)].assign(static_cast<size_t>(Kmax), 0.0);
    }

    RunUnits(NK, run, [&](size_t i, int w) {
        if (!fits(i)) return;
        double* levelsW = levels[static_cast<size_t>(w)].data();
        KnotLevels(levelsW, candidates[i]);
        const SplineFit fit{thetaStore.data() + i * PQ, cStore.data() + i * Nc,
                            ghatStore.data() + i * NQ};
        rss[i] = FitSpline(fit, data, theta0, levelsW, FitSettings{candidates[i], s.tol, s.maxiter},
                           &work[static_cast<size_t>(w)]);
    });

    for (size_t i = 0; i < NK; ++i) {
        if (!fits(i)) continue;
        const int Ki = candidates[i];
        const size_t written =
            Dq + static_cast<size_t>(q) * (static_cast<size_t>(Ki) + static_cast<size_t>(m));
        double* ti = thetaStore.data() + i * PQ;
        double* ci = cStore.data() + i * Nc;
        double* gi = ghatStore.data() + i * NQ;
        // Entries the fit wrote go into the running arrays; the rest of the stored
        // fit is what the running arrays held, as in a fit made in place.
        for (size_t a = 0; a < PQ; ++a) {
            if (writesTheta) theta[a] = ti[a];
            ti[a] = theta[a];
        }
        for (size_t a = 0; a < Nc; ++a) {
            if (writesFit && a < written) c[a] = ci[a];
            ci[a] = c[a];
        }
        for (size_t a = 0; a < NQ; ++a) {
            if (writesFit) ghat[a] = gi[a];
            gi[a] = ghat[a];
        }
        crit[i] = KnotCriterion(rss[i], n, m, Ki);
    }
    // tau holds the levels of the last candidate fitted, the last one.
    KnotLevels(tau, Kmax);

    // First strict minimum among the fitted candidates; NaN never replaces the best.
    size_t best = 0;
    while (!fits(best)) ++best; // the last candidate always fits
    for (size_t i = best + 1; i < NK; ++i)
        if (fits(i) && crit[best] > crit[i]) best = i;

    for (size_t a = 0; a < PQ; ++a) theta[a] = thetaStore[best * PQ + a];
    for (size_t a = 0; a < Nc; ++a) c[a] = cStore[best * Nc + a];
    for (size_t a = 0; a < NQ; ++a) ghat[a] = ghatStore[best * NQ + a];
    return static_cast<int>(best);
}
