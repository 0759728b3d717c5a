// Tests of the local-linear kernel smoother: EstKernel_inner2 and both forms of Est_Kernel.
#include "engine/engine.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// Independent oracle: intercept of the weighted least-squares fit of y on the
// columns v and v*(x - u0), weights 0.75 (1 - t^2)/h for |t| = |x - u0|/h < 1,
// by Gram-Schmidt on the sqrt-weighted 2-column design in long double.
static long double WlsIntercept(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& v, double u0, double h)
{
    long double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0; // Gram matrix of [c1 c2 | b]
    std::vector<long double> c1, c2, b;
    for (size_t j = 0; j < x.size(); ++j) {
        // The window test runs in long double on |t|, not on a squared and rescaled distance.
        // Points at |t| = 1 are dropped here, which also keeps 1 - t*t positive under the square
        // root below.
        const long double t = (static_cast<long double>(x[j]) - u0) / h;
        if (std::fabs(t) >= 1) continue;
        const long double sw = std::sqrt(0.75L * (1 - t * t) / h);
        c1.push_back(sw * v[j]);
        c2.push_back(sw * v[j] * (static_cast<long double>(x[j]) - u0));
        b.push_back(sw * y[j]);
    }
    for (size_t j = 0; j < c1.size(); ++j) a11 += c1[j] * c1[j];
    // This is the length of c1, and every later step divides by it. Callers need at least two
    // distinct abscissas with nonzero v inside the window; with none, 0/0 turns the result into
    // NaN.
    const long double r11 = std::sqrt(a11);
    for (size_t j = 0; j < c1.size(); ++j) a12 += c1[j] / r11 * c2[j];
    for (size_t j = 0; j < c1.size(); ++j) {
        // The part of c2 orthogonal to c1 is formed element by element and then squared, which
        // loses fewer digits than subtracting a12 squared from the squared length of c2 when the
        // two columns are nearly parallel.
        const long double u2 = c2[j] - a12 * c1[j] / r11;
        a22 += u2 * u2;
    }
    const long double r22 = std::sqrt(a22);
    for (size_t j = 0; j < c1.size(); ++j) {
        b1 += c1[j] / r11 * b[j];
        b2 += (c2[j] - a12 * c1[j] / r11) / r22 * b[j];
    }
    // Back substitution in the 2x2 triangular system: the second row gives the slope, then the
    // first row, r11 * intercept + a12 * slope = b1, gives the intercept.
    const long double slope = b2 / r22;
    return (b1 - a12 * slope) / r11;
}

// Runs EstKernel_inner2 on vectors and returns one estimate per point of u. The observation count
// comes from x alone, so y and v must be at least as long. The 99.0 fill makes an entry that was
// never written stand out from a genuine 0 estimate.
static std::vector<double> Smooth(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& u, double h,
                                  const std::vector<double>& v)
{
    std::vector<double> out(u.size(), 99.0);
    EstKernel_inner2(out.data(), x.data(), y.data(), u.data(), static_cast<int>(x.size()),
                     static_cast<int>(u.size()), h, v.data());
    return out;
}

// ---- EstKernel_inner2 ----

struct WlsCase {
    const char* name;
    int n;
    double h;
    bool unitMultiplier; // v == 1: the ordinary local-linear estimator
};

