// Benchmark of the spline single-index fit with knot selection (Est_BIC over the
// candidates 3, 5, 7 with p = 3 or 1 index covariates, d = 2, q = 2, m = 4) and
// of its pieces: knot vector (quantiles), basis matrix, first derivative, QR and
// least squares of a 22-column design. Index columns drawn as they come or
// sorted (rows ordered by the index, as in a time series). Prints the best of
// `reps` runs per thread count and a checksum of the fit, equal for every
// thread count; then the largest candidate's fit alone at each thread count
// inside it, with the time of each of its stages.
//
// Usage: bench_spline_fit n p sorted(0/1) reps threads...   (default 2000 3 0 3 1)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "toolkit/toolkit.h"

using Clock = std::chrono::steady_clock;

static double Since(Clock::time_point a)
{
    return std::chrono::duration<double>(Clock::now() - a).count();
}

template <class F>
static double Best(int reps, F f)
{
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const Clock::time_point t0 = Clock::now();
        f();
        best = std::min(best, Since(t0));
    }
    return best;
}

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int p = argc > 2 && std::atoi(argv[2]) == 1 ? 1 : 3;
    const bool sorted = argc > 3 && std::atoi(argv[3]) != 0;
    const int reps = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    std::vector<int> threads;
    for (int i = 5; i < argc; ++i) threads.push_back(std::max(1, std::atoi(argv[i])));
    if (threads.empty()) threads.push_back(1);
    if (n < 50) return 1;

    const int d = 2, q = 2, m = 4, Kmax = 7;
    const int cand[] = {3, 5, Kmax};
    double s = 20250101.0;
    auto uniform = [&s]() {
        s = std::fmod(s * 16807.0, 2147483647.0);
        return s / 2147483647.0;
    };
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> y(N), X(N * d), Z(N * p), W(N * q), XW(N * d * q);
    for (double& v : X) v = 2 * uniform() - 1;
    for (double& v : Z) v = 2 * uniform() - 1;
    if (sorted)
        for (int l = 0; l < p; ++l) std::sort(Z.begin() + l * N, Z.begin() + (l + 1) * N);
    for (std::size_t i = 0; i < N; ++i) {
        W[i] = 1.0;
        W[i + N] = 0.5 + uniform();
    }
    std::vector<double> theta = {0.6, 0.64, 0.48, 0.48, -0.6, 0.64};
    std::vector<double> start = {1.0, 0.2, 0.2, 1.0, -0.2, 0.2};
    if (p == 1) theta = start = {1.0, 1.0};
    for (std::size_t i = 0; i < N; ++i) {
        double yi = 0.0;
        for (int k = 0; k < q; ++k) {
            double u = 0.0;
            for (int l = 0; l < p; ++l) u += Z[i + l * N] * theta[l + k * p];
            const double g = k == 0 ? std::sin(2 * u) : u * u;
            yi += W[i + k * N] * (X[i] * (1.0 - k) + X[i + N] * 0.5 + g);
        }
        y[i] = yi + 0.2 * (uniform() - 0.5);
    }
    for (int k = 0; k < q; ++k)
        for (int j = 0; j < d; ++j)
            for (std::size_t i = 0; i < N; ++i)
                XW[i + (k * d + j) * N] = X[i + j * N] * W[i + k * N];

    std::printf("spline fit: n=%d p=%d d=%d q=%d m=%d candidates 3 5 7, index %s\n", n, p, d, q, m,
                sorted ? "sorted" : "unsorted");
    std::vector<double> th(p * q), c(q * (d + m + Kmax)), ghat(N * q), tau(Kmax);
    for (int t : threads) {
        Parallel par;
        par.threads = t;
        int best = -1;
        const double secs = Best(reps, [&]() {
            best = SelectKnots(
                SplineFit{th.data(), c.data(), ghat.data()}, tau.data(),
                ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, m},
                start.data(), FitSettings{0, 1e-6, 50, cand, 3, true}, par);
        });
        double sum = 0.0;
        for (double v : ghat) sum += v;
        std::printf("  Est_BIC  threads %2d  %9.4f s  (K = %d, theta[0] %.17g, sum ghat %.17g)\n",
                    t, secs, cand[best], th[0], sum);
    }

    // The K = Kmax candidate alone (the selection's longest fit) at each thread
    // count inside it, with its stages timed (SplineFitWork::times).
    for (int t : threads) {
        std::vector<double> levels(Kmax);
        KnotLevels(levels.data(), Kmax);
        SplineFitTimes best;
        double bestSecs = 1e300;
        NewtonOutcome outcome;
        for (int r = 0; r < reps; ++r) {
            SplineFitTimes times;
            SplineFitWork work;
            work.rowThreads = t;
            work.times = &times;
            work.Reserve(n, p, d, q, Kmax, m);
            const Clock::time_point t0 = Clock::now();
            FitSpline(SplineFit{th.data(), c.data(), ghat.data(), &outcome},
                      ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, m},
                      start.data(), levels.data(), FitSettings{Kmax, 1e-6, 50}, &work);
            const double secs = Since(t0);
            if (secs < bestSecs) {
                bestSecs = secs;
                best = times;
            }
        }
        const double lsPer = outcome.iterations > 0 ? best.leastSquares / outcome.iterations : 0;
        std::printf(
            "  K = %d alone, %2d threads inside: %.4f s, %d iterations, %d trials; "
            "design %.4f  least squares %.4f (%.2f ms a call)  residuals %.4f  "
            "Jacobian %.4f  normal equations %.4f  step and rss %.4f  "
            "trial designs %.4f  trial rss %.4f  link values %.4f s\n",
            Kmax, t, bestSecs, outcome.iterations, outcome.trials, best.design, best.leastSquares,
            1e3 * lsPer, best.residuals, best.jacobian, best.normal, best.step, best.trialDesign,
            best.trialResiduals, best.finish);
    }

    // The pieces, at the start directions with the largest knot count.
    std::vector<double> u(N), t(Kmax + 2 * m), B(N * (Kmax + m));
    IndexMatrix(u.data(), Z.data(), start.data(), n, p, 1);
    KnotLevels(tau.data(), Kmax);
    const int nt = Kmax + 2 * m, cols = 22;
    const double knots =
        Best(reps, [&]() { KnotVector(t.data(), u.data(), n, tau.data(), Kmax, m); });
    const double basis =
        Best(reps, [&]() { BsplineMatrix(m, t.data(), nt, u.data(), n, B.data()); });
    const double deriv =
        Best(reps, [&]() { BsplineDerivative(m, t.data(), nt, u.data(), n, B.data(), 1); });
    std::vector<double> A(N * cols), Q(N * cols), R(cols * cols), beta(cols);
    for (double& v : A) v = uniform();
    const double qr = Best(reps, [&]() { QRDecompN(Q.data(), R.data(), A.data(), n, cols); });
    const double ols = Best(reps, [&]() { OLS(beta.data(), A.data(), y.data(), n, cols); });
    const double olsi =
        Best(reps, [&]() { OLSIndependent(beta.data(), A.data(), y.data(), n, cols); });
    std::printf(
        "  pieces: KnotVector %.6f  BsplineMatrix %.6f  BsplineDerivative %.6f  "
        "QRDecompN(%d cols) %.6f  OLS %.6f  OLSIndependent %.6f s\n",
        knots, basis, deriv, cols, qr, ols, olsi);
    return 0;
}
