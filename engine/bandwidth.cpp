// Bandwidth selection: the normal-reference rule of thumb and the windowed
// search that minimises squared empirical bias plus sandwich variance.
#include "engine/engine.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/window.h"
#include "toolkit/toolkit.h"

// Least-squares fit of est = b_0 + b_1 h^2 + .. + b_T h^(T+1) (no linear term)
// on the bandwidths hs and h0 multiplied by 2^-e; returns the fitted
// non-constant part at h0, summed in increasing power. The value does not
// depend on e; e = 0 is the plain computation.
static double BiasScaled(const double* est, const double* hs, int S, double h0, int T, int e,
                         bool* normal)
{
    const std::size_t NS = Extent(S), NT = static_cast<std::size_t>(T);
    std::vector<double> power(NT), b(NT + 1), V(NS * (NT + 1));
    for (std::size_t i = 0; i < NT; ++i) power[i] = static_cast<double>(i + 2);
    *normal = true;
    for (std::size_t i = 0; i < NS; ++i) {
        V[i] = 1.0;
        const double hi = std::ldexp(hs[i], -e);
        for (std::size_t j = 1; j <= NT; ++j) {
            V[i + j * NS] = std::pow(hi, power[j - 1]);
            *normal = *normal && std::isnormal(V[i + j * NS]);
        }
    }
    OLS(b.data(), V.data(), est, S, T + 1);
    const double h = std::ldexp(h0, -e);
    double sum = 0.0;
    for (std::size_t i = 0; i < NT; ++i) {
        const double hp = std::pow(h, power[i]);
        *normal = *normal && std::isnormal(hp);
        sum += hp * b[i + 1];
    }
    return sum;
}

// Where the powers of the bandwidths overflow (finite inputs, a non-finite
// result) the fit is repeated on bandwidths scaled by a power of two, so that
// the largest is below 1, when every power is then a normal number; elsewhere
// the plain computation.
double bias(const double* est, const double* hs, int S, double h0, int T)
{
    if (T <= 0) return 0.0;
    if (T == INT_MAX) return std::numeric_limits<double>::quiet_NaN();
    bool normal = true;
    const double plain = BiasScaled(est, hs, S, h0, T, 0, &normal);
    if (std::isfinite(plain) || !std::isfinite(h0)) return plain;
    double largest = std::fabs(h0);
    for (int i = 0; i < S; ++i) {
        if (!std::isfinite(est[i]) || !std::isfinite(hs[i])) return plain;
        largest = std::fmax(largest, std::fabs(hs[i]));
    }
    int e = 0;
    std::frexp(largest, &e);
    if (e <= 0) return plain;
    // Bandwidths too far apart for one scale (a power underflows) keep the plain value.
    const double scaled = BiasScaled(est, hs, S, h0, T, e, &normal);
    return normal ? scaled : plain;
}

void MSE(double* crit, double* est, double* var, const double* hwin, int S, int T, const double* hc,
         const double* y, const double* Z, const double* X, const double* W, const double* r, int n,
         int p, int d, int q, const double* U, const double* c, const double* ghat, int /*m*/,
         const double* grid, int G, const double* /*tau*/, int /*K*/)
{
    ScoreWindow(crit, est, var, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0},
                LinkFit{U, c, ghat, r}, KernelPoints{grid, G, hc}, BiasWindow{hwin, S, T},
                Parallel());
}

void MSE(double* crit, double* est, double* var, const double* hwin, int S, int T, const double* hc,
         const double* y, const double* Z, const double* X, const double* W, int n, int p, int d,
         int q, const double* U, const double* c, const double* ghat, int /*m*/, const double* grid,
         int G, const double* /*tau*/, int /*K*/)
{
    ScoreWindow(crit, est, var, ModelView{y, Z, X, W, nullptr, n, p, d, q, 0},
                LinkFit{U, c, ghat, nullptr}, KernelPoints{grid, G, hc}, BiasWindow{hwin, S, T},
                Parallel());
}