TEST(EstKernelInner2, MatchesWeightedLeastSquaresAndReproducesLines)
{
    const WlsCase cases[] = {
        {"random multipliers", 200, 0.25, false},
        {"unit multipliers", 200, 0.25, true},
        {"narrow window", 400, 0.08, false},
        {"wide window", 60, 2.0, true},
    };
    // One generator serves all cases in turn, so adding, reordering or resizing a case changes the
    // data of those after it.
    SplitMix64 rng{7};
    for (const WlsCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int n = tc.n;
        std::vector<double> x(n), y(n), v(n), line(n);
        const double alpha = 0.7, beta = -1.9;
        for (int j = 0; j < n; ++j) {
            x[j] = rng.Uniform();
            v[j] = tc.unitMultiplier ? 1.0 : rng.Between(-1.5, 1.5);
            y[j] = std::sin(6.0 * x[j]) + rng.Between(-0.3, 0.3);
            line[j] = v[j] * (alpha + beta * x[j]); // v times a line in x
        }
        const std::vector<double> u = {0.1, 0.3, 0.5, 0.77, 0.95};
        const std::vector<double> est = Smooth(x, y, u, tc.h, v);
        const std::vector<double> lineEst = Smooth(x, line, u, tc.h, v);
        for (size_t i = 0; i < u.size(); ++i) {
            const double ref = static_cast<double>(WlsIntercept(x, y, v, u[i], tc.h));
            EXPECT_NEAR(est[i], ref, 1e-11 * (1.0 + std::fabs(ref))) << "u0 = " << u[i];
            // A response v * (alpha + beta * x) lies exactly in the span of the two design
            // columns, so the fit must return the line's value at u0 whatever the weights. At u0 =
            // 0.5 that is 0.7 - 1.9 * 0.5 = -0.25.
            EXPECT_NEAR(lineEst[i], alpha + beta * u[i], 1e-11) << "u0 = " << u[i];
        }
    }
}

