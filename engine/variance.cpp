// Pointwise sandwich variance of the local-linear estimates: the sum over j of
// l_j^2 e_j^2 with l_j = (S2 - delta_j S1) kappa_j v_j / Delta. Each point's
// sums run over its window only (engine/window.h), with the bits of the sweeps.
#include "engine/engine.h"

#include <cstddef>
#include <vector>

#include "engine/window.h"

static std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// Two passes per point: kernel weights and S0, S1, S2, then V = sum of a_j^2 with
// a_j = (S2 - (x_j - u0) S1) e_j kappa_j v_j, multiplied in that order.
void var2(double* out, const double* x, const double* e, const double* u, int n, int ne, double h,
          const double* v)
{
    var2(out, x, e, u, n, ne, h, v, Parallel());
}

void var2(double* out, const double* x, const double* e, const double* u, int n, int ne, double h,
          const double* v, const Parallel& par)
{
    if (ne <= 0) return;
    std::vector<LinkAxis> links;
    OrderLinks(&links, x, v, n, 1, Extent(ne), par);
    VarianceTable(out, links, e, &h, 1, 1, u, ne, par);
}

void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* r, const double* U, const double* c, int n, int p, int d, int q,
               const double* h, const double* ghat, const double* grid, int G)
{
    variance3(out, y, Z, X, W, r, U, c, n, p, d, q, h, ghat, grid, G, Parallel());
}

// Residual form: the same residuals r for every link.
void variance3(double* out, const double* /*y*/, const double* /*Z*/, const double* /*X*/,
               const double* W, const double* r, const double* U, const double* /*c*/, int n,
               int /*p*/, int /*d*/, int q, const double* h, const double* /*ghat*/,
               const double* grid, int G, const Parallel& par)
{
    if (q <= 0) return;
    std::vector<LinkAxis> links;
    OrderLinks(&links, U, W, n, q, Extent(G), par);
    VarianceTable(out, links, r, h, 1, 1, grid, G, par);
}

void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G)
{
    variance3(out, y, Z, X, W, U, c, n, p, d, q, h, ghat, grid, G, Parallel());
}

// Self-contained form: forms e = y - yhat of the fit, then as above.
void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G, const Parallel& par)
{
    if (q <= 0) return;
    std::vector<double> e(Extent(n));
    Residuals(e.data(), y, X, W, c, ghat, n, d, q);
    variance3(out, y, Z, X, W, e.data(), U, c, n, p, d, q, h, ghat, grid, G, par);
}
