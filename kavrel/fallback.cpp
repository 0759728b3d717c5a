// Link estimates where the local-linear design is singular: the same smoother
// at the smallest of a ladder of wider bandwidths whose design is regular.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"

double WidenedBandwidth(double h, int step)
{
    // 2^(step/4): a power of two times one of four constants, exact in ldexp.
    static const double kQuarter[4] = {1.0, 1.189207115002721, 1.4142135623730951,
                                       1.681792830507429};
    return std::ldexp(h * kQuarter[step % 4], step / 4);
}

void WidenSingular(const KavrelWidening& w, const KernelFitView& fit, const double* points, int G,
                   const Parallel& par)
{
    const std::size_t NG = Extent(G), Q = Extent(fit.q), N = Extent(fit.n);
    if (NG == 0 || Q == 0 || N == 0 || w.estimates == nullptr) return;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Pending points per link and the widest bandwidth tried: twice the range
    // of the link's index, beyond which every observation is in the window.
    std::vector<std::vector<std::size_t>> pending(Q);
    std::vector<double> widest(Q);
    for (std::size_t k = 0; k < Q; ++k) {
        const double* Uk = fit.U + k * N;
        double lo = Uk[0], hi = Uk[0];
        for (std::size_t i = 1; i < N; ++i) {
            lo = std::min(lo, Uk[i]);
            hi = std::max(hi, Uk[i]);
        }
        widest[k] = 2.0 * (hi - lo);
        for (std::size_t j = 0; j < NG; ++j) {
            const std::size_t a = j + NG * k;
            // Beyond the data's range the estimate would be an extrapolation: it stays.
            const bool singular = w.estimates[a] == 0.0 && points[a] >= lo && points[a] <= hi;
            if (w.bandwidths != nullptr)
                w.bandwidths[a] =
                    w.estimates[a] == 0.0 || !std::isfinite(points[a]) ? nan : fit.h[k];
            if (singular) pending[k].push_back(j);
        }
    }

    std::vector<double> hs(Q), grid, est, var;
    for (int step = 1; step <= 400; ++step) {
        std::size_t width = 0;
        for (std::size_t k = 0; k < Q; ++k) {
            hs[k] = WidenedBandwidth(fit.h[k], step);
            // The last step tried is the first at or beyond the widest.
            if (!(WidenedBandwidth(fit.h[k], step - 1) < widest[k] && std::isfinite(hs[k])))
                pending[k].clear();
            width = std::max(width, pending[k].size());
        }
        if (width == 0) return;
        StopIfInterrupted(par);
        // The pending points of every link side by side, each column padded
        // with its own first pending point (or the link's first index value).
        grid.assign(width * Q, 0.0);
        for (std::size_t k = 0; k < Q; ++k) {
            const std::vector<std::size_t>& at = pending[k];
            const double pad = at.empty() ? fit.U[k * N] : points[at[0] + NG * k];
            for (std::size_t i = 0; i < width; ++i)
                grid[i + width * k] = i < at.size() ? points[at[i] + NG * k] : pad;
        }
        est.assign(width * Q, 0.0);
        const int Gw = static_cast<int>(width);
        SmoothLinks(est.data(), nullptr,
                    ModelView{fit.y, fit.Z, fit.X, fit.W, nullptr, fit.n, fit.p, fit.d, fit.q, 0},
                    LinkFit{fit.U, fit.c, fit.ghat, fit.r},
                    KernelPoints{grid.data(), Gw, hs.data()}, KernelSettings(), par);
        if (w.variances != nullptr) {
            var.assign(width * Q, 0.0);
            LinkVariances(
                var.data(),
                ModelView{fit.y, fit.Z, fit.X, fit.W, nullptr, fit.n, fit.p, fit.d, fit.q, 0},
                LinkFit{fit.U, fit.c, fit.ghat, fit.r}, KernelPoints{grid.data(), Gw, hs.data()},
                par);
        }
        for (std::size_t k = 0; k < Q; ++k) {
            std::vector<std::size_t> still;
            for (std::size_t i = 0; i < pending[k].size(); ++i) {
                const std::size_t a = pending[k][i] + NG * k, b = i + width * k;
                if (est[b] == 0.0) {
                    still.push_back(pending[k][i]);
                    continue;
                }
                w.estimates[a] = est[b];
                if (w.variances != nullptr) w.variances[a] = var[b];
                if (w.bandwidths != nullptr) w.bandwidths[a] = hs[k];
            }
            pending[k].swap(still);
        }
    }
}
