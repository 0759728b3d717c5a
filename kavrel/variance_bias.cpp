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

void ProjectOut(double* P, double* a, const double* x, const double* Qa, std::size_t N,
                std::size_t ncol)
{
    for (std::size_t l = 0; l < ncol; ++l) {
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) s += Qa[i + l * N] * x[i];
        a[l] = s;
    }
    for (std::size_t i = 0; i < N; ++i) {
        double s = 0.0;
        for (std::size_t l = 0; l < ncol; ++l) s += a[l] * Qa[i + l * N];
        P[i] = x[i] - s;
    }
}

void SplineSpaceBasis(double* Qa, double* Rf, const double* A, std::size_t N, std::size_t ncol,
                      char* dependent)
{
    if (ncol == 0) return;
    QRDecompIndependent(Qa, Rf, A, static_cast<int>(N), static_cast<int>(ncol), dependent);
    double defect = 0.0;
    for (std::size_t a = 0; a < ncol; ++a) {
        if (dependent[a]) continue;
        for (std::size_t b = 0; b <= a; ++b) {
            if (dependent[b]) continue;
            double s = 0.0;
            for (std::size_t i = 0; i < N; ++i) s += Qa[i + a * N] * Qa[i + b * N];
            const double e = std::fabs(a == b ? s - 1.0 : s);
            if (!(e <= defect)) defect = e; // NaN included
        }
    }
    if (defect <= 1.0e-8) return;
    for (std::size_t a = 0; a < ncol; ++a) {
        double* v = Qa + a * N;
        const double* x = A + a * N;
        double whole = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            v[i] = x[i];
            whole += x[i] * x[i];
        }
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t b = 0; b < a; ++b) {
                if (dependent[b]) continue;
                const double* qb = Qa + b * N;
                double s = 0.0;
                for (std::size_t i = 0; i < N; ++i) s += qb[i] * v[i];
                for (std::size_t i = 0; i < N; ++i) v[i] = v[i] - s * qb[i];
            }
        double left = 0.0;
        for (std::size_t i = 0; i < N; ++i) left += v[i] * v[i];
        const double norm = std::sqrt(left);
        dependent[a] = dependent[a] || !(norm > 1.0e-10 * std::sqrt(whole));
        for (std::size_t i = 0; i < N; ++i) v[i] = dependent[a] ? 0.0 : v[i] / norm;
    }
}

bool LeftOnlyRounding(const double* P, const double* x, const double* w, std::size_t N)
{
    double left = 0.0, whole = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double a = w ? P[i] * w[i] : P[i];
        const double b = w ? x[i] * w[i] : x[i];
        left += a * a;
        whole += b * b;
    }
    return std::sqrt(left) <= 1.0e-10 * std::sqrt(whole);
}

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

    std::vector<double> B(N * NL); // basis, then derivative matrix of one link
    std::vector<double> A(N * qL); // B_k .* W_k, link after link
    std::vector<double> Qa(N * qL);
    std::vector<double> Rf(qL * qL);    // R factor, not used further
    std::vector<double> knots(NQ * nt); // t_k of every link, kept for the derivatives
    std::vector<double> ucol(N);
    std::vector<double> a(qL);
    std::vector<double> Pj(N * (D + P)); // projected X_0..X_{d-1}, then Z_0..Z_{p-1}
    std::vector<double> gd(N);
    std::vector<double> Ds(N * NS);
    std::vector<char> dependent(qL);    // spline columns in the span of earlier ones
    std::vector<char> unidentified(NS); // linear score columns in the spline space

    // 1. Knot vector and weighted basis of every link.
    for (std::size_t k = 0; k < NQ; ++k) {
        for (std::size_t i = 0; i < N; ++i) ucol[i] = U[i + k * N];
        double* t = knots.data() + k * nt;
        KnotVector(t, ucol.data(), n, tau, K, m);
        WeightedSplineBlock(A.data() + k * NL * N, BsplineKnots{m, t, static_cast<int>(nt)},
                            ucol.data(), W + k * N, n);
    }

    // 2. Orthonormal basis of the spline space (classical Gram-Schmidt, formed
    // again with two passes when it is not orthonormal); a column in the span
    // of the earlier ones adds nothing to it and is left out.
    SplineSpaceBasis(Qa.data(), Rf.data(), A.data(), N, qL, dependent.data());

    // 3-4. X_j and Z_l with their projections removed; linear score columns P_j .* W_k.
    for (std::size_t j = 0; j < D; ++j)
        ProjectOut(Pj.data() + j * N, a.data(), X + j * N, Qa.data(), N, qL);
    for (std::size_t k = 0; k < NQ; ++k)
        for (std::size_t j = 0; j < D; ++j) {
            for (std::size_t i = 0; i < N; ++i)
                Ds[i + (k * D + j) * N] = Pj[i + j * N] * W[i + k * N];
            unidentified[k * D + j] = LeftOnlyRounding(Pj.data() + j * N, X + j * N, W + k * N, N);
        }
    for (std::size_t l = 0; l < P; ++l)
        ProjectOut(Pj.data() + (D + l) * N, a.data(), Z + l * N, Qa.data(), N, qL);

    // 5. Index score columns P_{d+l} .* gd_k, gd_k = g_k'(U_k) .* W_k.
    for (std::size_t k = 0; k < NQ; ++k) {
        for (std::size_t i = 0; i < N; ++i) ucol[i] = U[i + k * N];
        BsplineDerivative(m, knots.data() + k * nt, static_cast<int>(nt), ucol.data(), n, B.data(),
                          1);
        const double* gamma = c + D * NQ + k * NL;
        for (std::size_t i = 0; i < N; ++i) {
            double s = 0.0;
            for (std::size_t l = 0; l < NL; ++l) s += B[i + l * N] * gamma[l];
            gd[i] = s * W[i + k * N];
        }
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t i = 0; i < N; ++i)
                Ds[i + (D * NQ + k * P + l) * N] = Pj[i + (D + l) * N] * gd[i];
    }

    // 6. Every entry of D_s' D_s (the matrix is symmetric). The row and column
    // of a linear score that lies in the spline space (its coefficient is not
    // identified) are NaN. The index scores keep their values: the index is in
    // that space by construction (with p = 1 its score is rounding noise), and
    // the directions' unit length is the caller's to account for.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t ca = 0; ca < NS; ++ca)
        for (std::size_t cb = 0; cb < NS; ++cb) {
            if (unidentified[ca] || unidentified[cb]) {
                cp[ca * NS + cb] = nan;
                continue;
            }
            double s = 0.0;
            for (std::size_t i = 0; i < N; ++i) s += Ds[i + ca * N] * Ds[i + cb * N];
            cp[ca * NS + cb] = s;
        }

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
    std::vector<double> window(NS);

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

    // 2. Polynomial bias at hc[k], fitted against link k's own window bandwidths.
    for (std::size_t k = 0; k < NQ; ++k)
        for (std::size_t j = 0; j < NG; ++j) {
            for (std::size_t i = 0; i < NS; ++i) window[i] = E[j + NG * (i + NS * k)];
            biasOut[j + k * NG] = bias(window.data(), hwin + k * NS, S_b, hc[k], T);
        }
}
