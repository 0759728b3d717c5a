// Local-linear kernel smoothing of the links on the index (Epanechnikov kernel).
// Each point's sums run over its window only (engine/window.h), in the order
// and with the bits of the sweep over all n.
#include "engine/engine.h"

#include <cstddef>
#include <vector>

#include "engine/window.h"

// Element count of a vector or matrix side; negative counts hold nothing.
static std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// Weighted least squares of y on v and v*delta with kernel weights; out is the
// intercept. Sums in increasing j from 0, squares formed before they multiply.
void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n, int ne,
                      double h, const double* v)
{
    EstKernel_inner2(out, x, y, u, n, ne, h, v, Parallel());
}

void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n, int ne,
                      double h, const double* v, const Parallel& par)
{
    if (ne <= 0) return;
    std::vector<LinkAxis> links;
    OrderLinks(&links, x, v, n, 1, Extent(ne), par);
    KernelTable(out, links, y, &h, 1, 1, u, ne, par);
}

void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* r, const double* U, const double* c, int n, int p, int d, int q,
                const double* h, const double* ghat, const double* grid, int G)
{
    Est_Kernel(out, y, Z, X, W, r, U, c, n, p, d, q, h, ghat, grid, G, Parallel());
}

// Residual form: link k smooths its partial response W_k .* ghat_k + r on U_k.
void Est_Kernel(double* out, const double* /*y*/, const double* /*Z*/, const double* /*X*/,
                const double* W, const double* r, const double* U, const double* /*c*/, int n,
                int /*p*/, int /*d*/, int q, const double* h, const double* ghat,
                const double* grid, int G, const Parallel& par)
{
    KernelWork work;
    Est_Kernel(out, nullptr, nullptr, nullptr, W, r, U, nullptr, n, 0, 0, q, h, ghat, grid, G, par,
               &work);
}

void Est_Kernel(double* out, const double* /*y*/, const double* /*Z*/, const double* /*X*/,
                const double* W, const double* r, const double* U, const double* /*c*/, int n,
                int /*p*/, int /*d*/, int q, const double* h, const double* ghat,
                const double* grid, int G, const Parallel& par, KernelWork* work)
{
    if (q <= 0) return;
    PartialResponses(&work->Y, W, ghat, r, n, q);
    OrderLinks(&work->links, U, W, n, q, Extent(G), par);
    KernelTable(out, work->links, work->Y.data(), h, 1, 1, grid, G, par, work);
}

void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G)
{
    Est_Kernel(out, y, Z, X, W, U, c, n, p, d, q, h, ghat, grid, G, Parallel());
}

// Self-contained form: forms r = y - yhat of the fit, then smooths as above.
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G, const Parallel& par)
{
    if (q <= 0) return;
    std::vector<double> e(Extent(n));
    Residuals(e.data(), y, X, W, c, ghat, n, d, q);
    Est_Kernel(out, y, Z, X, W, e.data(), U, c, n, p, d, q, h, ghat, grid, G, par);
}

void Est_Kernel(double* out, const double* y, const double* /*Z*/, const double* X, const double* W,
                const double* U, const double* c, int n, int /*p*/, int d, int q, const double* h,
                const double* ghat, const double* grid, int G, const Parallel& par,
                DesignSumsStore* keep)
{
    KernelWork work;
    Est_Kernel(out, y, nullptr, X, W, U, c, n, 0, d, q, h, ghat, grid, G, par, keep, &work);
}

void Est_Kernel(double* out, const double* y, const double* /*Z*/, const double* X, const double* W,
                const double* U, const double* c, int n, int /*p*/, int d, int q, const double* h,
                const double* ghat, const double* grid, int G, const Parallel& par,
                DesignSumsStore* keep, KernelWork* work)
{
    if (q <= 0) return;
    work->e.resize(Extent(n));
    Residuals(work->e.data(), y, X, W, c, ghat, n, d, q);
    PartialResponses(&work->Y, W, ghat, work->e.data(), n, q);
    OrderLinks(&work->links, U, W, n, q, Extent(G), par);
    KernelTableKeeping(out, &work->links, work->Y.data(), h, grid, G, par, U, W, keep, work);
}
