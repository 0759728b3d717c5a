// Quantities of the fit that the user layer reports beside the estimates:
// index values, knots, fitted values and residuals, spline links on the grid,
// quantiles of the index.
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"
#include "toolkit/toolkit.h"

// Derives the reported quantities from a finished fit, without refitting. The index values are
// computed first, since the knots and quantiles of every link come from them. Each output is
// optional and skipped when its pointer is null. One knot vector and one basis matrix are reused
// from link to link, so a link's results must be written out before the next begins.
void FitDetails(const KavrelDetailsResults& out, const KavrelDetailsSettings& details,
                const ObservedFit& observed, int Kmax, const double* grid, int G)
{
    const ModelView& data = observed.data;
    const LinkFit& fit = observed.fit;
    const FitKnots& knots = observed.knots;
    const double* theta = observed.theta;
    const double *y = data.y, *Z = data.Z, *X = data.X, *W = data.W;
    const double *c = fit.c, *ghat = fit.ghat, *tau = knots.tau;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, K = knots.K;
    const std::size_t N = Extent(n), NQ = Extent(q), NG = Extent(G);
    // The knot output has room for the largest candidate: with K = 3, Kmax = 5 and m = 4, nt is 11
    // and rows is 13, so the last two entries of each column are NaN. K above Kmax would cut knots
    // off.
    const std::size_t nt = Extent(K) + 2 * Extent(m), rows = Extent(Kmax) + 2 * Extent(m);
    const std::size_t L = Extent(K) + Extent(m);
    std::vector<double> U(N * NQ), t(nt), B(NG * L);
    IndexMatrix(U.data(), Z, theta, n, p, q);

    if (out.index != nullptr)
        for (std::size_t a = 0; a < N * NQ; ++a) out.index[a] = U[a];
    if (out.fitted != nullptr) FittedValues(out.fitted, X, W, c, ghat, n, d, q);
    if (out.residuals != nullptr)
        Residuals(out.residuals, ModelView{y, nullptr, X, W, nullptr, n, 0, d, q, 0}, c, ghat);

    for (std::size_t k = 0; k < NQ; ++k) {
        const double* Uk = U.data() + k * N;
        KnotVector(t.data(), Uk, n, tau, K, m);
        if (out.knots != nullptr) {
            double* col = out.knots + k * rows;
            for (std::size_t a = 0; a < rows; ++a)
                col[a] = a < nt ? t[a] : std::numeric_limits<double>::quiet_NaN();
        }
        if (out.splineGrid != nullptr) {
            BsplineMatrix(m, t.data(), static_cast<int>(nt), grid + k * NG, G, B.data());
            // The coefficients start with d * q linear ones, followed by L per link: with d = 2, q
            // = 3 and L = 7, link k = 1 starts at 6 + 7 = 13.
            const double* gamma = c + Extent(d) * NQ + k * L;
            for (std::size_t i = 0; i < NG; ++i) {
                double s = 0.0;
                for (std::size_t l = 0; l < L; ++l) s += B[i + l * NG] * gamma[l];
                out.splineGrid[i + k * NG] = s;
            }
        }
        if (out.indexQuantiles != nullptr)
            SampleQuantile(out.indexQuantiles + k * Extent(details.levelCount), details.levelCount,
                           Uk, n, details.levels);
    }
}
