// Profile scores of the parametric coefficients: the score columns of beta and
// theta projected off the spline space of all links.
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"
#include "kavrel/projection.h"
#include "toolkit/toolkit.h"

void ProfileScores(double* S, const ModelView& data, const LinkFit& fit, const FitKnots& knots)
{
    const double *Z = data.Z, *X = data.X, *W = data.W, *U = fit.U, *c = fit.c, *tau = knots.tau;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, K = knots.K;
    const std::size_t N = Extent(n), P = Extent(p), D = Extent(d), NQ = Extent(q);
    const std::size_t NL = Extent(K) + Extent(m);
    const std::size_t qL = NQ * NL;
    const std::size_t nt = Extent(K) + 2 * Extent(m);

    std::vector<double> B(N * NL), A(N * qL), Qa(N * qL), Rf(qL * qL), t(nt), ucol(N), a(qL);
    std::vector<double> gd(N), col(N);

    // Weighted spline columns of every link; the derivative factor of link k
    // enters the direction scores.
    for (std::size_t k = 0; k < NQ; ++k) {
        const double* Wk = W + k * N;
        for (std::size_t i = 0; i < N; ++i) ucol[i] = U[i + k * N];
        KnotVector(t.data(), ucol.data(), n, tau, K, m);
        WeightedSplineBlock(A.data() + k * NL * N, BsplineKnots{m, t.data(), static_cast<int>(nt)},
                            ucol.data(), Wk, n);
        BsplineDerivative(m, t.data(), static_cast<int>(nt), ucol.data(), n, B.data(), 1);
        const double* gamma = c + D * NQ + k * NL;
        for (std::size_t i = 0; i < N; ++i) {
            double s = 0.0;
            for (std::size_t l = 0; l < NL; ++l) s += B[i + l * N] * gamma[l];
            gd[i] = s * Wk[i];
        }
        for (std::size_t j = 0; j < D; ++j)
            for (std::size_t i = 0; i < N; ++i) S[i + (k * D + j) * N] = X[i + j * N] * Wk[i];
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t i = 0; i < N; ++i)
                S[i + (D * NQ + k * P + l) * N] = Z[i + l * N] * gd[i];
    }

    // A spline column in the span of the earlier ones adds nothing to the space.
    std::vector<char> dependent(qL);
    SplineSpaceBasis(Qa.data(), Rf.data(), A.data(), N, qL, dependent.data());

    // A linear score that lies in the spline space has no identified
    // coefficient: NaN. The index scores keep their values (see varianceBias).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t NS = NQ * (D + P);
    for (std::size_t s = 0; s < NS; ++s) {
        for (std::size_t i = 0; i < N; ++i) col[i] = S[i + s * N];
        ProjectOut(S + s * N, a.data(), col.data(), Qa.data(), N, qL);
        if (s < NQ * D && LeftOnlyRounding(S + s * N, col.data(), nullptr, N))
            for (std::size_t i = 0; i < N; ++i) S[i + s * N] = nan;
    }
}