// Estimates for every window row, the bias of each point from them, the
// variance at the centre bandwidths, then per link the sum over the points of
// (B^2 + |var|), accumulated in increasing point order. The self-contained
// form forms e = y - yhat once, so the smoother and the variance see the
// residuals they would form each time.
void ScoreWindow(double* crit, double* est, double* var, const ModelView& data, const LinkFit& fit,
                 const KernelPoints& at, const BiasWindow& window, const Parallel& par)
{
    const int q = data.q, S = window.S, T = window.T, G = at.G;
    const double *hwin = window.R, *hc = at.h;
    std::vector<double> e;
    LinkFit resid = fit;
    if (fit.r == nullptr) {
        // Without links the self-contained form writes nothing.
        if (q <= 0) return;
        e.resize(Extent(data.n));
        Residuals(e.data(), data, fit.c, fit.ghat);
        resid.r = e.data();
    }
    const std::size_t NG = Extent(G), NS = Extent(S), NQ = Extent(q);
    std::vector<double> E(NG * NS * NQ), B(NG * NQ), hv(NQ);
    for (std::size_t i = 0; i < NS; ++i) {
        for (std::size_t k = 0; k < NQ; ++k) hv[k] = hwin[i + k * NS];
        SmoothLinks(est, nullptr, data, resid, KernelPoints{at.grid, G, hv.data()},
                    KernelSettings(), par);
        for (std::size_t k = 0; k < NQ; ++k)
            for (std::size_t j = 0; j < NG; ++j) E[j + NG * (i + NS * k)] = est[j + k * NG];
    }
    if (q <= 0) {
        LinkVariances(var, data, resid, at, par);
        return;
    }
    // The bias of every point, one link a unit (each point's fit its own).
    const std::size_t workers = static_cast<std::size_t>(WorkerCount(par, NQ));
    std::vector<std::vector<double>> rows(workers, std::vector<double>(NS));
    RunUnits(NQ, par, [&](std::size_t k, int worker) {
        double* row = rows[static_cast<std::size_t>(worker)].data();
        for (std::size_t j = 0; j < NG; ++j) {
            for (std::size_t i = 0; i < NS; ++i) row[i] = E[j + NG * (i + NS * k)];
            B[j + k * NG] = bias(row, hwin + k * NS, S, hc[k], T);
        }
    });
    LinkVariances(var, data, resid, at, par);
    for (std::size_t k = 0; k < NQ; ++k) crit[k] = 0.0;
    for (std::size_t k = 0; k < NQ; ++k)
        for (std::size_t j = 0; j < NG; ++j) {
            const double b = B[j + k * NG];
            crit[k] = (b * b + std::fabs(var[j + k * NG])) + crit[k];
        }
}

// Window length S = J1 + J2 + 1 and number of positions nw = J - S; false when
// there is no complete window (nw < 1) or an extent is negative.
static bool WindowShape(int J, int J1, int J2, int* S, int* nw)
{
    if (J1 < 0 || J2 < 0) return false;
    const long long len = static_cast<long long>(J1) + J2 + 1;
    const long long positions = static_cast<long long>(J) - len;
    if (positions < 1) return false;
    *S = static_cast<int>(len);
    *nw = static_cast<int>(positions);
    return true;
}

// Without a complete window no bandwidth is chosen: NaN and position -1.
static void NoWindow(double* hout, int* iout, int q)
{
    for (int k = 0; k < q; ++k) {
        hout[k] = std::numeric_limits<double>::quiet_NaN();
        iout[k] = -1;
    }
}

// Candidate bandwidths H[j + k*J] = R[j + k*J] * s_k, s_k = IndexSpread(U_k, n) * (1.06 * f_k).
static void CandidateGrid(double* H, const double* R, int J, const double* U, int n, int q,
                          const double* f)
{
    const std::size_t N = Extent(n), NJ = Extent(J);
    for (int k = 0; k < q; ++k) {
        const double s = IndexSpread(U + static_cast<std::size_t>(k) * N, n) * (1.06 * f[k]);
        for (std::size_t j = 0; j < NJ; ++j) {
            const std::size_t at = j + static_cast<std::size_t>(k) * NJ;
            H[at] = R[at] * s;
        }
    }
}

