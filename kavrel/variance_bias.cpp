// Cross-product matrix of the parametric scores, empirical bias and pointwise
// variance of the kernel estimates, and the error-variance estimate.
#include "kavrel/kavrel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/window.h"
#include "kavrel/projection.h"
#include "toolkit/toolkit.h"

double varianceBias(double* cp, double* biasOut, double* varOut, const double* y, const double* Z,
                    const double* X, const double* W, const double* XW, const double* r,
                    const double* U, const double* c, const double* ghat, int n, int p, int d,
                    int q, int m, const double* grid, int G, const double* R, int S_b, int T,
                    const double* h, const double* tau, int K)
{
    return VarianceBias(VarianceBiasOutputs{cp, biasOut, varOut},
                        ModelView{y, Z, X, W, XW, n, p, d, q, m}, LinkFit{U, c, ghat, r},
                        FitKnots{K, tau}, KernelPoints{grid, G, h}, BiasWindow{R, S_b, T},
                        Parallel(), nullptr);
}

double VarianceBias(const VarianceBiasOutputs& out, const ModelView& data, const LinkFit& fit,
                    const FitKnots& fitKnots, const KernelPoints& at, const BiasWindow& window,
                    const Parallel& par, const double* varKnown)
{
    double *cp = out.cp, *biasOut = out.bias, *varOut = out.variance;
    const double *Z = data.Z, *X = data.X, *W = data.W;
    const double *r = fit.r, *U = fit.U, *c = fit.c, *tau = fitKnots.tau;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, K = fitKnots.K, G = at.G;
    const std::size_t N = Extent(n), P = Extent(p), D = Extent(d), NQ = Extent(q);
    const std::size_t NL = Extent(K) + Extent(m), NG = Extent(G); // L = K + m
    const std::size_t qL = NQ * NL;                               // columns of A
    const std::size_t NS = NQ * (D + P);                          // columns of D_s, order of cp
    const std::size_t nt = Extent(K) + 2 * Extent(m);             // knots per link

    std::vector<double> A(N * qL); // B_k .* W_k, link after link
    std::vector<double> Qa(N * qL);
    std::vector<double> Rf(qL * qL);     // R factor, not used further
    std::vector<double> knots(NQ * nt);  // t_k of every link, kept for the derivatives
    std::vector<double> Pj(N * (D + P)); // projected X_0..X_{d-1}, then Z_0..Z_{p-1}
    std::vector<double> Ds(N * NS);
    std::vector<char> dependent(qL);    // spline columns in the span of earlier ones
    std::vector<char> unidentified(NS); // linear score columns in the spline space
    // The per-row work runs by blocks of rows (link, block), each worker with
    // the basis or derivative rows of one block.
    const Ranges blocks = RowBlocks(N, par);
    const std::size_t rowsMost = LongestBlock(blocks);
    const std::size_t workers = static_cast<std::size_t>(WorkerCount(par, NQ * blocks.count));
    std::vector<std::vector<double>> rowsOf(workers, std::vector<double>(rowsMost * NL));
    std::vector<BsplineWork> basisWork(workers);

    // 1. Knot vector and weighted basis of every link: each entry B_l(u_i) * w_i
    // depends on its own row alone.
    for (std::size_t k = 0; k < NQ; ++k) KnotVector(knots.data() + k * nt, U + k * N, n, tau, K, m);
    RunUnits(NQ * blocks.count, par, [&](std::size_t u, int worker) {
        const std::size_t k = u / blocks.count, i0 = blocks.Start(u % blocks.count);
        const std::size_t rows = blocks.Start(u % blocks.count + 1) - i0;
        double* Bb = rowsOf[static_cast<std::size_t>(worker)].data();
        BsplineMatrix(m, knots.data() + k * nt, static_cast<int>(nt), U + k * N + i0,
                      static_cast<int>(rows), Bb, basisWork[static_cast<std::size_t>(worker)]);
        const double* w = W + k * N + i0;
        for (std::size_t l = 0; l < NL; ++l) {
            double* column = A.data() + (k * NL + l) * N + i0;
            for (std::size_t i = 0; i < rows; ++i) column[i] = Bb[i + l * rows] * w[i];
        }
    });

    // 2. Orthonormal basis of the spline space (classical Gram-Schmidt, formed
    // again with two passes when it is not orthonormal); a column in the span
    // of the earlier ones adds nothing to it and is left out.
    SplineSpaceBasis(Qa.data(), Rf.data(), A.data(), N, qL, dependent.data(), par);

    // 3-4. X_j and Z_l with their projections removed; linear score columns P_j .* W_k.
    std::vector<const double*> covariates(D + P);
    for (std::size_t j = 0; j < D; ++j) covariates[j] = X + j * N;
    for (std::size_t l = 0; l < P; ++l) covariates[D + l] = Z + l * N;
    ProjectOutColumns(Pj.data(), covariates.data(), D + P, Qa.data(), N, qL, par);
    RunUnits(NQ * D, par, [&](std::size_t u, int) {
        const std::size_t k = u / D, j = u % D;
        for (std::size_t i = 0; i < N; ++i) Ds[i + (k * D + j) * N] = Pj[i + j * N] * W[i + k * N];
        unidentified[k * D + j] = LeftOnlyRounding(Pj.data() + j * N, X + j * N, W + k * N, N);
    });

    // 5. Index score columns P_{d+l} .* gd_k, gd_k = g_k'(U_k) .* W_k, by
    // blocks of rows: gd_ik = (sum over l of B'_l(u_ik) gamma_kl) * W_ik.
    RunUnits(NQ * blocks.count, par, [&](std::size_t u, int worker) {
        const std::size_t k = u / blocks.count, i0 = blocks.Start(u % blocks.count);
        const std::size_t rows = blocks.Start(u % blocks.count + 1) - i0;
        double* Db = rowsOf[static_cast<std::size_t>(worker)].data();
        BsplineDerivative(m, knots.data() + k * nt, static_cast<int>(nt), U + k * N + i0,
                          static_cast<int>(rows), Db, 1);
        const double* gamma = c + D * NQ + k * NL;
        for (std::size_t i = 0; i < rows; ++i) {
            double s = 0.0;
            for (std::size_t l = 0; l < NL; ++l) s += Db[i + l * rows] * gamma[l];
            const double gd = s * W[i0 + i + k * N];
            for (std::size_t l = 0; l < P; ++l)
                Ds[i0 + i + (D * NQ + k * P + l) * N] = Pj[i0 + i + (D + l) * N] * gd;
        }
    });

    // 6. Every entry of D_s' D_s (the matrix is symmetric), one a unit. The row
    // and column of a linear score that lies in the spline space (its
    // coefficient is not identified) are NaN. The index scores keep their
    // values: the index is in that space by construction (with p = 1 its score
    // is rounding noise), and the directions' unit length is the caller's to
    // account for.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RunUnits(NS * NS, par, [&](std::size_t u, int) {
        const std::size_t ca = u / NS, cb = u % NS;
        if (unidentified[ca] || unidentified[cb]) {
            cp[ca * NS + cb] = nan;
            return;
        }
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) s += Ds[i + ca * N] * Ds[i + cb * N];
        cp[ca * NS + cb] = s;
    });

    // 7. Residual sum of squares.
    double rss = 0.0;
    for (std::size_t i = 0; i < N; ++i) rss += r[i] * r[i];

    // 8. Bias from the window bandwidths R, S_b rows per link.
    EstimateBias(biasOut, data, fit, at, window, par);

    // 9. Pointwise variance at the final bandwidths (var2 of each link's columns).
    if (varKnown != nullptr)
        std::copy(varKnown, varKnown + NG * NQ, varOut);
    else
        LinkVariances(varOut, data, fit, at, par);

    // 10. sigma2 = RSS / (n - q*(K + p + d + L)): the knots count once inside L and
    // once more. The integer denominator is formed in 64 bits so it cannot overflow.
    return rss / static_cast<double>(ResidualDegrees(n, p, d, q, K, m));
}

