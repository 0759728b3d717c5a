// Local-linear kernel smoothing of the links on the index (Epanechnikov kernel).
#include "engine/engine.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/epanechnikov.h"

// Element count of a vector or matrix side; negative counts hold nothing.
static std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// Weighted least squares of y on v and v*delta with kernel weights; out is the
// intercept. Sums in increasing j from 0, squares formed before they multiply.
void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n,
                      int ne, double h, const double* v)
{
    for (int i = 0; i < ne; ++i) {
        const double u0 = u[i];
        double S0 = 0.0, S1 = 0.0, S2 = 0.0, T0 = 0.0, T1 = 0.0;
        for (int j = 0; j < n; ++j) {
            const double delta = x[j] - u0;
            const double kappa = EpanechnikovWeight(delta, h);
            const double vv = v[j] * v[j];
            S0 += kappa * vv;
            S1 += kappa * delta * vv;
            S2 += kappa * (delta * delta) * vv;
            T0 += kappa * y[j] * v[j];
            T1 += kappa * delta * y[j] * v[j];
        }
        const double Delta = S0 * S2 - S1 * S1;
        // A local determinant below 1/n in magnitude gives 0; NaN fails the test.
        if (1.0 / n > std::fabs(Delta))
            out[i] = 0.0;
        else
            out[i] = (S2 * T0 - S1 * T1) / Delta;
    }
}

// Residual form: link k smooths its partial response W_k .* ghat_k + r on U_k.
void Est_Kernel(double* out, const double* /*y*/, const double* /*Z*/, const double* /*X*/,
                const double* W, const double* r, const double* U, const double* /*c*/, int n,
                int /*p*/, int /*d*/, int q, const double* h, const double* ghat,
                const double* grid, int G)
{
    if (q <= 0) return;
    const std::size_t N = Extent(n), NG = Extent(G);
    std::vector<double> x(N), ytilde(N), v(N), points(NG), est(NG);
    for (int k = 0; k < q; ++k) {
        const std::size_t col = static_cast<std::size_t>(k) * N;
        for (std::size_t j = 0; j < N; ++j) {
            x[j] = U[col + j];
            v[j] = W[col + j];
            ytilde[j] = W[col + j] * ghat[col + j] + r[j];
        }
        const std::size_t gcol = static_cast<std::size_t>(k) * NG;
        for (std::size_t i = 0; i < NG; ++i) points[i] = grid[gcol + i];
        EstKernel_inner2(est.data(), x.data(), ytilde.data(), points.data(), n, G, h[k], v.data());
        for (std::size_t i = 0; i < NG; ++i) out[gcol + i] = est[i];
    }
}

// Self-contained form: forms r = y - yhat of the fit, then smooths as above.
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G)
{
    if (q <= 0) return;
    std::vector<double> e(Extent(n));
    Residuals(e.data(), y, X, W, c, ghat, n, d, q);
    Est_Kernel(out, y, Z, X, W, e.data(), U, c, n, p, d, q, h, ghat, grid, G);
}