// Scores every window position (windows H rows i .. i+S-1, centre row J1 + i)
// as the residual-form MSE scores it and keeps the first strict minimum per
// link. Each candidate row's estimates are computed once and shared by every
// window that holds the row (the same call of the same smoother on the same
// data, so the same bits); the variance once per centre row. When estChosen
// and varChosen are given they receive the estimates and variances at the
// chosen bandwidths (G x q).
static void SearchWindows(double* hout, int* iout, double* est, double* var, const double* H, int J,
                          int J1, int S, int nw, int T, const double* W, const double* r, int n,
                          int q, const double* U, const double* ghat, const double* grid, int G,
                          const KernelSettings& kernel, const Parallel& par, double* estChosen,
                          double* varChosen)
{
    const std::size_t NJ = Extent(J), NS = Extent(S), NW = Extent(nw), NQ = Extent(q);
    const std::size_t NG = Extent(G), J1s = Extent(J1);
    const std::size_t rows = NW + NS - 1; // rows 0 .. nw + S - 2 appear in some window
    std::vector<double> Y, E(NG * rows * NQ), V(NG * NW * NQ), critAll(NW * NQ);
    std::vector<LinkAxis> links;
    PartialResponses(&Y, W, ghat, r, n, q);
    OrderLinks(&links, U, W, n, q, (rows + NW) * NG, par);
    KernelTable(E.data(), links, Y.data(), TablePoints{grid, G, H, static_cast<int>(rows), J},
                kernel, par);
    VarianceTable(V.data(), links, r, TablePoints{grid, G, H + J1s, nw, J}, par);

    // Per position and link, one unit each: sum over the points of
    // (bias^2 + |var|) in increasing point order; the choice after the run.
    const std::size_t scorers = static_cast<std::size_t>(WorkerCount(par, NW * NQ));
    std::vector<std::vector<double>> windows(scorers, std::vector<double>(NS));
    RunUnits(NW * NQ, par, [&](std::size_t u, int worker) {
        const std::size_t i = u % NW, k = u / NW;
        double* window = windows[static_cast<std::size_t>(worker)].data();
        const double* hwin = H + i + k * NJ;
        const double hc = H[J1s + i + k * NJ];
        double crit = 0.0;
        for (std::size_t j = 0; j < NG; ++j) {
            for (std::size_t s = 0; s < NS; ++s) window[s] = E[j + NG * (i + s + rows * k)];
            const double b = bias(window, hwin, S, hc, T);
            crit = (b * b + std::fabs(V[j + NG * (i + NW * k)])) + crit;
        }
        critAll[i + k * NW] = crit;
    });

    // What the last position's score leaves in est and var.
    for (std::size_t k = 0; k < NQ; ++k)
        for (std::size_t j = 0; j < NG; ++j) {
            est[j + k * NG] = E[j + NG * (rows - 1 + rows * k)];
            var[j + k * NG] = V[j + NG * (NW - 1 + NW * k)];
        }

    for (std::size_t k = 0; k < NQ; ++k) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < NW; ++i)
            if (critAll[i + k * NW] < critAll[best + k * NW]) best = i;
        hout[k] = H[J1s + best + k * NJ];
        iout[k] = static_cast<int>(best);
        if (estChosen == nullptr) continue;
        for (std::size_t j = 0; j < NG; ++j) {
            estChosen[j + k * NG] = E[j + NG * (J1s + best + rows * k)];
            varChosen[j + k * NG] = V[j + NG * (best + NW * k)];
        }
    }
}

