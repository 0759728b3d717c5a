// Spline single-index fit: damping table, the Gauss-Newton step against a
// finite-difference reference, rejection, iteration counting, shapes, recovery.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

namespace {

std::vector<double> Normalised(std::vector<double> th, int p, int q)
{
    for (int k = 0; p > 0 && k < q; ++k) {
        double s = 0.0;
        for (int l = 0; l < p; ++l) s += th[l + k * p] * th[l + k * p];
        const double norm = th[k * p] > 0 ? std::sqrt(s) : -std::sqrt(s);
        for (int l = 0; l < p; ++l) th[l + k * p] /= norm;
    }
    return th;
}

// True directions of the q = 2, p = 3 problems and a start near them.
const std::vector<double> kTheta = {2 / std::sqrt(6.0), 1 / std::sqrt(6.0),  -1 / std::sqrt(6.0),
                                    1 / std::sqrt(3.0), -1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
const std::vector<double> kBeta = {1.0, -0.5, 0.5, 1.0};
std::vector<double> NearStart() { return Normalised({0.8, 0.5, -0.2, 0.5, -0.6, 0.5}, 3, 2); }

const double kSentinel = -123.456;

struct Fit {
    std::vector<double> theta, c, ghat;
    double value;
};

// One call; c has room for Kroom >= K knots and starts filled with kSentinel.
Fit FitOnce(const IndexProblem& pr, const std::vector<double>& theta0, int K, int m, double tol,
            int maxiter, int Kroom = -1)
{
    if (Kroom < K) Kroom = K;
    std::vector<double> tau(K + 1, 0.0);
    KnotLevels(tau.data(), K);
    Fit f;
    f.theta.assign(static_cast<size_t>(pr.p) * pr.q, kSentinel);
    f.c.assign(static_cast<size_t>(pr.q) * (pr.d + m + Kroom), kSentinel);
    f.ghat.assign(static_cast<size_t>(pr.n) * pr.q, kSentinel);
    f.value = Est_Newton(f.theta.data(), f.c.data(), f.ghat.data(), pr.y.data(), pr.Z.data(),
                         pr.X.data(), pr.W.data(), pr.XW.data(), theta0.data(), tau.data(), pr.n,
                         pr.p, pr.d, pr.q, K, m, tol, maxiter);
    return f;
}

void ExpectSameFit(const Fit& a, const Fit& b)
{
    EXPECT_EQ(a.theta, b.theta);
    EXPECT_EQ(a.c, b.c);
    EXPECT_EQ(a.ghat, b.ghat);
    EXPECT_EQ(std::memcmp(&a.value, &b.value, sizeof(double)), 0) << a.value << " vs " << b.value;
}

// Spline values of link k at points x, on the knots t (K + 2m entries).
std::vector<double> SplineAt(const std::vector<double>& x, const std::vector<double>& t, int K,
                             int m, const double* gamma)
{
    const int n = static_cast<int>(x.size()), L = K + m;
    std::vector<double> B(static_cast<size_t>(n) * L), g(n, 0.0);
    BsplineMatrix(m, t.data(), K + 2 * m, x.data(), n, B.data());
    for (int l = 0; l < L; ++l)
        for (int i = 0; i < n; ++i) g[i] += B[i + l * n] * gamma[l];
    return g;
}

// Knots and index of link k at directions theta.
void LinkGeometry(const IndexProblem& pr, const std::vector<double>& theta, int k, int K, int m,
                  std::vector<double>* u, std::vector<double>* t)
{
    std::vector<double> tau(K + 1);
    KnotLevels(tau.data(), K);
    u->assign(pr.n, 0.0);
    t->assign(K + 2 * m, 0.0);
    IndexMatrix(u->data(), pr.Z.data(), theta.data() + k * pr.p, pr.n, pr.p, 1);
    KnotVector(t->data(), u->data(), pr.n, tau.data(), K, m);
}

// Squared residual sum of the model with coefficients c and link values g.
double ModelRss(const IndexProblem& pr, const std::vector<double>& c, const std::vector<double>& g)
{
    std::vector<double> r(pr.n);
    Residuals(
        r.data(),
        ModelView{pr.y.data(), nullptr, pr.X.data(), pr.W.data(), nullptr, pr.n, 0, pr.d, pr.q, 0},
        c.data(), g.data());
    double s = 0.0;
    for (double e : r) s += e * e;
    return s;
}

TEST(DampingTable, SixteenFactorsBitForBit)
{
    const double expect[16] = {1,
                               0.37267799624996495,
                               0.22395160411940415,
                               0.11938700887247802,
                               0.0625,
                               0.03125,
                               0.015625,
                               0.0078125,
                               0.00390625,
                               0.001953125,
                               0.0009765625,
                               4.8828125e-05,
                               2.44140625e-06,
                               1.220703125e-07,
                               6.103515625e-09,
                               3.0517578125e-10};
    double F[16];
    DampingTable(F);
    for (int f = 0; f < 16; ++f) EXPECT_EQ(F[f], expect[f]) << "f = " << f;
}

// The first step from a start near the truth, against a reference step built
// from a finite-difference Jacobian and a least-squares solve; it must be the
// full (factor 1) Gauss-Newton step, normalised. The same reference gives the
// convergence measure, max |delta|, taken before normalisation: from a start of
// length 2 the normalised change is more than twice the step.
TEST(EstNewton, FirstStepIsTheFullGaussNewtonStep)
{
    const int n = 300, p = 3, d = 2, q = 2, K = 4, m = 4, L = K + m;
    const IndexProblem pr = SimulateIndexModel(n, p, d, q, 7, kTheta, kBeta, 0.0);
    std::vector<double> theta0 = NearStart();
    for (double& v : theta0) v *= 2.0;
    const Fit one = FitOnce(pr, theta0, K, m, 0.0, 1);

    // c is the least-squares fit at theta0: the normal equations hold.
    std::vector<double> g0(static_cast<size_t>(n) * q);
    std::vector<std::vector<double>> u0(q), t0(q);
    for (int k = 0; k < q; ++k) {
        LinkGeometry(pr, theta0, k, K, m, &u0[k], &t0[k]);
        const std::vector<double> gk = SplineAt(u0[k], t0[k], K, m, one.c.data() + d * q + k * L);
        for (int i = 0; i < n; ++i) g0[i + k * n] = gk[i];
    }
    std::vector<double> r(n);
    Residuals(r.data(),
              ModelView{pr.y.data(), nullptr, pr.X.data(), pr.W.data(), nullptr, n, 0, d, q, 0},
              one.c.data(), g0.data());
    {
        std::vector<double> B(static_cast<size_t>(n) * L);
        for (int k = 0; k < q; ++k) {
            BsplineMatrix(m, t0[k].data(), K + 2 * m, u0[k].data(), n, B.data());
            for (int l = 0; l < L; ++l) {
                double s = 0.0, scale = 0.0;
                for (int i = 0; i < n; ++i) {
                    s += B[i + l * n] * pr.W[i + k * n] * r[i];
                    scale += std::fabs(B[i + l * n] * pr.W[i + k * n] * pr.y[i]);
                }
                EXPECT_LT(std::fabs(s), 1e-10 * scale) << "spline column " << k * L + l;
            }
        }
        for (int a = 0; a < d * q; ++a) {
            double s = 0.0, scale = 0.0;
            for (int i = 0; i < n; ++i) {
                s += pr.XW[i + a * n] * r[i];
                scale += std::fabs(pr.XW[i + a * n] * pr.y[i]);
            }
            EXPECT_LT(std::fabs(s), 1e-10 * scale) << "XW column " << a;
        }
    }

    // Jacobian by central differences of each link (one-sided at its minimum).
    const double h = 1e-6;
    std::vector<double> Jac(static_cast<size_t>(n) * p * q);
    for (int k = 0; k < q; ++k) {
        std::vector<double> up = u0[k], um = u0[k], u2 = u0[k];
        for (int i = 0; i < n; ++i) {
            up[i] += h;
            um[i] -= h;
            u2[i] += 2 * h;
        }
        const double* gamma = one.c.data() + d * q + k * L;
        const std::vector<double> gp = SplineAt(up, t0[k], K, m, gamma);
        const std::vector<double> gm = SplineAt(um, t0[k], K, m, gamma);
        const std::vector<double> g2 = SplineAt(u2, t0[k], K, m, gamma);
        for (int i = 0; i < n; ++i) {
            const double gi = g0[i + k * n];
            const double slope = um[i] < t0[k][0] ? (-3 * gi + 4 * gp[i] - g2[i]) / (2 * h)
                                                  : (gp[i] - gm[i]) / (2 * h);
            for (int l = 0; l < p; ++l)
                Jac[i + (k * p + l) * n] = pr.W[i + k * n] * slope * pr.Z[i + l * n];
        }
    }
    std::vector<double> step(p * q);
    OLS(step.data(), Jac.data(), r.data(), n, p * q);

    std::vector<double> full(p * q), shorter(p * q);
    double maxstep = 0.0;
    for (int a = 0; a < p * q; ++a) {
        full[a] = theta0[a] + step[a];
        shorter[a] = theta0[a] + 0.37267799624996495 * step[a];
        maxstep = std::fmax(maxstep, std::fabs(step[a]));
    }
    full = Normalised(full, p, q);
    shorter = Normalised(shorter, p, q);
    double gapFull = 0.0, gapShort = 0.0, moved = 0.0;
    for (int a = 0; a < p * q; ++a) {
        gapFull = std::fmax(gapFull, std::fabs(one.theta[a] - full[a]));
        gapShort = std::fmax(gapShort, std::fabs(one.theta[a] - shorter[a]));
        moved = std::fmax(moved, std::fabs(one.theta[a] - theta0[a]));
    }
    EXPECT_LT(gapFull, 1e-7);
    EXPECT_GT(gapShort, 1e-3);

    // ghat and the value belong to the accepted directions, with the same c.
    for (int k = 0; k < q; ++k) {
        std::vector<double> u, t;
        LinkGeometry(pr, one.theta, k, K, m, &u, &t);
        const std::vector<double> gk = SplineAt(u, t, K, m, one.c.data() + d * q + k * L);
        for (int i = 0; i < n; ++i) ASSERT_EQ(one.ghat[i + k * n], gk[i]);
    }
    EXPECT_NEAR(one.value, ModelRss(pr, one.c, one.ghat), 1e-12 * one.value);

    // Convergence is measured on the step, not on the normalised change.
    ASSERT_GT(moved, 2 * maxstep);
    ExpectSameFit(FitOnce(pr, theta0, K, m, maxstep * 1.001, 5), one);
    const Fit more = FitOnce(pr, theta0, K, m, maxstep * 0.999, 5);
    EXPECT_NE(more.theta, one.theta);
}

// Outer iterations carry only theta forward: maxiter = N with tol = 0 equals N
// chained calls with maxiter = 1.
TEST(EstNewton, ToleranceZeroRunsEveryIteration)
{
    const int K = 3, m = 4;
    const IndexProblem pr = SimulateIndexModel(200, 3, 2, 2, 11, kTheta, kBeta, 0.05);
    const std::vector<double> theta0 = NearStart();
    Fit chain = FitOnce(pr, theta0, K, m, 0.0, 1);
    const Fit first = chain;
    const Fit two = FitOnce(pr, theta0, K, m, 0.0, 2);
    chain = FitOnce(pr, chain.theta, K, m, 0.0, 1);
    ExpectSameFit(two, chain);
    EXPECT_NE(two.theta, first.theta);
    chain = FitOnce(pr, chain.theta, K, m, 0.0, 1);
    ExpectSameFit(FitOnce(pr, theta0, K, m, 0.0, 3), chain);
    EXPECT_NE(chain.theta, two.theta);
}

struct RejectCase {
    const char* name;
    bool zeroResponse; // y = 0: every trial has RSS 0 = RSS_old
    std::vector<double> theta0;
    int q;
};

// Every factor reproduces RSS_old exactly, so all sixteen are rejected and the
// starting directions come back as given, without normalisation.
class FullRejection : public ::testing::TestWithParam<RejectCase> {};

TEST_P(FullRejection, StartReturnedUnchanged)
{
    const RejectCase& cs = GetParam();
    const int p = 2, d = 1, K = 2, m = 3;
    IndexProblem pr = SimulateIndexModel(120, p, d, cs.q, 5, {1, 0, 0.6, 0.8}, {1, 0.5}, 0.1);
    if (cs.zeroResponse) {
        pr.y.assign(pr.n, 0.0);
    } else {
        // A zero second index column: every trial direction (1, 0) gives the same index.
        for (int i = 0; i < pr.n; ++i) pr.Z[i + pr.n] = 0.0;
    }
    const Fit f = FitOnce(pr, cs.theta0, K, m, 1e-12, 10);
    EXPECT_EQ(f.theta, cs.theta0);
    EXPECT_TRUE(std::isfinite(f.value));
    if (cs.zeroResponse) {
        EXPECT_EQ(f.value, 0.0);
    } else {
        EXPECT_GT(f.value, 0.0);
        EXPECT_NEAR(f.value, ModelRss(pr, f.c, f.ghat), 1e-12 * f.value);
    }
    // A second call makes the same single iteration.
    ExpectSameFit(FitOnce(pr, cs.theta0, K, m, 1e-12, 1), f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullRejection,
    ::testing::Values(RejectCase{"ZeroResponseLongStart", true, {3, -4, 0.5, 0.5}, 2},
                      RejectCase{"ZeroResponseNegativeStart", true, {-0.2, 0.1}, 1},
                      RejectCase{"FlatIndexColumn", false, {1, 0}, 1},
                      RejectCase{"FlatIndexColumnTwoLinks", false, {1, 0, 1, 0}, 2}),
    CaseName());

// With p = 1 an accepted direction is exactly 1. The index is scaled so far up
// that the 0.0001 end offset vanishes in rounding: every positive multiple of
// the direction then spans the same spline space and trials differ from the
// current fit only by rounding, so some are accepted and some rejected. From a
// negative start every trial is +1, which mirrors the index against the fixed
// coefficients of an odd link: always rejected.
TEST(EstNewton, SingleComponentDirectionBecomesOne)
{
    const int n = 100, K = 2, m = 4;
    int accepted = 0, rejected = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        for (double start : {0.7, 1.5, 3.0, -0.7, -2.0}) {
            SplitMix64 g{seed};
            IndexProblem pr{n,
                            1,
                            0,
                            1,
                            std::vector<double>(n),
                            {},
                            std::vector<double>(n),
                            std::vector<double>(n, 1.0),
                            {}};
            for (int i = 0; i < n; ++i) {
                const double z = 2.0 * g.Uniform() - 1.0;
                pr.Z[i] = z * 1e13;
                pr.y[i] = z * z * z - z + 0.1 * g.Normal();
            }
            const Fit f = FitOnce(pr, {start}, K, m, 1e-6, 1);
            if (start > 0 && f.theta[0] == 1.0) {
                ++accepted;
            } else {
                EXPECT_EQ(f.theta[0], start);
                ++rejected;
            }
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

struct ShapeCase {
    const char* name;
    int n, p, d, q, K, Kroom, m, maxiter;
};

// Shapes at the edges: only the first (d + K + m)q entries of c are written, and
// the value is the residual sum of the returned c and ghat.
class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, WritesOnlyTheFitAndStaysInBounds)
{
    const ShapeCase& cs = GetParam();
    std::vector<double> theta(static_cast<size_t>(cs.p) * cs.q),
        beta(static_cast<size_t>(cs.d) * cs.q, 0.5);
    for (size_t a = 0; a < theta.size(); ++a) theta[a] = a % cs.p == 0 ? 1.0 : 0.3;
    const IndexProblem pr =
        SimulateIndexModel(cs.n, cs.p, cs.d, cs.q, 3, Normalised(theta, cs.p, cs.q), beta, 0.1);
    std::vector<double> theta0 = theta;
    for (size_t a = 0; a < theta0.size(); ++a) theta0[a] += a % 2 == 0 ? 0.1 : -0.1;
    const Fit f = FitOnce(pr, theta0, cs.K, cs.m, 1e-9, cs.maxiter, cs.Kroom);
    const size_t used = static_cast<size_t>(cs.d + cs.K + cs.m) * cs.q;
    for (size_t a = used; a < f.c.size(); ++a) EXPECT_EQ(f.c[a], kSentinel) << "c[" << a << "]";
    if (cs.n > 0 && cs.p > 0 && cs.q > 0) {
        for (double v : f.c) EXPECT_TRUE(std::isfinite(v));
        for (size_t k = 0; k < static_cast<size_t>(cs.q); ++k) EXPECT_GE(f.theta[k * cs.p], 0.0);
        EXPECT_NEAR(f.value, ModelRss(pr, f.c, f.ghat), 1e-10 * f.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, Shapes,
                         ::testing::Values(ShapeCase{"NoInteriorKnots", 150, 2, 1, 2, 0, 3, 4, 5},
                                           ShapeCase{"NoLinearPart", 150, 3, 0, 2, 3, 5, 4, 5},
                                           ShapeCase{"OrderTwo", 150, 2, 1, 1, 2, 4, 2, 3},
                                           ShapeCase{"OneIteration", 150, 3, 2, 2, 3, 3, 4, 1},
                                           ShapeCase{"NoObservations", 0, 2, 1, 2, 2, 4, 4, 3},
                                           ShapeCase{"NoIndexCovariates", 40, 0, 1, 2, 2, 3, 4, 3},
                                           ShapeCase{"NoIndexNoLinear", 40, 0, 0, 1, 1, 2, 3, 3},
                                           ShapeCase{"NoLinks", 40, 2, 1, 0, 2, 2, 4, 3}),
                         CaseName());

TEST(EstNewton, NoLinksGivesResponseSumOfSquares)
{
    const IndexProblem pr = SimulateIndexModel(30, 2, 1, 0, 9, {}, {}, 1.0);
    const Fit f = FitOnce(pr, {}, 2, 4, 1e-6, 3);
    double s = 0.0;
    for (double v : pr.y) s += v * v;
    EXPECT_EQ(f.value, s);
}

TEST(EstNewton, NoObservationsGivesZero)
{
    const IndexProblem pr = SimulateIndexModel(0, 2, 1, 2, 9, {1, 0, 1, 0}, {1, 1}, 1.0);
    EXPECT_EQ(FitOnce(pr, {1, 0, 1, 0}, 2, 4, 1e-6, 3).value, 0.0);
}

// Outside the contract nothing is formed: order below 2 writes nothing, an
// iteration limit below 1 only copies theta0.
TEST(EstNewton, OutsideContractReturnsNaN)
{
    const IndexProblem pr = SimulateIndexModel(50, 2, 1, 1, 4, {1, 0}, {1}, 0.1);
    const std::vector<double> theta0 = {0.8, 0.6};
    const Fit low = FitOnce(pr, theta0, 2, 1, 1e-6, 5);
    EXPECT_TRUE(std::isnan(low.value));
    EXPECT_EQ(low.theta, std::vector<double>(2, kSentinel));
    EXPECT_EQ(low.c, std::vector<double>(low.c.size(), kSentinel));
    EXPECT_EQ(low.ghat, std::vector<double>(low.ghat.size(), kSentinel));
    for (int maxiter : {0, -3}) {
        const Fit none = FitOnce(pr, theta0, 2, 4, 1e-6, maxiter);
        EXPECT_TRUE(std::isnan(none.value));
        EXPECT_EQ(none.theta, theta0);
        EXPECT_EQ(none.c, std::vector<double>(none.c.size(), kSentinel));
        EXPECT_EQ(none.ghat, std::vector<double>(none.ghat.size(), kSentinel));
    }
}

// A fit that stalls (sixteen rejections) reports the fit it holds: the
// directions kept, the links of the basis at those directions with the
// coefficients fitted there, and the residual sum of that fit - never the
// links or the sum of the last rejected trial. With p = 1 every trial is +1, so
// a negative start mirrors an odd link against its coefficients and stalls at
// once; tolerance 0 runs until a step no longer lowers the sum, a stall after
// many accepted iterations. Each case is checked against the spline values,
// the residual sum and the least-squares fit at the start recomputed here.
struct StallCase {
    const char* name;
    int p, q;
    std::vector<double> theta, start;
    double tol;
    int maxiter;
    bool atFirstIteration;
};

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, ReportsTheHeldFit)
{
    const StallCase& cs = GetParam();
    const int d = 1, K = 3, m = 4, L = K + m;
    const IndexProblem pr =
        SimulateIndexModel(150, cs.p, d, cs.q, 23, cs.theta, std::vector<double>(cs.q, 0.5), 0.05);
    std::vector<double> tau(K);
    KnotLevels(tau.data(), K);
    Fit f;
    f.theta.assign(static_cast<size_t>(cs.p) * cs.q, kSentinel);
    f.c.assign(static_cast<size_t>(cs.q) * (d + L), kSentinel);
    f.ghat.assign(static_cast<size_t>(pr.n) * cs.q, kSentinel);
    NewtonOutcome outcome;
    f.value = FitSpline(SplineFit{f.theta.data(), f.c.data(), f.ghat.data(), &outcome},
                        ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                  pr.n, cs.p, d, cs.q, m},
                        cs.start.data(), tau.data(), FitSettings{K, cs.tol, cs.maxiter}, nullptr);
    ASSERT_EQ(outcome.ending, kNewtonRejected);
    if (cs.atFirstIteration) {
        EXPECT_EQ(outcome.iterations, 1);
        EXPECT_EQ(f.theta, cs.start);
    } else {
        EXPECT_GT(outcome.iterations, 2);
    }
    // The links: the basis at the returned directions times gamma.
    std::vector<double> g(f.ghat.size());
    for (int k = 0; k < cs.q; ++k) {
        std::vector<double> u, t;
        LinkGeometry(pr, f.theta, k, K, m, &u, &t);
        const std::vector<double> gk = SplineAt(u, t, K, m, f.c.data() + cs.q * d + k * L);
        for (int i = 0; i < pr.n; ++i) g[i + k * pr.n] = gk[i];
    }
    EXPECT_EQ(f.ghat, g);
    EXPECT_NEAR(f.value, ModelRss(pr, f.c, g), 1e-12 * f.value);
    double yy = 0.0;
    for (double v : pr.y) yy += v * v;
    EXPECT_LE(f.value, yy);
    // Not above the least-squares fit at the start.
    std::vector<double> D(static_cast<size_t>(pr.n) * cs.q * (d + L)), c0(cs.q * (d + L));
    for (size_t a = 0; a < pr.XW.size(); ++a) D[a] = pr.XW[a];
    for (int k = 0; k < cs.q; ++k) {
        std::vector<double> u, t, B(static_cast<size_t>(pr.n) * L);
        LinkGeometry(pr, cs.start, k, K, m, &u, &t);
        BsplineMatrix(m, t.data(), K + 2 * m, u.data(), pr.n, B.data());
        for (int l = 0; l < L; ++l)
            for (int i = 0; i < pr.n; ++i)
                D[i + (cs.q * d + k * L + l) * pr.n] = B[i + l * pr.n] * pr.W[i + k * pr.n];
    }
    OLS(c0.data(), D.data(), pr.y.data(), pr.n, cs.q * (d + L));
    double startRss = 0.0;
    for (int i = 0; i < pr.n; ++i) {
        double fit = 0.0;
        for (size_t a = 0; a < c0.size(); ++a) fit += D[i + a * pr.n] * c0[a];
        startRss += (pr.y[i] - fit) * (pr.y[i] - fit);
    }
    EXPECT_LE(f.value, startRss * (1 + 1e-12));
    if (cs.atFirstIteration) {
        EXPECT_NEAR(f.value, startRss, 1e-10 * startRss);
    }
    // The same bits on several row threads.
    SplineFitWork work;
    work.rowThreads = 3;
    work.minBlockRows = 16;
    Fit t = f;
    NewtonOutcome again;
    t.value = FitSpline(SplineFit{t.theta.data(), t.c.data(), t.ghat.data(), &again},
                        ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                  pr.n, cs.p, d, cs.q, m},
                        cs.start.data(), tau.data(), FitSettings{K, cs.tol, cs.maxiter}, &work);
    ExpectSameFit(t, f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stall,
    ::testing::Values(StallCase{"MirroredOddLink", 1, 1, {1}, {-0.7}, 1e-6, 20, true},
                      StallCase{"MirroredTwoLinks", 1, 2, {1, 1}, {-0.5, -2}, 1e-6, 20, true},
                      StallCase{"ToleranceZero", 3, 2, kTheta, NearStart(), 0.0, 1000, false}),
    CaseName());

// Recovery of a known truth (q = 2, p = 3, d = 2, sin and quadratic links):
// close at n = 400, and closer at n = 1600.
TEST(EstNewton, RecoversTruthAndImprovesWithSampleSize)
{
    const int K = 4, m = 4;
    double errTheta[2] = {0, 0}, errBeta[2] = {0, 0};
    const int sizes[2] = {400, 1600};
    for (int s = 0; s < 2; ++s) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            const IndexProblem pr =
                SimulateIndexModel(sizes[s], 3, 2, 2, seed, kTheta, kBeta, 0.05);
            const Fit f = FitOnce(pr, NearStart(), K, m, 1e-8, 50);
            double et = 0.0, eb = 0.0;
            for (int a = 0; a < 6; ++a) et = std::fmax(et, std::fabs(f.theta[a] - kTheta[a]));
            for (int a = 0; a < 4; ++a) eb = std::fmax(eb, std::fabs(f.c[a] - kBeta[a]));
            EXPECT_LT(et, 0.03) << "n = " << sizes[s] << ", seed " << seed;
            EXPECT_LT(eb, 0.08) << "n = " << sizes[s] << ", seed " << seed;
            EXPECT_NEAR(f.value / sizes[s], 0.05 * 0.05, 0.001);
            errTheta[s] += et;
            errBeta[s] += eb;
        }
    }
    EXPECT_LT(errTheta[1], 0.75 * errTheta[0]);
    EXPECT_LT(errBeta[1], 0.75 * errBeta[0]);
}

// Rebuilds XW of a problem after its X (n x d) changed.
IndexProblem WithLinearColumns(IndexProblem pr, int d, const std::vector<double>& X)
{
    pr.d = d;
    pr.X = X;
    pr.XW.assign(static_cast<size_t>(pr.n) * d * pr.q, 0.0);
    for (int k = 0; k < pr.q; ++k)
        for (int j = 0; j < d; ++j)
            for (int i = 0; i < pr.n; ++i)
                pr.XW[i + (k * d + j) * pr.n] = X[i + j * pr.n] * pr.W[i + k * pr.n];
    return pr;
}

// Linear columns that other columns already span: a constant while W_0 = 1 (the
// spline block of link 0 sums to 1), and a repeated X column. The fit is the
// least-squares fit of the model without them, not one inflated by them.
TEST(EstNewton, DependentLinearColumnGivesTheFitWithoutIt)
{
    const std::vector<double> theta = {0.8, 0.6, 0.6, -0.8};
    const IndexProblem base = SimulateIndexModel(300, 2, 1, 2, 17, theta, {1.0, -0.5}, 0.1);
    const std::vector<double> start = Normalised({0.7, 0.5, 0.5, -0.7}, 2, 2);
    const IndexProblem noX = WithLinearColumns(base, 0, {});
    std::vector<double> withOnes(base.n, 1.0);
    std::vector<double> repeated = base.X;
    repeated.insert(repeated.end(), base.X.begin(), base.X.end());
    struct Row {
        const char* name;
        IndexProblem without, with;
    };
    const Row rows[] = {{"ConstantColumn", noX, WithLinearColumns(base, 1, withOnes)},
                        {"RepeatedColumn", base, WithLinearColumns(base, 2, repeated)}};
    for (const Row& r : rows) {
        const Fit without = FitOnce(r.without, start, 4, 4, 1e-9, 30);
        const Fit with = FitOnce(r.with, start, 4, 4, 1e-9, 30);
        EXPECT_NEAR(with.value, without.value, 1e-8 * without.value) << r.name;
        for (int a = 0; a < 4; ++a) EXPECT_NEAR(with.theta[a], without.theta[a], 1e-6) << r.name;
        EXPECT_NEAR(with.value, ModelRss(r.with, with.c, with.ghat), 1e-9 * with.value) << r.name;
    }
}

// The response in other units (a power of two, so every step scales exactly):
// the directions keep their bits, the coefficients and the value scale exactly.
// With an absolute pivot test the small units turned the Gauss-Newton step into
// a gradient step.
TEST(EstNewton, ResponseUnitsDoNotMoveTheDirections)
{
    const IndexProblem pr = SimulateIndexModel(300, 3, 2, 2, 19, kTheta, kBeta, 0.05);
    const Fit ref = FitOnce(pr, NearStart(), 4, 4, 1e-9, 30);
    for (int e : {-40, -20, 30}) {
        IndexProblem scaled = pr;
        for (double& v : scaled.y) v = std::ldexp(v, e);
        const Fit f = FitOnce(scaled, NearStart(), 4, 4, 1e-9, 30);
        EXPECT_EQ(f.theta, ref.theta) << e;
        for (size_t a = 0; a < ref.c.size(); ++a)
            EXPECT_TRUE(SameBits(f.c[a], std::ldexp(ref.c[a], e))) << e << " c " << a;
        EXPECT_TRUE(SameBits(f.value, std::ldexp(ref.value, 2 * e))) << e;
    }
}

} // namespace
