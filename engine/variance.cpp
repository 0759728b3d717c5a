// Pointwise sandwich variance of the local-linear estimates: the sum over j of
// l_j^2 e_j^2 with l_j = (S2 - delta_j S1) kappa_j v_j / Delta.
#include "engine/engine.h"

#include <cstddef>
#include <vector>

#include "engine/epanechnikov.h"

static std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// Two passes per point: kernel weights and S0, S1, S2, then V = sum of a_j^2 with
// a_j = (S2 - (x_j - u0) S1) e_j kappa_j v_j, multiplied in that order.
void var2(double* out, const double* x, const double* e, const double* u, int n, int ne,
          double h, const double* v)
{
    std::vector<double> kappa(Extent(n));
    for (int i = 0; i < ne; ++i) {
        if (n <= 0) {
            out[i] = 0.0;
            continue;
        }
        const double u0 = u[i];
        double S0 = 0.0, S1 = 0.0, S2 = 0.0;
        for (int j = 0; j < n; ++j) {
            const double delta = x[j] - u0;
            const double kj = EpanechnikovWeight(delta, h);
            kappa[j] = kj;
            const double vv = v[j] * v[j];
            S1 += delta * kj * vv;
            S2 += (delta * delta) * kj * vv;
            S0 += kj * vv;
        }
        double V = 0.0;
        for (int j = 0; j < n; ++j) {
            const double a = (S2 - (x[j] - u0) * S1) * e[j] * kappa[j] * v[j];
            V += a * a;
        }
        const double Delta = S2 * S0 - S1 * S1;
        // Only an exactly singular local design gives 0 (NaN is not equal to 0).
        out[i] = Delta == 0.0 ? 0.0 : V / (Delta * Delta);
    }
}

// Residual form: the same residuals r for every link.
void variance3(double* out, const double* /*y*/, const double* /*Z*/, const double* /*X*/,
               const double* W, const double* r, const double* U, const double* /*c*/, int n,
               int /*p*/, int /*d*/, int q, const double* h, const double* /*ghat*/,
               const double* grid, int G)
{
    if (q <= 0) return;
    const std::size_t N = Extent(n), NG = Extent(G);
    std::vector<double> x(N), v(N), points(NG), res(NG);
    for (int k = 0; k < q; ++k) {
        const std::size_t col = static_cast<std::size_t>(k) * N;
        for (std::size_t j = 0; j < N; ++j) {
            x[j] = U[col + j];
            v[j] = W[col + j];
        }
        const std::size_t gcol = static_cast<std::size_t>(k) * NG;
        for (std::size_t i = 0; i < NG; ++i) points[i] = grid[gcol + i];
        var2(res.data(), x.data(), r, points.data(), n, G, h[k], v.data());
        for (std::size_t i = 0; i < NG; ++i) out[gcol + i] = res[i];
    }
}

// Self-contained form: forms e = y - yhat of the fit, then as above.
void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G)
{
    if (q <= 0) return;
    std::vector<double> e(Extent(n));
    Residuals(e.data(), y, X, W, c, ghat, n, d, q);
    variance3(out, y, Z, X, W, e.data(), U, c, n, p, d, q, h, ghat, grid, G);
}
