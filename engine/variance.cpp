// Pointwise sandwich variance of the local-linear estimates: the sum over j of
// l_j^2 e_j^2 with l_j = (S2 - delta_j S1) kappa_j v_j / Delta. Each point's
// sums run over its window only (engine/window.h), with the bits of the sweeps.
#include "engine/engine.h"

#include <cstddef>
#include <vector>

#include "engine/window.h"

// Two passes per point: kernel weights and S0, S1, S2, then V = sum of a_j^2 with
// a_j = (S2 - (x_j - u0) S1) e_j kappa_j v_j, multiplied in that order.
void var2(double* out, const double* x, const double* e, const double* u, int n, int ne, double h,
          const double* v)
{
    LinkVariance(out, LinkData{x, v, n}, e, u, ne, h, Parallel());
}

void LinkVariance(double* out, const LinkData& link, const double* e, const double* u, int ne,
                  double h, const Parallel& par)
{
    if (ne <= 0) return;
    std::vector<LinkAxis> links;
    OrderLinks(&links, link.x, link.v, link.n, 1, Extent(ne), par);
    VarianceTable(out, links, e, TablePoints{u, ne, &h}, par);
}

void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* r, const double* U, const double* c, int n, int p, int d, int q,
               const double* h, const double* ghat, const double* grid, int G)
{
    LinkVariances(out, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0}, LinkFit{U, c, ghat, r},
                  KernelPoints{grid, G, h}, Parallel());
}

void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G)
{
    LinkVariances(out, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0}, LinkFit{U, c, ghat, nullptr},
                  KernelPoints{grid, G, h}, Parallel());
}

// The same residuals for every link; the self-contained form first forms
// e = y - yhat of the fit.
void LinkVariances(double* out, const ModelView& data, const LinkFit& fit, const KernelPoints& at,
                   const Parallel& par)
{
    if (data.q <= 0) return;
    std::vector<double> e;
    const double* r = fit.r;
    if (r == nullptr) {
        e.resize(Extent(data.n));
        Residuals(e.data(), data, fit.c, fit.ghat);
        r = e.data();
    }
    std::vector<LinkAxis> links;
    OrderLinks(&links, fit.U, data.W, data.n, data.q, Extent(at.G), par);
    VarianceTable(out, links, r, TablePoints{at.grid, at.G, at.h}, par);
}
