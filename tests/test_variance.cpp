// Tests of the pointwise variance: var2 and both forms of variance3.
#include "engine/engine.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// Independent oracle: the estimate is linear in the responses, a = sum_j l_j y_j.
// Each l_j is the weighted least-squares intercept for the response unit vector
// e_j (columns v and v*(x - u0), Epanechnikov weights), found by Cramer's rule in
// long double; the variance is sum_j l_j^2 e_j^2.
static long double SandwichVariance(const std::vector<double>& x, const std::vector<double>& e,
                                    const std::vector<double>& v, double u0, double h)
{
    const size_t n = x.size();
    std::vector<long double> w(n, 0.0L);
    long double g11 = 0, g12 = 0, g22 = 0;
    for (size_t j = 0; j < n; ++j) {
        const long double dlt = static_cast<long double>(x[j]) - u0;
        const long double t = dlt / h;
        if (std::fabs(t) < 1) w[j] = 0.75L * (1 - t * t) / h;
        g11 += w[j] * v[j] * v[j];
        g12 += w[j] * v[j] * v[j] * dlt;
        g22 += w[j] * v[j] * v[j] * dlt * dlt;
    }
    const long double det = g11 * g22 - g12 * g12;
    long double V = 0;
    for (size_t j = 0; j < n; ++j) {
        // right-hand side for y = unit vector j: (w_j v_j, w_j v_j delta_j)
        const long double dlt = static_cast<long double>(x[j]) - u0;
        const long double r1 = w[j] * v[j], r2 = w[j] * v[j] * dlt;
        const long double l = (r1 * g22 - g12 * r2) / det;
        V += l * l * e[j] * e[j];
    }
    return V;
}

static std::vector<double> Var(const std::vector<double>& x, const std::vector<double>& e,
                               const std::vector<double>& u, double h, const std::vector<double>& v)
{
    std::vector<double> out(u.size(), 99.0);
    var2(out.data(), x.data(), e.data(), u.data(), static_cast<int>(x.size()),
         static_cast<int>(u.size()), h, v.data());
    return out;
}

// ---- var2 ----

TEST(Var2, MatchesSumOfSquaredWeightsTimesSquaredResiduals)
{
    struct Case {
        const char* name;
        int n;
        double h;
        bool unitMultiplier;
    };
    const Case cases[] = {
        {"random multipliers", 150, 0.3, false},
        {"unit multipliers", 150, 0.3, true},
        {"narrow window", 300, 0.07, false},
    };
    SplitMix64 rng{5};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<double> x(tc.n), e(tc.n), v(tc.n);
        for (int j = 0; j < tc.n; ++j) {
            x[j] = rng.Uniform();
            e[j] = rng.Between(-1, 1);
            v[j] = tc.unitMultiplier ? 1.0 : rng.Between(-1.5, 1.5);
        }
        const std::vector<double> u = {0.05, 0.4, 0.62, 0.99};
        const std::vector<double> out = Var(x, e, u, tc.h, v);
        for (size_t i = 0; i < u.size(); ++i) {
            const double ref = static_cast<double>(SandwichVariance(x, e, v, u[i], tc.h));
            EXPECT_GT(ref, 0.0);
            EXPECT_NEAR(out[i], ref, 1e-10 * ref) << "u0 = " << u[i];
        }
    }
}

TEST(Var2, ZeroCases)
{
    const std::vector<double> x = {0.1, 0.3, 0.35, 0.5, 0.8}, v = {1, 2, 0.5, 1, 1.5};
    const std::vector<double> e = {0.3, -0.2, 0.1, 0.4, -0.5}, zero(5, 0.0);
    // all residuals 0
    for (double o : Var(x, zero, {0.2, 0.4, 0.7}, 0.3, v)) EXPECT_TRUE(SameBits(o, 0.0));
    // no observation strictly within h: far away, or only on the edges of the open window
    EXPECT_TRUE(SameBits(Var(x, e, {2.0}, 0.3, v)[0], 0.0));
    EXPECT_TRUE(
        SameBits(Var({0.0, 0.25, 0.75, 1.0}, {1, 1, 1, 1}, {0.5}, 0.25, {1, 1, 1, 1})[0], 0.0));
    // every observation inside the window at the point itself: S1 = S2 = 0, Delta = 0
    EXPECT_TRUE(SameBits(Var({0.4, 0.4, 0.9}, {1, -2, 3}, {0.4}, 0.3, {1, 1, 1})[0], 0.0));
    // n = 0
    const double u[] = {0.1, 0.2};
    double out[] = {99.0, 99.0};
    var2(out, nullptr, nullptr, u, 0, 2, 0.5, nullptr);
    EXPECT_TRUE(SameBits(out[0], 0.0));
    EXPECT_TRUE(SameBits(out[1], 0.0));
    // ne = 0
    double untouched = 99.0;
    var2(&untouched, x.data(), e.data(), nullptr, 5, 0, 0.3, v.data());
    EXPECT_EQ(untouched, 99.0);
}

