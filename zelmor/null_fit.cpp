// Null-model fit. The tested links (the last q1) are restricted to zero, a
// constant or a line in the index; the free links keep a spline on the
// alternative's knots. beta, the directions (through U), K, tau and h are the
// alternative's. One least-squares regression of the partial residual
//   e = y - sum_k W_k .* (X beta_k)
// on the design D0 = [tested-link columns | free-link spline blocks], then each
// free link is smoothed by the local-linear kernel from its own spline part
// plus the shared regression residual e0 = e - D0 c0.
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"
#include "zelmor/null_fit_work.h"
#include "zelmor/zelmor.h"

void Est_Kernel_H0(double* gtilde, const double* y, const double* Z, const double* X,
                   const double* W, const double* /*theta*/, const double* c, int n, int p, int d,
                   int q, const double* h, const double* /*ghat*/, const double* U, int G,
                   int nulltype, int q1, int K, int m, const double* tau)
{
    FitNull(gtilde, ModelView{y, Z, X, W, nullptr, n, p, d, q, m}, HeldFit{U, G, c, h, K, tau},
            NullHypothesis{nulltype, q1}, KernelSettings(), Parallel());
}

void FitNull(double* gtilde, const ModelView& data, const HeldFit& held, const NullHypothesis& null,
             const KernelSettings& kernel, const Parallel& par, const DesignSumsStore* reuse,
             NullFitWork* work)
{
    NullFitWork local;
    if (work == nullptr) work = &local;
    const double *y = data.y, *X = data.X, *W = data.W, *c = held.c, *h = held.h, *U = held.U;
    const double* tau = held.tau;
    const int n = data.n, d = data.d, q = data.q, m = data.m, G = held.G, K = held.K;
    const int nulltype = null.type, q1 = null.q1;
    if (nulltype != 0 && nulltype != 1 && nulltype != 2) return;
    // No observations: gtilde has no rows, and the knots would need the minimum
    // of an empty column.
    if (n <= 0 || q <= 0) return;

    const std::size_t N = static_cast<std::size_t>(n);
    const std::size_t GG = static_cast<std::size_t>(G);
    const std::size_t D = d > 0 ? static_cast<std::size_t>(d) : 0;
    const std::size_t Q = static_cast<std::size_t>(q);
    const std::size_t Q1 = static_cast<std::size_t>(q1);
    const std::size_t Q0 = Q - Q1;
    const std::size_t M = static_cast<std::size_t>(m);
    const std::size_t KK = static_cast<std::size_t>(K);
    const std::size_t L = KK + M;
    const std::size_t P1 = nulltype == 0 ? 0 : (nulltype == 1 ? Q1 : 2 * Q1);
    const std::size_t P = P1 + L * Q0;
    const std::size_t Pmax = 2 * Q1 + L * Q0;

    // Every entry read below is written first in this call.
    std::vector<double>&yhatLin = work->yhatLin, &e = work->e, &e0 = work->e0;
    std::vector<double>&ucol = work->ucol, &kout = work->kout, &wcol = work->wcol;
    std::vector<double>&D0 = work->D0, &c0 = work->c0;
    std::vector<double>&basis = work->basis, &knots = work->knots, &t = work->t;
    yhatLin.resize(N);
    e.resize(N);
    e0.resize(N);
    ucol.resize(GG);
    kout.resize(GG);
    wcol.resize(N);
    D0.resize(N * Pmax);
    c0.resize(Pmax);
    basis.resize(N * L);
    knots.resize(KK);
    t.resize(KK + 2 * M);

    // Linear fit of every link, tested ones included: yhat_lin_i += W_ik * (X_i' beta_k).
    for (std::size_t i = 0; i < N; ++i) yhatLin[i] = 0.0;
    for (std::size_t k = 0; k < Q; ++k) {
        for (std::size_t i = 0; i < N; ++i) {
            double s = 0.0;
            for (std::size_t j = 0; j < D; ++j) s += X[i + j * N] * c[k * D + j];
            yhatLin[i] += W[i + k * N] * s;
        }
    }
    for (std::size_t i = 0; i < N; ++i) e[i] = y[i] - yhatLin[i];

    // Tested-link columns: W_k (type 1), or W_k and U_k .* W_k (type 2).
    for (std::size_t j = 0; j < Q1; ++j) {
        const std::size_t k = Q0 + j;
        if (nulltype == 1) {
            for (std::size_t i = 0; i < N; ++i) D0[i + j * N] = W[i + k * N];
        } else if (nulltype == 2) {
            for (std::size_t i = 0; i < N; ++i) {
                D0[i + 2 * j * N] = W[i + k * N];
                D0[i + (2 * j + 1) * N] = U[i + k * GG] * W[i + k * N];
            }
        }
    }

    // Free-link spline blocks on the alternative's knot rule: m copies of the
    // minimum, the K quantiles at tau, m copies of the maximum plus 0.0001.
    for (std::size_t k = 0; k < Q0; ++k) {
        for (std::size_t i = 0; i < N; ++i) ucol[i] = U[i + k * GG];
        SampleQuantile(knots.data(), K, ucol.data(), G, tau, work->quantiles);
        const double lo = minx(ucol.data(), n);
        const double hi = maxx(ucol.data(), n) + 0.0001;
        for (std::size_t a = 0; a < M; ++a) t[a] = lo;
        for (std::size_t a = 0; a < KK; ++a) t[M + a] = knots[a];
        for (std::size_t a = 0; a < M; ++a) t[M + KK + a] = hi;
        WeightedSplineBlock(D0.data() + (P1 + k * L) * N, BsplineKnots{m, t.data(), K + 2 * m},
                            ucol.data(), W + k * N, n, &work->bspline);
    }

    // One regression; without columns (q1 = q, type 0) e0 = e. A column in the
    // span of the earlier ones (say a tested W_k equal to a free link's W_j)
    // gets 0 and the fit is the least-squares fit on the others.
    if (P > 0)
        OLSIndependent(c0.data(), D0.data(), e.data(), n, static_cast<int>(P), work->leastSquares);
    for (std::size_t i = 0; i < N; ++i) {
        double s = 0.0;
        for (std::size_t l = 0; l < P; ++l) s += D0[i + l * N] * c0[l];
        e0[i] = e[i] - s;
    }

    // Free links: partial response = own spline part + e0 (every link from the
    // same e0), smoothed at the observations' own index values.
    double* ytilde = yhatLin.data(); // the linear fit is no longer needed
    for (std::size_t k = 0; k < Q0; ++k) {
        for (std::size_t i = 0; i < N; ++i) {
            double s = 0.0;
            for (std::size_t l = P1 + k * L; l < P1 + k * L + L; ++l) s += D0[i + l * N] * c0[l];
            ytilde[i] = s + e0[i];
        }
        for (std::size_t i = 0; i < N; ++i) {
            ucol[i] = U[i + k * GG];
            wcol[i] = W[i + k * N];
        }
        const int link = static_cast<int>(k);
        if (reuse != nullptr &&
            reuse->Matches(link, ucol.data(), wcol.data(), ucol.data(), h[k], n, G))
            KernelFromDesign(kout.data(), reuse->links[k], ytilde, reuse->S.data() + 3 * GG * k,
                             TablePoints{ucol.data(), G, &h[k]}, par, &work->kernel.windows);
        else
            SmoothLink(kout.data(), LinkData{ucol.data(), wcol.data(), n}, ytilde, ucol.data(), G,
                       h[k], kernel, par);
        for (std::size_t i = 0; i < GG; ++i) gtilde[i + k * GG] = kout[i];
    }

    // Tested links straight from the regression: 0, a_k, or a_k + b_k * U (raw index).
    for (std::size_t j = 0; j < Q1; ++j) {
        const std::size_t k = Q0 + j;
        for (std::size_t i = 0; i < GG; ++i) {
            if (nulltype == 0)
                gtilde[i + k * GG] = 0.0;
            else if (nulltype == 1)
                gtilde[i + k * GG] = c0[j];
            else
                gtilde[i + k * GG] = c0[2 * j + 1] * U[i + k * GG] + c0[2 * j];
        }
    }
}
