// Wild bootstrap of the whole estimation: every replicate response is refitted
// (directions, coefficients, links) with the observed knots and bandwidths, on
// worker threads, one replicate per unit.
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/spline_fit.h"
#include "engine/window.h"
#include "kavrel/kavrel.h"
#include "toolkit/toolkit.h"

namespace {

// Scratch of one worker, taken before the run; the spline refit asks the
// run's interrupt query before every iteration.
struct ReplicateWork {
    std::vector<double> v, ystar, r, theta, c, ghat, U;
    SplineFitWork fit;
    KernelWork kernel; // the kernel fit's partial responses, ordered links, window scratch
    ReplicateWork(std::size_t N, std::size_t PQ, std::size_t NC, std::size_t NQ, int n, int p,
                  int d, int q, int K, int m, int maxiter, const Parallel& par, int inside)
        : v(N), ystar(N), r(N), theta(PQ), c(NC), ghat(N * NQ), U(N * NQ)
    {
        fit.rowThreads = inside;
        if (!(n < 0 || p < 0 || d < 0 || q < 0 || K < 0 || m < 2 || maxiter < 1))
            fit.Reserve(n, p, d, q, K, m);
        fit.interrupted = par.interrupted;
    }
};

} // namespace

void BootstrapLinks(const KavrelBandsResults& out, const KavrelBandsSettings& bands,
                    const ObservedFit& observed, const KernelPoints& at,
                    const FitSettings& settings, const Parallel& par)
{
    const ModelView& data = observed.data;
    const LinkFit& fit = observed.fit;
    const FitKnots& knots = observed.knots;
    const double* theta = observed.theta;
    const double *y = data.y, *Z = data.Z, *X = data.X, *W = data.W, *XW = data.XW;
    const double *c = fit.c, *ghat = fit.ghat, *tau = knots.tau, *h = at.h, *grid = at.grid;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, K = knots.K, G = at.G;
    const double tol = settings.tol;
    const int maxiter = settings.maxiter;
    const std::size_t B = Extent(bands.replicates);
    if (B == 0) return;
    const std::size_t N = Extent(n), NQ = Extent(q);
    const std::size_t slice = Extent(G) * NQ;
    const std::size_t NC = NQ * (Extent(d) + Extent(K) + Extent(m));

    // Fitted values and residuals of the observed spline fit.
    std::vector<double> yhat(N), r(N);
    FittedValues(yhat.data(), X, W, c, ghat, n, d, q);
    Residuals(r.data(), ModelView{y, nullptr, X, W, nullptr, n, 0, d, q, 0}, c, ghat);

    // As many replicates at once as par allows, the threads left over inside
    // each (their kernel sums without the host's interrupt query).
    const int workers = FitWorkerCount(par, B);
    Parallel run = par;
    run.threads = workers;
    run.fitsAtOnce = 0;
    Parallel inside;
    inside.threads = ThreadsInside(par, workers);
    std::vector<ReplicateWork> work;
    work.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w)
        work.emplace_back(N, Extent(p) * NQ, NC, NQ, n, p, d, q, K, m, maxiter, par,
                          inside.threads);

    RunUnits(B, run, [&](std::size_t b, int worker) {
        ReplicateWork& s = work[static_cast<std::size_t>(worker)];
        if (bands.multipliers != nullptr)
            for (std::size_t i = 0; i < N; ++i) s.v[i] = bands.multipliers[i + b * N];
        else
            MammenMultipliers(s.v.data(), n, bands.seed + static_cast<double>(b));
        for (std::size_t i = 0; i < N; ++i) s.ystar[i] = yhat[i] + s.v[i] * r[i];

        FitSpline(SplineFit{s.theta.data(), s.c.data(), s.ghat.data()},
                  ModelView{s.ystar.data(), Z, X, W, XW, n, p, d, q, m}, theta, tau,
                  FitSettings{K, tol, maxiter}, &s.fit);
        IndexMatrix(s.U.data(), Z, s.theta.data(), n, p, q);
        Residuals(s.r.data(), ModelView{s.ystar.data(), nullptr, X, W, nullptr, n, 0, d, q, 0},
                  s.c.data(), s.ghat.data());
        SmoothLinks(out.links + b * slice, nullptr,
                    ModelView{s.ystar.data(), Z, X, W, nullptr, n, p, d, q, 0},
                    LinkFit{s.U.data(), s.c.data(), s.ghat.data(), s.r.data()},
                    KernelPoints{grid, G, h}, bands.kernel, inside, &s.kernel);
        if (bands.fallback) {
            const KernelFitView view = {s.ystar.data(), Z, X, W, s.r.data(), s.U.data(), s.c.data(),
                                        s.ghat.data(),  h, n, p, d,          q};
            KavrelWidening wide;
            wide.estimates = out.links + b * slice;
            WidenSingular(wide, view, grid, G, inside);
        }
    });
}