TEST(EstKernelInner2, DegenerateLocalDesignGivesZero)
{
    struct Case {
        const char* name;
        std::vector<double> x;
        double u0, h;
    };
    // In the third case t is 0.25 for each near point, so the two columns are proportional and no
    // slope is determined. In the last, n = 10 and only 0 and 0.01 have weight, 0.75 and 0.749925;
    // the determinant of the weighted sums is their product times 0.01 squared, about 5.6e-5, well
    // under 1/10.
    const Case cases[] = {
        {"no observation inside the window", {0.0, 0.1, 0.2, 2.0}, 1.0, 0.5},
        {"only observations exactly on the window edge", {0.5, 1.5, 3.0}, 1.0, 0.5},
        {"all observations inside share one abscissa", {0.3, 0.3, 0.3, 5.0, 6.0}, 0.35, 0.2},
        {"determinant positive but below 1/n", {0.0, 0.01, 5, 6, 7, 8, 9, 10, 11, 12}, 0.0, 1.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const size_t n = tc.x.size();
        std::vector<double> y(n), v(n, 1.0);
        // Responses start at 3, so a result of 0 cannot come from averaging zeros.
        for (size_t j = 0; j < n; ++j) y[j] = 3.0 + static_cast<double>(j);
        const std::vector<double> out = Smooth(tc.x, y, {tc.u0}, tc.h, v);
        EXPECT_TRUE(SameBits(out[0], 0.0));
    }
}

TEST(EstKernelInner2, ObservationOnTheWindowEdgeHasNoWeight)
{
    // delta = +-0.5 with h = 0.5 gives rho = 1 exactly: the window is open.
    const std::vector<double> xIn = {0.1, 0.2, 0.3, 0.45, 0.6};
    // The edge points carry responses of a million in size, so even a tiny weight would shift the
    // estimate. One is inserted between kept observations and one goes last, so skipping must work
    // in both positions.
    std::vector<double> xAll = xIn, yIn = {1, 2, 0.5, 4, 3}, yAll = yIn;
    xAll.insert(xAll.begin() + 2, 0.75); // u0 + h
    yAll.insert(yAll.begin() + 2, 1.0e6);
    xAll.push_back(-0.25); // u0 - h
    yAll.push_back(-1.0e6);
    const std::vector<double> vIn(xIn.size(), 1.0), vAll(xAll.size(), 1.0);
    const double without = Smooth(xIn, yIn, {0.25}, 0.5, vIn)[0];
    const double with = Smooth(xAll, yAll, {0.25}, 0.5, vAll)[0];
    // Without this check the comparison below could pass with both fits degenerate and equal to 0.
    EXPECT_NE(without, 0.0);
    EXPECT_TRUE(SameBits(with, without));
}

TEST(EstKernelInner2, FarObservationStaysOutsideWhenTheScaledSquareOverflows)
{
    // With h = 1e-150 an observation at distance 1e10 gives delta^2/h/h = +inf;
    // its weight must be 0 like any observation outside the window.
    const double h = 1e-150;
    // Positions in units of h. The bandwidth is small enough that 1e20 / h / h = 1e320 exceeds the
    // double range, yet the near squared distances, 1e-302 to 2.5e-301, are still normal numbers.
    const std::vector<double> t = {-0.5, -0.3, -0.1, 0.1, 0.3, 0.5};
    std::vector<double> xIn, yIn;
    for (size_t j = 0; j < t.size(); ++j) {
        xIn.push_back(t[j] * h);
        yIn.push_back(1.0 + static_cast<double>(j) * 0.25);
    }
    std::vector<double> xAll = xIn, yAll = yIn;
    xAll.push_back(1e10);
    yAll.push_back(5.0);
    const double without = Smooth(xIn, yIn, {0.0}, h, std::vector<double>(xIn.size(), 1.0))[0];
    const double with = Smooth(xAll, yAll, {0.0}, h, std::vector<double>(xAll.size(), 1.0))[0];
    EXPECT_TRUE(std::isfinite(without));
    EXPECT_NE(without, 0.0);
    EXPECT_TRUE(SameBits(with, without));
}

TEST(EstKernelInner2, ZeroOrNaNBandwidthGivesNaN)
{
    const std::vector<double> x = {0.1, 0.2, 0.4, 0.7}, y = {1, 2, 3, 4}, v(4, 1.0);
    // The point 0.2 coincides with an observation and 0.5 does not, so a zero bandwidth meets both
    // 0/0 and nonzero/0. Either way NaN is expected, not the 0 of a degenerate design.
    for (double h : {0.0, kNaN}) {
        const std::vector<double> out = Smooth(x, y, {0.2, 0.5}, h, v);
        EXPECT_TRUE(std::isnan(out[0])) << h;
        EXPECT_TRUE(std::isnan(out[1])) << h;
    }
}

TEST(EstKernelInner2, EmptyCounts)
{
    const double u[] = {0.1, 0.2};
    double out[] = {99.0, 99.0};
    EstKernel_inner2(out, nullptr, nullptr, u, 0, 2, 0.5, nullptr); // n = 0: 1/0 > |0|
    EXPECT_TRUE(SameBits(out[0], 0.0));
    EXPECT_TRUE(SameBits(out[1], 0.0));
    const double x[] = {0.1}, y[] = {1.0}, v[] = {1.0};
    double untouched = 99.0;
    EstKernel_inner2(&untouched, x, y, nullptr, 1, 0, 0.5, v); // ne = 0
    EXPECT_EQ(untouched, 99.0);
}

// ---- Est_Kernel on a fitted model ----

struct Fit {
    // Inputs of one simulated fit. Per-link arrays are stored column by column: observation i of
    // link k sits at i + k * n, grid point i of link k at i + k * G.
    int n, d, p, q, G;
    std::vector<double> y, Z, X, W, U, c, ghat, r, grid, h;
};

// A fit with its residuals r_i = y_i - sum_k W_ik (X_i' beta_k + ghat_ik), formed in
// the layout's summation order.
static Fit MakeFit(int n, int d, int q, int G, std::uint64_t seed)
{
    // The draws below share one stream, so their order is part of what a seed means.
    SplitMix64 rng{seed};
    Fit f{n, d, 2, q, G, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const size_t N = n;
    f.y.resize(N);
    f.Z.resize(N * 2);
    f.X.resize(N * d);
    f.W.resize(N * q);
    f.U.resize(N * q);
    f.ghat.resize(N * q);
    f.c.resize(static_cast<size_t>(q) * (d + 6)); // beta, then spline coefficients (not read)
    f.grid.resize(static_cast<size_t>(G) * q);
    f.h.resize(q);
    for (double& z : f.Z) z = rng.Uniform();
    for (double& x : f.X) x = rng.Between(-1, 1);
    for (double& c : f.c) c = rng.Between(-2, 2);
    for (int k = 0; k < q; ++k) {
        f.h[k] = 0.2 + 0.1 * k;
        for (int i = 0; i < n; ++i) {
            const double u = rng.Uniform();
            f.U[i + k * N] = u;
            // The first link has multiplier 1 and consumes no draw; the others stay within 0.5 to
            // 1.5, away from zero.
            f.W[i + k * N] = k == 0 ? 1.0 : rng.Between(0.5, 1.5);
            f.ghat[i + k * N] = std::cos(3.0 * u + k);
        }
        for (int i = 0; i < G; ++i) f.grid[i + k * static_cast<size_t>(G)] = (i + 0.5) / G;
    }
    // Must follow the loops above, since the responses and residuals are built from the finished
    // X, W, c and ghat.
    SimulateResponses(&f.y, &f.r, f.X, f.W, f.c, f.ghat, n, d, q,
                      [&] { return rng.Between(-0.2, 0.2); });
    return f;
}

TEST(EstKernel, BothFormsAgreeBitForBitAndSmoothEachLinkPartialResponse)
{
    const Fit f = MakeFit(80, 2, 3, 9, 11);
    const size_t N = f.n, G = f.G;
    std::vector<double> resid(G * f.q, 99.0), self(G * f.q, 99.0);
    // Parameters a form does not read are passed as null pointers.
    Est_Kernel(resid.data(), nullptr, nullptr, nullptr, f.W.data(), f.r.data(), f.U.data(), nullptr,
               f.n, -1, -1, f.q, f.h.data(), f.ghat.data(), f.grid.data(), f.G);
    // This overload receives y, X and c but no residuals, so it has to form them itself; bitwise
    // agreement therefore also depends on summing in the same order as the simulated r.
    Est_Kernel(self.data(), f.y.data(), nullptr, f.X.data(), f.W.data(), f.U.data(), f.c.data(),
               f.n, -1, f.d, f.q, f.h.data(), f.ghat.data(), f.grid.data(), f.G);
    for (size_t i = 0; i < resid.size(); ++i) EXPECT_TRUE(SameBits(resid[i], self[i])) << i;

    for (int k = 0; k < f.q; ++k) {
        std::vector<double> x(N), yt(N), v(N), u(G);
        for (size_t j = 0; j < N; ++j) {
            x[j] = f.U[j + k * N];
            v[j] = f.W[j + k * N];
            // Adding the link's own term back to the residual leaves the response with the other
            // links' contributions removed, which is what link k is smoothed against.
            yt[j] = f.W[j + k * N] * f.ghat[j + k * N] + f.r[j];
        }
        for (size_t i = 0; i < G; ++i) u[i] = f.grid[i + k * G];
        const std::vector<double> col = Smooth(x, yt, u, f.h[k], v);
        for (size_t i = 0; i < G; ++i) {
            EXPECT_TRUE(SameBits(resid[i + k * G], col[i])) << "link " << k << " point " << i;
            // The oracle shares no code with the smoother, so it catches an error that both forms
            // would have in common.
            const double ref = static_cast<double>(WlsIntercept(x, yt, v, u[i], f.h[k]));
            EXPECT_NEAR(resid[i + k * G], ref, 1e-11 * (1.0 + std::fabs(ref)));
        }
    }
}

TEST(EstKernel, EmptyCounts)
{
    const Fit f = MakeFit(20, 1, 2, 4, 3);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form == 0 ? "residual form" : "self-contained form");
        // Gives both overloads one signature, so each count can be set to zero while the arrays
        // keep their full size.
        auto run = [&](double* out, int n, int q, int G) {
            if (form == 0)
                Est_Kernel(out, nullptr, nullptr, nullptr, f.W.data(), f.r.data(), f.U.data(),
                           nullptr, n, 2, f.d, q, f.h.data(), f.ghat.data(), f.grid.data(), G);
            else
                Est_Kernel(out, f.y.data(), nullptr, f.X.data(), f.W.data(), f.U.data(), f.c.data(),
                           n, 2, f.d, q, f.h.data(), f.ghat.data(), f.grid.data(), G);
        };
        // Eight entries hold 2 links times 4 grid points. The calls that must leave them alone
        // come first, because the n = 0 call overwrites them all.
        std::vector<double> out(8, 99.0);
        run(out.data(), f.n, 2, 0); // G = 0: out is not written
        run(out.data(), f.n, 0, 4); // q = 0: nothing is done
        for (double o : out) EXPECT_EQ(o, 99.0);
        run(out.data(), 0, 2, 4); // n = 0: every estimate is 0
        for (double o : out) EXPECT_TRUE(SameBits(o, 0.0));
    }
}