TEST(Var2, SmallPositiveDeterminantGivesZeroEstimateButFiniteVariance)
{
    // Two observations inside the window, 0.01 apart: 0 < Delta ~ 3.2e-5 < 1/n = 0.1.
    const std::vector<double> x = {0.0, 0.01, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<double> e = {0.5, -0.25, 1, 1, 1, 1, 1, 1, 1, 1}, v(10, 1.0);
    const double u0 = 0.5, h = 1.0;
    double est = 99.0;
    EstKernel_inner2(&est, x.data(), e.data(), &u0, 10, 1, h, v.data());
    EXPECT_TRUE(SameBits(est, 0.0));
    const double var = Var(x, e, {u0}, h, v)[0];
    const double ref = static_cast<double>(SandwichVariance(x, e, v, u0, h));
    EXPECT_TRUE(std::isfinite(var));
    EXPECT_GT(var, 100.0); // a line through two nearby points, extrapolated 0.5 away
    EXPECT_NEAR(var, ref, 1e-8 * ref);
}

// ---- variance3 on a fitted model ----

struct Fit {
    int n, d, q, G;
    std::vector<double> y, X, W, U, c, ghat, r, grid, h;
};

// A fit with its residuals r_i = y_i - sum_k W_ik (X_i' beta_k + ghat_ik), formed in
// the layout's summation order.
static Fit MakeFit(int n, int d, int q, int G, std::uint64_t seed)
{
    SplitMix64 rng{seed};
    Fit f{n, d, q, G, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const size_t N = n;
    f.y.resize(N);
    f.X.resize(N * d);
    f.W.resize(N * q);
    f.U.resize(N * q);
    f.ghat.resize(N * q);
    f.c.resize(static_cast<size_t>(q) * (d + 5));
    f.grid.resize(static_cast<size_t>(G) * q);
    f.h.resize(q);
    for (double& x : f.X) x = rng.Between(-1, 1);
    for (double& c : f.c) c = rng.Between(-2, 2);
    for (int k = 0; k < q; ++k) {
        f.h[k] = 0.25 + 0.05 * k;
        for (int i = 0; i < n; ++i) {
            f.U[i + k * N] = rng.Uniform();
            f.W[i + k * N] = k == 0 ? 1.0 : rng.Between(0.5, 1.5);
            f.ghat[i + k * N] = std::sin(2.0 * f.U[i + k * N] - k);
        }
        for (int i = 0; i < G; ++i) f.grid[i + k * static_cast<size_t>(G)] = (i + 0.5) / G;
    }
    SimulateResponses(&f.y, &f.r, f.X, f.W, f.c, f.ghat, n, d, q,
                      [&] { return rng.Between(-0.5, 0.5); });
    return f;
}

TEST(Variance3, BothFormsAgreeBitForBitAndUseEachLinksColumns)
{
    const Fit f = MakeFit(70, 3, 2, 8, 21);
    const size_t N = f.n, G = f.G;
    std::vector<double> resid(G * f.q, 99.0), self(G * f.q, 99.0);
    // Parameters a form does not read are passed as null pointers.
    variance3(resid.data(), nullptr, nullptr, nullptr, f.W.data(), f.r.data(), f.U.data(), nullptr,
              f.n, -1, -1, f.q, f.h.data(), nullptr, f.grid.data(), f.G);
    variance3(self.data(), f.y.data(), nullptr, f.X.data(), f.W.data(), f.U.data(), f.c.data(), f.n,
              -1, f.d, f.q, f.h.data(), f.ghat.data(), f.grid.data(), f.G);
    for (size_t i = 0; i < resid.size(); ++i) EXPECT_TRUE(SameBits(resid[i], self[i])) << i;

    for (int k = 0; k < f.q; ++k) {
        std::vector<double> x(f.U.begin() + k * N, f.U.begin() + (k + 1) * N);
        std::vector<double> v(f.W.begin() + k * N, f.W.begin() + (k + 1) * N);
        std::vector<double> u(f.grid.begin() + k * G, f.grid.begin() + (k + 1) * G);
        const std::vector<double> col = Var(x, f.r, u, f.h[k], v);
        for (size_t i = 0; i < G; ++i) {
            EXPECT_TRUE(SameBits(resid[i + k * G], col[i])) << "link " << k << " point " << i;
            const double ref = static_cast<double>(SandwichVariance(x, f.r, v, u[i], f.h[k]));
            EXPECT_NEAR(resid[i + k * G], ref, 1e-10 * ref);
        }
    }
}

TEST(Variance3, EmptyCounts)
{
    const Fit f = MakeFit(15, 1, 2, 4, 9);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form == 0 ? "residual form" : "self-contained form");
        auto run = [&](double* out, int n, int q, int G) {
            if (form == 0)
                variance3(out, nullptr, nullptr, nullptr, f.W.data(), f.r.data(), f.U.data(),
                          nullptr, n, 1, f.d, q, f.h.data(), nullptr, f.grid.data(), G);
            else
                variance3(out, f.y.data(), nullptr, f.X.data(), f.W.data(), f.U.data(), f.c.data(),
                          n, 1, f.d, q, f.h.data(), f.ghat.data(), f.grid.data(), G);
        };
        std::vector<double> out(8, 99.0);
        run(out.data(), f.n, 2, 0); // G = 0: out is not written
        run(out.data(), f.n, 0, 4); // q = 0: nothing is done
        for (double o : out) EXPECT_EQ(o, 99.0);
        run(out.data(), 0, 2, 4); // n = 0: every variance is 0
        for (double o : out) EXPECT_TRUE(SameBits(o, 0.0));
    }
}