void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, const double* r, int n, int p, int d, int q, const double* U,
                     const double* c, const double* ghat, int /*m*/, const double* grid, int G,
                     const double* f, const double* /*tau*/, int /*K*/)
{
    SearchBandwidths(BandwidthChoice{hout, iout, est, var},
                     ModelView{y, Z, X, W, nullptr, n, p, d, q, 0}, LinkFit{U, c, ghat, r}, grid, G,
                     BandwidthSettings{f, R, J, J1, J2, T}, KernelSettings(), Parallel());
}

void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, int n, int p, int d, int q, const double* /*theta*/,
                     const double* c, const double* ghat, int /*m*/, const double* U,
                     const double* f, const double* /*tau*/, int /*K*/)
{
    SearchBandwidths(BandwidthChoice{hout, iout, est, var},
                     ModelView{y, Z, X, W, nullptr, n, p, d, q, 0}, LinkFit{U, c, ghat, nullptr},
                     nullptr, 0, BandwidthSettings{f, R, J, J1, J2, T}, KernelSettings(),
                     Parallel());
}

// The self-contained form scores the candidates at the sample quantiles of
// each index at the search levels, whatever n is.
bool SearchBandwidths(const BandwidthChoice& out, const ModelView& data, const LinkFit& fit,
                      const double* grid, int G, const BandwidthSettings& bw,
                      const KernelSettings& kernel, const Parallel& par)
{
    const int n = data.n, q = data.q;
    if (q <= 0) return false;
    int S = 0, nw = 0;
    if (!WindowShape(bw.J, bw.J1, bw.J2, &S, &nw)) {
        NoWindow(out.h, out.position, q);
        return false;
    }
    const std::size_t N = Extent(n), NQ = Extent(q);
    std::vector<double> H(Extent(bw.J) * NQ), qgrid, e;
    CandidateGrid(H.data(), bw.R, bw.J, fit.U, n, q, bw.f);
    if (grid == nullptr) {
        G = kSearchLevelCount;
        std::vector<double> levels(Extent(G));
        qgrid.resize(Extent(G) * NQ);
        for (int i = 0; i < G; ++i) levels[i] = SearchLevel(i);
        for (std::size_t k = 0; k < NQ; ++k)
            SampleQuantile(qgrid.data() + k * Extent(G), G, fit.U + k * N, n, levels.data());
        grid = qgrid.data();
    }
    const double* r = fit.r;
    if (r == nullptr) {
        e.resize(N);
        Residuals(e.data(), data, fit.c, fit.ghat);
        r = e.data();
    }
    const bool chosen = out.estChosen != nullptr && out.varChosen != nullptr;
    SearchWindows(out.h, out.position, out.est, out.var, H.data(), bw.J, bw.J1, S, nw, bw.T, data.W,
                  r, n, q, fit.U, fit.ghat, grid, G, kernel, par, chosen ? out.estChosen : nullptr,
                  chosen ? out.varChosen : nullptr);
    return chosen;
}

double IndexSpread(const double* u, int n)
{
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        s1 = s1 + u[i];
        s2 = s2 + u[i] * u[i];
    }
    const double dn = static_cast<double>(n);
    const double mean = s1 / dn;
    const double meanSquare = s2 / dn;
    const double v = meanSquare - mean * mean;
    // The one-pass form (Std's bits) where it cancels little.
    if (v > 0.0 && meanSquare <= kSpreadCancellation * v) return std::sqrt(v);
    if (!std::isfinite(mean)) return std::sqrt(v);
    double ss = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = u[i] - mean;
        ss = ss + e * e;
    }
    return std::sqrt(ss / dn);
}

// Rule of thumb: h_k = IndexSpread(U_k, n) * (1.06 * f_k); no power of n is applied.
void fixbandwidth(double* hout, const double* /*Z*/, const double* U, const double* f, int n, int q)
{
    const std::size_t N = Extent(n);
    for (int k = 0; k < q; ++k)
        hout[k] = IndexSpread(U + static_cast<std::size_t>(k) * N, n) * (1.06 * f[k]);
}
