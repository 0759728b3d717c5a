// The fitted model at new rows of data: index values, linear parts, kernel
// link estimates with their variances, and fitted values.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"

// Each row is classified per link, the kernel estimates and variances are then computed at all M *
// Q points together, and the status codes decide at the end which results are kept. Arrays per row
// and link are stored link after link, entry i + k * M for row i of link k.
void PredictRows(const KavrelNewRowsResults& out, const KavrelNewRowsSettings& rows,
                 const ObservedFit& observed, const double* h, const Parallel& par)
{
    const ModelView& data = observed.data;
    const LinkFit& fit = observed.fit;
    const double* theta = observed.theta;
    const double *y = data.y, *Z = data.Z, *X = data.X, *W = data.W;
    const double *r = fit.r, *U = fit.U, *c = fit.c, *ghat = fit.ghat;
    const int n = data.n, p = data.p, d = data.d, q = data.q;
    // Estimate calls this whether or not new rows were asked for; without them no output array is
    // touched.
    if (rows.rows == nullptr || rows.count <= 0 || q <= 0) return;
    StopIfInterrupted(par);
    const int m = rows.count;
    const std::size_t M = Extent(m), N = Extent(n), P = Extent(p), D = Extent(d);
    const std::size_t Q = Extent(q), width = D + P + Q;
    const double* Xn = rows.rows;
    // The rows are column-major with the X columns first, then Z, then W: with M = 10, d = 2 and p
    // = 3, Z starts at entry 20 and W at entry 50.
    const double* Zn = Xn + M * D;
    const double* Wn = Zn + M * P;

    IndexMatrix(out.index, Zn, theta, m, p, q);
    LinearParts(out.linear, Xn, c, m, d, q);

    // One NaN in any column marks the row missing for every link.
    std::vector<char> complete(M, 1);
    for (std::size_t col = 0; col < width; ++col)
        for (std::size_t i = 0; i < M; ++i)
            if (std::isnan(rows.rows[i + col * M])) complete[i] = 0;

    // Points outside the data's range are evaluated at its minimum (a point
    // with data) and then discarded.
    std::vector<double> points(M * Q), est(M * Q), var(M * Q);
    for (std::size_t k = 0; k < Q; ++k) {
        const double* Uk = U + k * N;
        double lo = N > 0 ? Uk[0] : 0.0, hi = lo;
        for (std::size_t i = 1; i < N; ++i) {
            if (Uk[i] < lo) lo = Uk[i];
            if (Uk[i] > hi) hi = Uk[i];
        }
        for (std::size_t i = 0; i < M; ++i) {
            const double u = out.index[i + k * M];
            // The negated range test also sends a NaN index to outside, while both end points
            // count as inside. With a range of 0 to 2, u = 2 is estimated, and u = 2.1 is outside
            // and evaluated at 0.
            double code = kNewRowEstimated;
            if (!complete[i])
                code = kNewRowMissing;
            else if (!(u >= lo && u <= hi))
                code = kNewRowOutside;
            out.status[i + k * M] = code;
            points[i + k * M] = code == kNewRowEstimated ? u : lo;
        }
    }

    SmoothLinks(est.data(), nullptr, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0},
                LinkFit{U, c, ghat, r}, KernelPoints{points.data(), m, h}, rows.kernel, par);
    LinkVariances(var.data(), ModelView{y, Z, X, W, nullptr, n, p, d, q, 0}, LinkFit{U, c, ghat, r},
                  KernelPoints{points.data(), m, h}, par);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> used;
    if (rows.fallback) {
        // Only the estimated points take the fallback; the others are not read.
        for (std::size_t a = 0; a < M * Q; ++a)
            if (out.status[a] != kNewRowEstimated) est[a] = nan;
        // Sized only on this path, so an empty vector tells the last loop that the bandwidths h
        // applied.
        used.resize(M * Q);
        const KernelFitView view = {y, Z, X, W, r, U, c, ghat, h, n, p, d, q};
        KavrelWidening wide;
        wide.estimates = est.data();
        wide.variances = var.data();
        wide.bandwidths = used.data();
        WidenSingular(wide, view, points.data(), m, par);
        for (std::size_t a = 0; a < M * Q; ++a)
            if (out.status[a] == kNewRowEstimated && est[a] != 0.0 && used[a] != h[a / M])
                out.status[a] = kNewRowWidened;
    }
    // An estimate of exactly 0.0 is read as a singular fit. Widened points were marked above only
    // with a nonzero estimate, so they are kept. As a runs link after link, a / M is the link:
    // with M = 10, a = 23 is row 3 of link 2.
    for (std::size_t a = 0; a < M * Q; ++a) {
        if (out.status[a] == kNewRowEstimated && est[a] == 0.0) out.status[a] = kNewRowSingular;
        const bool estimated = out.status[a] == kNewRowEstimated || out.status[a] == kNewRowWidened;
        if (out.bandwidths != nullptr)
            out.bandwidths[a] = estimated ? used.empty() ? h[a / M] : used[a] : nan;
        out.links[a] = estimated ? est[a] : nan;
        out.variance[a] = estimated ? var[a] : nan;
    }
    // Runs last because it reads the links just written, NaN entries included.
    FittedValues(out.fitted, Xn, Wn, c, out.links, m, d, q);
}
