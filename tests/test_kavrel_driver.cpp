// The estimation driver plvcsim: against the fitting stages composed by hand
// (bit for bit), against a known model, and the switch and knot-count rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"
#include "tests/test_kavrel_data.h"
#include "tests/test_support.h"

namespace {

const double kSentinel = 7.25; // pre-filled into every output

struct Case {
    const char* name;
    int n, p, d, q, m, K;
    std::vector<int> cand;
    double selectK, selectH;
    int J, J1, J2, T;
    int maxiter;
};

struct Outputs {
    std::vector<double> theta, c, est, cp, bias, var;
    double sigma2 = kSentinel;
    double K = kSentinel;
    std::vector<double> positions; // 1-based window positions of the search, NaN without
    double dof = kSentinel;        // residual degrees of freedom
};

Outputs Allocate(const Case& t, int G)
{
    const std::size_t Kmax = t.cand.back();
    const std::size_t Q = static_cast<std::size_t>(t.q) * (t.p + t.d);
    Outputs o;
    o.theta.assign(static_cast<std::size_t>(t.p) * t.q, kSentinel);
    o.c.assign(t.q * (t.d + t.m + Kmax), kSentinel);
    o.est.assign(static_cast<std::size_t>(G) * t.q, kSentinel);
    o.cp.assign(Q * Q, kSentinel);
    o.bias.assign(static_cast<std::size_t>(G) * t.q, kSentinel);
    o.var.assign(static_cast<std::size_t>(G) * t.q, kSentinel);
    return o;
}

// Inputs shared by both computations of a case.
struct Inputs {
    std::vector<double> data, theta0, grid, f, R;
    int G;
};

Inputs MakeInputs(const Case& t)
{
    Inputs in;
    in.data = KavrelData(t.n, t.p, t.d, t.q, 0.1, 20240601.0 + t.n);
    in.theta0.assign(static_cast<std::size_t>(t.p) * t.q, 0.0);
    for (int k = 0; k < t.q; ++k) {
        in.theta0[k * t.p] = 1.0; // first axis, then a tilt for the second component
        if (t.p > 1) in.theta0[1 + k * t.p] = 0.5;
    }
    in.G = 15;
    for (int k = 0; k < t.q; ++k)
        for (int i = 0; i < in.G; ++i) in.grid.push_back(-0.9 + 1.8 * i / (in.G - 1));
    for (int k = 0; k < t.q; ++k) in.f.push_back(1.0 + 0.25 * k);
    const int rows = t.J > 2 * t.J1 + 1 ? t.J : 2 * t.J1 + 1;
    for (int k = 0; k < t.q; ++k)
        for (int j = 0; j < rows; ++j) in.R.push_back(0.3 + 0.15 * j + 0.05 * k);
    return in;
}

Outputs RunDriver(const Case& t, const Inputs& in)
{
    Outputs o = Allocate(t, in.G);
    o.K =
        plvcsim(o.theta.data(), o.c.data(), o.est.data(), o.cp.data(), o.bias.data(), o.var.data(),
                &o.sigma2, in.data.data(), in.theta0.data(), t.n, t.p, t.d, t.q, t.m, t.K,
                in.f.data(), in.grid.data(), in.G, in.R.data(), t.J, t.J1, t.J2, t.T, t.cand.data(),
                static_cast<int>(t.cand.size()), t.selectK, t.selectH, 1e-6, t.maxiter);
    return o;
}

// The same estimation, stage by stage, with the model blocks, knot levels,
// residuals and index values formed here.
Outputs RunByHand(const Case& t, const Inputs& in)
{
    Outputs o = Allocate(t, in.G);
    const int n = t.n, p = t.p, d = t.d, q = t.q, m = t.m;
    const std::size_t N = n;
    std::vector<double> y(N), X(N * d), Z(N * p), W(N * q), XW(N * d * q);
    for (int i = 0; i < n; ++i) {
        y[i] = in.data[i];
        for (int j = 0; j < d; ++j) X[i + j * N] = in.data[i + (1 + j) * N];
        for (int l = 0; l < p; ++l) Z[i + l * N] = in.data[i + (1 + d + l) * N];
        for (int k = 0; k < q; ++k) W[i + k * N] = in.data[i + (1 + d + p + k) * N];
        for (int k = 0; k < q; ++k)
            for (int j = 0; j < d; ++j) XW[i + (k * d + j) * N] = X[i + j * N] * W[i + k * N];
    }
    const int Kmax = t.cand.back();
    std::vector<double> tau(Kmax), ghat(N * q), r(N), U(N * q), h(q);
    std::vector<int> pos(q);
    auto levels = [&](int K) {
        for (int i = 0; i < K; ++i) tau[i] = (i + 1.0) / static_cast<double>(K + 1);
    };
    int K = t.K;
    // The driver brings the start into unit form before the fit.
    std::vector<double> start = in.theta0;
    NormaliseStart(start.data(), p, q, false);
    if (t.selectK != 0.0) {
        const int best =
            Est_BIC(o.theta.data(), o.c.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
                    XW.data(), start.data(), tau.data(), n, p, d, q, m, t.cand.data(),
                    static_cast<int>(t.cand.size()), 1e-6, t.maxiter);
        K = t.cand[best];
    }
    levels(K);
    if (t.selectK == 0.0)
        Est_Newton(o.theta.data(), o.c.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
                   XW.data(), start.data(), tau.data(), n, p, d, q, K, m, 1e-6, t.maxiter);
    for (int i = 0; i < n; ++i) {
        r[i] = y[i] - FittedValueAt(X, W, o.c, ghat, N, d, q, i);
        for (int k = 0; k < q; ++k) {
            double u = 0.0;
            for (int l = 0; l < p; ++l) u += Z[i + l * N] * o.theta[l + k * p];
            U[i + k * N] = u;
        }
    }
    if (t.selectH != 0.0)
        bandwidthselect(h.data(), pos.data(), o.est.data(), o.var.data(), in.R.data(), t.J, t.J1,
                        t.J2, t.T, y.data(), Z.data(), X.data(), W.data(), r.data(), n, p, d, q,
                        U.data(), o.c.data(), ghat.data(), m, in.grid.data(), in.G, in.f.data(),
                        tau.data(), K);
    else
        fixbandwidth(h.data(), Z.data(), U.data(), in.f.data(), n, q);
    Est_Kernel(o.est.data(), y.data(), Z.data(), X.data(), W.data(), r.data(), U.data(), o.c.data(),
               n, p, d, q, h.data(), ghat.data(), in.grid.data(), in.G);
    o.sigma2 = varianceBias(o.cp.data(), o.bias.data(), o.var.data(), y.data(), Z.data(), X.data(),
                            W.data(), XW.data(), r.data(), U.data(), o.c.data(), ghat.data(), n, p,
                            d, q, m, in.grid.data(), in.G, in.R.data(), 2 * t.J1 + 1, t.T, h.data(),
                            tau.data(), K);
    o.K = K;
    for (int k = 0; k < q; ++k)
        o.positions.push_back(t.selectH != 0.0 ? pos[k] + 1.0 : std::nan(""));
    o.dof = static_cast<double>(n - q * (p + d + m + 2 * K));
    return o;
}

// The driver with the search's positions and the degrees of freedom reported.
Outputs RunReporting(const Case& t, const Inputs& in)
{
    Outputs o = Allocate(t, in.G);
    o.positions.assign(static_cast<std::size_t>(t.q), kSentinel);
    KavrelResults out{o.theta.data(), o.c.data(),   o.est.data(), o.cp.data(),
                      o.bias.data(),  o.var.data(), &o.sigma2};
    out.bandwidthPositions = o.positions.data();
    out.residualDegrees = &o.dof;
    const KavrelInputs call{in.data.data(),
                            in.theta0.data(),
                            t.n,
                            t.p,
                            t.d,
                            t.q,
                            t.m,
                            FitSettings{t.K, 1e-6, t.maxiter, t.cand.data(),
                                        static_cast<int>(t.cand.size()), t.selectK != 0.0},
                            BandwidthSettings{in.f.data(), in.R.data(), t.J, t.J1, t.J2, t.T},
                            t.selectH != 0.0,
                            in.grid.data(),
                            in.G};
    o.K = Estimate(out, call, KavrelExtras());
    return o;
}

void ExpectSameOutputs(const Outputs& a, const Outputs& b)
{
    EXPECT_TRUE(SameBits(a.theta.data(), b.theta.data(), a.theta.size())) << "theta";
    EXPECT_TRUE(SameBits(a.c.data(), b.c.data(), a.c.size())) << "c";
    EXPECT_TRUE(SameBits(a.est.data(), b.est.data(), a.est.size())) << "kernel estimates";
    EXPECT_TRUE(SameBits(a.cp.data(), b.cp.data(), a.cp.size())) << "cross-product matrix";
    EXPECT_TRUE(SameBits(a.bias.data(), b.bias.data(), a.bias.size())) << "bias";
    EXPECT_TRUE(SameBits(a.var.data(), b.var.data(), a.var.size())) << "variance";
    EXPECT_TRUE(SameBits(&a.sigma2, &b.sigma2, 1)) << "sigma2";
    EXPECT_TRUE(SameBits(&a.K, &b.K, 1)) << "K";
}

class DriverCase : public ::testing::TestWithParam<Case> {};

TEST_P(DriverCase, EqualsTheStagesComposedByHand)
{
    const Case& t = GetParam();
    const Inputs in = MakeInputs(t);
    const Outputs driver = RunDriver(t, in);
    const Outputs hand = RunByHand(t, in);
    ExpectSameOutputs(driver, hand);
    EXPECT_FALSE(std::isnan(driver.sigma2));
}

// The window positions the search chose and the divisor of sigma2, as the
// driver reports them (the user layer reads them instead of re-deriving them);
// asking for them changes no other output.
TEST_P(DriverCase, ReportsTheSearchPositionsAndTheDegreesOfFreedom)
{
    const Case& t = GetParam();
    const Inputs in = MakeInputs(t);
    const Outputs reporting = RunReporting(t, in);
    const Outputs hand = RunByHand(t, in);
    ExpectSameOutputs(reporting, hand);
    EXPECT_TRUE(SameBits(reporting.positions.data(), hand.positions.data(), hand.positions.size()));
    EXPECT_EQ(reporting.dof, hand.dof);
}

const Case kCases[] = {
    {"fixedK_fixedH", 150, 2, 1, 2, 4, 3, {2, 3, 5}, 0.0, 0.0, 8, 2, 2, 2, 50},
    {"fixedK_search", 150, 2, 1, 2, 4, 3, {3}, 0.0, 1.0, 8, 2, 2, 2, 50},
    {"bicNaN_search", 150, 2, 1, 2, 4, 0, {5, 2, 6}, kNaN, kNaN, 9, 2, 1, 3, 50},
    {"bic_fixedH_q1", 120, 3, 2, 1, 3, 0, {1, 4}, 1.0, 0.0, 6, 1, 1, 1, 20},
    {"d0_search", 120, 2, 0, 2, 4, 2, {4}, 0.0, 2.0, 7, 1, 2, 0, 50},
    {"p1_order2", 100, 1, 1, 1, 2, 0, {0, 2}, 0.0, 0.0, 5, 1, 1, 2, 1},
    {"minusZeroSwitches", 100, 2, 1, 1, 4, 2, {1, 2}, -0.0, -0.0, 6, 1, 1, 1, 50},
};

INSTANTIATE_TEST_SUITE_P(Kavrel, DriverCase, ::testing::ValuesIn(kCases), CaseName());

// Any non-zero switch, NaN included, selects: NaN and 1 give the same result,
// and -0 gives the result of 0. The knot count returned is an element of the
// candidate list, never its position.
TEST(KavrelDriver, SwitchesCompareWithZero)
{
    Case t = kCases[0];
    t.cand = {4, 6, 8};
    t.J = 8;
    const Inputs in = MakeInputs(t);
    auto run = [&](double sk, double sh) {
        Case u = t;
        u.selectK = sk;
        u.selectH = sh;
        return RunDriver(u, in);
    };
    const Outputs on = run(1.0, 1.0), nan = run(kNaN, kNaN);
    ExpectSameOutputs(on, nan);
    EXPECT_TRUE(on.K == 4 || on.K == 6 || on.K == 8) << on.K;
    const Outputs off = run(0.0, 0.0), minusOff = run(-0.0, -0.0);
    ExpectSameOutputs(off, minusOff);
    EXPECT_EQ(off.K, 3.0); // the given K
}

// With K below K_max the coefficient entries from (d + K + m)*q on are not written.
TEST(KavrelDriver, CoefficientTailUntouchedBelowKmax)
{
    const Case t = kCases[0]; // K = 3, K_max = 5
    const Outputs o = RunDriver(t, MakeInputs(t));
    const std::size_t used = static_cast<std::size_t>(t.d + t.K + t.m) * t.q;
    ASSERT_EQ(o.c.size(), static_cast<std::size_t>(t.q) * (t.d + t.m + 5));
    for (std::size_t a = 0; a < used; ++a) EXPECT_NE(o.c[a], kSentinel) << a;
    for (std::size_t a = used; a < o.c.size(); ++a) EXPECT_EQ(o.c[a], kSentinel) << a;
}

// A large sample from the known model: directions, linear coefficients, the
// links on the middle of the grid and the error variance are recovered.
TEST(KavrelDriver, RecoversAKnownModel)
{
    const Case t = {"truth", 800, 2, 1, 2, 4, 3, {3}, 0.0, 0.0, 8, 2, 2, 2, 50};
    const double sigma = 0.05;
    Inputs in = MakeInputs(t);
    in.data = KavrelData(t.n, t.p, t.d, t.q, sigma, 777.0);
    in.f = {0.25, 0.25}; // small bandwidths: little smoothing bias on the curved links
    const Outputs o = RunDriver(t, in);
    const std::vector<double> theta = KavrelTrueTheta(t.p, t.q);
    for (int a = 0; a < t.p * t.q; ++a) EXPECT_NEAR(o.theta[a], theta[a], 0.02) << a;
    for (int k = 0; k < t.q; ++k) {
        for (int j = 0; j < t.d; ++j) EXPECT_NEAR(o.c[k * t.d + j], KavrelTrueBeta(k, j), 0.02);
        for (int i = 4; i < in.G - 4; ++i) {
            const double u = in.grid[i + k * in.G];
            EXPECT_NEAR(o.est[i + k * in.G], KavrelTrueLink(k, u), 0.05) << k << " at " << u;
        }
    }
    EXPECT_NEAR(o.sigma2, sigma * sigma, 0.3 * sigma * sigma);
    // The cross-product matrix is symmetric and its diagonal non-negative.
    const int Q = t.q * (t.p + t.d);
    for (int a = 0; a < Q; ++a) {
        EXPECT_GE(o.cp[a * Q + a], 0.0);
        for (int b = 0; b < Q; ++b) EXPECT_EQ(o.cp[a * Q + b], o.cp[b * Q + a]);
    }
}

// A start that the first step search never leaves (the fitted directions negated,
// or lengthened) came back as given while the links were fitted at its normalised
// trials: sigma2 then described another model. The fit is made from the start
// normalised, so the outputs are those of the fitted directions.
TEST(KavrelDriver, StartOffUnitLengthMatchesTheFit)
{
    const Case t = {"start", 400, 2, 1, 2, 4, 3, {3}, 0.0, 0.0, 8, 2, 2, 2, 50};
    Inputs in = MakeInputs(t);
    const Outputs first = RunDriver(t, in);
    in.theta0 = first.theta;
    const Outputs ref = RunDriver(t, in);
    for (double factor : {-1.0, 2.0, -0.5}) {
        Inputs moved = in;
        for (double& v : moved.theta0) v *= factor;
        // The premise: a plain fit from there returns the start untouched.
        {
            const int n = t.n, p = t.p, d = t.d, q = t.q;
            std::vector<double> y(n), X(n * d), Z(n * p), W(n * q), XW(n * d * q), th0(p * q);
            SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                        moved.data.data(), moved.theta0.data(), n, d, p, q);
            std::vector<double> tau(3), th(p * q), c(q * (d + 7)), g(n * q);
            KnotLevels(tau.data(), 3);
            Est_Newton(th.data(), c.data(), g.data(), y.data(), Z.data(), X.data(), W.data(),
                       XW.data(), th0.data(), tau.data(), n, p, d, q, 3, 4, 1e-6, 50);
            ASSERT_EQ(th, moved.theta0) << factor;
        }
        const Outputs o = RunDriver(t, moved);
        for (int k = 0; k < t.q; ++k) {
            EXPECT_GT(o.theta[k * t.p], 0.0) << factor;
            EXPECT_NEAR(std::hypot(o.theta[k * t.p], o.theta[1 + k * t.p]), 1.0, 1e-12);
        }
        for (int a = 0; a < t.p * t.q; ++a) EXPECT_NEAR(o.theta[a], ref.theta[a], 1e-9) << factor;
        EXPECT_NEAR(o.sigma2, ref.sigma2, 1e-9 * ref.sigma2) << factor;
        for (std::size_t j = 0; j < o.est.size(); ++j)
            EXPECT_NEAR(o.est[j], ref.est[j], 1e-7) << factor;
    }
}

