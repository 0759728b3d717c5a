// Profile scores of the parametric coefficients: the score columns of beta and
// theta projected off the spline space of all links.
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"
#include "kavrel/projection.h"
#include "toolkit/toolkit.h"

void ProfileScores(double* S, const ModelView& data, const LinkFit& fit, const FitKnots& knots,
                   const Parallel& par)
{
    const double *Z = data.Z, *X = data.X, *W = data.W, *U = fit.U, *c = fit.c, *tau = knots.tau;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, K = knots.K;
    const std::size_t N = Extent(n), P = Extent(p), D = Extent(d), NQ = Extent(q);
    const std::size_t NL = Extent(K) + Extent(m);
    const std::size_t qL = NQ * NL;
    const std::size_t nt = Extent(K) + 2 * Extent(m);

    std::vector<double> A(N * qL), Qa(N * qL), Rf(qL * qL), t(NQ * nt);
    // Weighted spline columns of every link and the score columns, by blocks
    // of rows (link, block) a unit: the derivative factor of link k enters the
    // direction scores, gd_ik = (sum over l of B'_l(u_ik) gamma_kl) * W_ik.
    for (std::size_t k = 0; k < NQ; ++k) KnotVector(t.data() + k * nt, U + k * N, n, tau, K, m);
    const Ranges blocks = RowBlocks(N, par);
    const std::size_t workers = static_cast<std::size_t>(WorkerCount(par, NQ * blocks.count));
    std::vector<std::vector<double>> rowsOf(workers,
                                            std::vector<double>(LongestBlock(blocks) * NL));
    std::vector<BsplineWork> basisWork(workers);
    RunUnits(NQ * blocks.count, par, [&](std::size_t u, int worker) {
        const std::size_t k = u / blocks.count, i0 = blocks.Start(u % blocks.count);
        const std::size_t rows = blocks.Start(u % blocks.count + 1) - i0;
        const double* tk = t.data() + k * nt;
        const double* uk = U + k * N + i0;
        const double* Wk = W + k * N + i0;
        double* Bb = rowsOf[static_cast<std::size_t>(worker)].data();
        BsplineMatrix(m, tk, static_cast<int>(nt), uk, static_cast<int>(rows), Bb,
                      basisWork[static_cast<std::size_t>(worker)]);
        for (std::size_t l = 0; l < NL; ++l) {
            double* column = A.data() + (k * NL + l) * N + i0;
            for (std::size_t i = 0; i < rows; ++i) column[i] = Bb[i + l * rows] * Wk[i];
        }
        BsplineDerivative(m, tk, static_cast<int>(nt), uk, static_cast<int>(rows), Bb, 1);
        const double* gamma = c + D * NQ + k * NL;
        for (std::size_t i = 0; i < rows; ++i) {
            double s = 0.0;
            for (std::size_t l = 0; l < NL; ++l) s += Bb[i + l * rows] * gamma[l];
            const double gd = s * Wk[i];
            for (std::size_t j = 0; j < D; ++j)
                S[i0 + i + (k * D + j) * N] = X[i0 + i + j * N] * Wk[i];
            for (std::size_t l = 0; l < P; ++l)
                S[i0 + i + (D * NQ + k * P + l) * N] = Z[i0 + i + l * N] * gd;
        }
    });

    // A spline column in the span of the earlier ones adds nothing to the space.
    std::vector<char> dependent(qL);
    SplineSpaceBasis(Qa.data(), Rf.data(), A.data(), N, qL, dependent.data(), par);

    // Every score column projected in place (the coefficients are all taken
    // before a row is written). A linear score that lies in the spline space
    // has no identified coefficient: NaN, judged against its column as it
    // was. The index scores keep their values (see varianceBias).
    const std::size_t NS = NQ * (D + P), linear = NQ * D;
    std::vector<double> before(S, S + linear * N);
    std::vector<const double*> columns(NS);
    for (std::size_t s = 0; s < NS; ++s) columns[s] = S + s * N;
    ProjectOutColumns(S, columns.data(), NS, Qa.data(), N, qL, par);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RunUnits(linear, par, [&](std::size_t s, int) {
        if (LeftOnlyRounding(S + s * N, before.data() + s * N, nullptr, N))
            for (std::size_t i = 0; i < N; ++i) S[i + s * N] = nan;
    });
}