long long ResidualDegrees(int n, int p, int d, int q, int K, int m)
{
    return static_cast<long long>(n) -
           static_cast<long long>(q) *
               (static_cast<long long>(K) + p + d + static_cast<long long>(K) + m);
}

void EstBias(double* biasOut, const double* hwin, int S_b, int T, const double* hc, const double* y,
             const double* Z, const double* X, const double* W, const double* r, int n, int p,
             int d, int q, const double* U, const double* c, const double* ghat, int m,
             const double* grid, int G, const double* /*tau*/, int /*K*/)
{
    EstimateBias(biasOut, ModelView{y, Z, X, W, nullptr, n, p, d, q, m}, LinkFit{U, c, ghat, r},
                 KernelPoints{grid, G, hc}, BiasWindow{hwin, S_b, T}, Parallel());
}

void EstimateBias(double* biasOut, const ModelView& data, const LinkFit& fit,
                  const KernelPoints& at, const BiasWindow& bw, const Parallel& par)
{
    const double *W = data.W, *r = fit.r, *U = fit.U, *ghat = fit.ghat;
    const double *grid = at.grid, *hc = at.h, *hwin = bw.R;
    const int n = data.n, q = data.q, G = at.G, S_b = bw.S, T = bw.T;
    const std::size_t NG = Extent(G), NS = Extent(S_b), NQ = Extent(q);
    std::vector<double> E(NG * NS * NQ); // estimate store, E[j + G*(i + S_b*k)]

    // 1. Estimates of every link at each window row: Est_Kernel's residual form
    // at bandwidths hwin[i + S_b*k], all rows and links in one table.
    if (NQ > 0) {
        std::vector<double> Y;
        std::vector<LinkAxis> links;
        PartialResponses(&Y, W, ghat, r, n, q);
        OrderLinks(&links, U, W, n, q, NS * NG, par);
        KernelTable(E.data(), links, Y.data(), TablePoints{grid, G, hwin, S_b, S_b},
                    KernelSettings(), par);
    }

    // 2. Polynomial bias at hc[k], fitted against link k's own window
    // bandwidths; the points of a link in pieces, one unit each.
    const Ranges pieces(NG, 4 * static_cast<std::size_t>(par.threads < 1 ? 1 : par.threads), 8);
    const std::size_t workers = static_cast<std::size_t>(WorkerCount(par, NQ * pieces.count));
    std::vector<std::vector<double>> windows(workers, std::vector<double>(NS));
    RunUnits(NQ * pieces.count, par, [&](std::size_t u, int worker) {
        const std::size_t k = u / pieces.count, piece = u % pieces.count;
        double* window = windows[static_cast<std::size_t>(worker)].data();
        for (std::size_t j = pieces.Start(piece); j < pieces.Start(piece + 1); ++j) {
            for (std::size_t i = 0; i < NS; ++i) window[i] = E[j + NG * (i + NS * k)];
            biasOut[j + k * NG] = bias(window, hwin + k * NS, S_b, hc[k], T);
        }
    });
}
