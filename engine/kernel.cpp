// Local-linear kernel smoothing of the links on the index (Epanechnikov kernel).
// Each point's sums run over its window only (engine/window.h), in the order
// and with the bits of the sweep over all n.
#include "engine/engine.h"

#include <cstddef>
#include <vector>

#include "engine/window.h"

// Weighted least squares of y on v and v*delta with kernel weights; out is the
// intercept. Sums in increasing j from 0, squares formed before they multiply.
void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n, int ne,
                      double h, const double* v)
{
    SmoothLink(out, LinkData{x, v, n}, y, u, ne, h, KernelSettings(), Parallel());
}

void SmoothLink(double* out, const LinkData& link, const double* y, const double* u, int ne,
                double h, const KernelSettings& kernel, const Parallel& par)
{
    if (ne <= 0) return;
    std::vector<LinkAxis> links;
    OrderLinks(&links, link.x, link.v, link.n, 1, Extent(ne), par);
    KernelTable(out, links, y, TablePoints{u, ne, &h}, kernel, par);
}

void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* r, const double* U, const double* c, int n, int p, int d, int q,
                const double* h, const double* ghat, const double* grid, int G)
{
    SmoothLinks(out, nullptr, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0}, LinkFit{U, c, ghat, r},
                KernelPoints{grid, G, h}, KernelSettings(), Parallel());
}

void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G)
{
    SmoothLinks(out, nullptr, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0},
                LinkFit{U, c, ghat, nullptr}, KernelPoints{grid, G, h}, KernelSettings(),
                Parallel());
}

// Link k smooths its partial response W_k .* ghat_k + r on U_k; the
// self-contained form first forms r = y - yhat of the fit.
void SmoothLinks(double* out, DesignSumsStore* keep, const ModelView& data, const LinkFit& fit,
                 const KernelPoints& at, const KernelSettings& kernel, const Parallel& par,
                 KernelWork* work)
{
    if (data.q <= 0) return;
    KernelWork local;
    if (work == nullptr) work = &local;
    const double* r = fit.r;
    if (r == nullptr) {
        work->e.resize(Extent(data.n));
        Residuals(work->e.data(), data, fit.c, fit.ghat);
        r = work->e.data();
    }
    PartialResponses(&work->Y, data.W, fit.ghat, r, data.n, data.q);
    OrderLinks(&work->links, fit.U, data.W, data.n, data.q, Extent(at.G), par);
    const TablePoints points{at.grid, at.G, at.h};
    if (keep != nullptr)
        KernelTableKeeping(out, keep, &work->links, work->Y.data(), points, kernel, par, work);
    else
        KernelTable(out, work->links, work->Y.data(), points, kernel, par, work);
}