// sigma2 needs more observations than n - q*(K + p + d + L) leaves: NaN at and
// below the parameter count, the residual variance above it.
TEST(KavrelDriver, Sigma2NaNWithoutDegreesOfFreedom)
{
    struct Row {
        int n;
        bool defined;
    };
    // q*(2K + p + d + m) = 2*(6 + 2 + 1 + 4) = 26.
    for (const Row& r : {Row{22, false}, Row{26, false}, Row{27, true}, Row{60, true}}) {
        const Case t = {"dof", r.n, 2, 1, 2, 4, 3, {3}, 0.0, 0.0, 8, 2, 2, 2, 50};
        const Outputs o = RunDriver(t, MakeInputs(t));
        if (r.defined)
            EXPECT_TRUE(std::isfinite(o.sigma2) && o.sigma2 > 0.0) << r.n << ": " << o.sigma2;
        else
            EXPECT_TRUE(std::isnan(o.sigma2)) << r.n << ": " << o.sigma2;
    }
}

// The knot candidates on 1, 2 and 8 workers: every output has the one-thread bits.
TEST(KavrelDriver, ThreadsGiveTheOneThreadBits)
{
    const Case t = {"threads", 300, 2, 1, 2, 4, 0, {2, 5, 3, 6}, 1.0, 1.0, 8, 2, 2, 2, 50};
    const Inputs in = MakeInputs(t);
    const Outputs one = RunDriver(t, in);
    for (int threads : {1, 2, 8}) {
        Outputs o = Allocate(t, in.G);
        KavrelExtras extras;
        extras.par.threads = threads;
        o.K =
            Estimate(KavrelResults{o.theta.data(), o.c.data(), o.est.data(), o.cp.data(),
                                   o.bias.data(), o.var.data(), &o.sigma2},
                     KavrelInputs{in.data.data(), in.theta0.data(), t.n, t.p, t.d, t.q, t.m,
                                  FitSettings{t.K, 1e-6, t.maxiter, t.cand.data(),
                                              static_cast<int>(t.cand.size()), t.selectK != 0.0},
                                  BandwidthSettings{in.f.data(), in.R.data(), t.J, t.J1, t.J2, t.T},
                                  t.selectH != 0.0, in.grid.data(), in.G},
                     extras);
        ExpectSameOutputs(o, one);
    }
}

} // namespace
