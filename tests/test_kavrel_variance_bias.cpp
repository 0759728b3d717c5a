// varianceBias and EstBias: the cross-product matrix against an independent
// construction (normal-equation projection, finite-difference derivatives),
// the bias against the bias step inside the bandwidth criterion, the variance
// against variance3, and the sigma2 denominator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"
#include "kavrel/projection.h"
#include "tests/test_kavrel_data.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

namespace {

// A model state: blocks, directions, coefficients, link values and residuals.
// c and r need not come from a fit: varianceBias treats them as given.
struct State {
    int n, p, d, q, m, K, G;
    std::vector<double> y, X, Z, W, XW, theta, U, c, ghat, r, tau, grid, h;
};

// `edit`, when given, changes the data blocks before anything is formed from them.
State MakeState(int n, int p, int d, int q, int m, int K, bool unitW, double seed,
                const std::function<void(State&)>& edit = nullptr)
{
    State s{n, p, d, q, m, K, 12, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const std::size_t N = n;
    const std::vector<double> data = KavrelData(n, p, d, q, 0.1, seed);
    s.y.assign(data.begin(), data.begin() + n);
    s.X.assign(data.begin() + N, data.begin() + N * (1 + d));
    s.Z.assign(data.begin() + N * (1 + d), data.begin() + N * (1 + d + p));
    s.W.assign(data.begin() + N * (1 + d + p), data.begin() + N * (1 + d + p + q));
    if (unitW) s.W.assign(N * q, 1.0);
    if (edit) edit(s);
    s.XW.assign(N * d * q, 0.0);
    s.theta = KavrelTrueTheta(p, q);
    s.U.assign(N * q, 0.0);
    IndexMatrix(s.U.data(), s.Z.data(), s.theta.data(), n, p, q);
    const int L = K + m;
    KavrelLcg g{seed + 1.0};
    s.c.resize(static_cast<std::size_t>(d + L) * q);
    for (double& v : s.c) v = 2.0 * g.next() - 1.0;
    s.tau.resize(K);
    KnotLevels(s.tau.data(), K);
    s.ghat.resize(N * q);
    std::vector<double> t(K + 2 * m), B(N * L);
    for (int k = 0; k < q; ++k) {
        KnotVector(t.data(), s.U.data() + k * N, n, s.tau.data(), K, m);
        BsplineMatrix(m, t.data(), K + 2 * m, s.U.data() + k * N, n, B.data());
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            for (int l = 0; l < L; ++l) v += B[i + l * N] * s.c[d * q + k * L + l];
            s.ghat[i + k * N] = v;
        }
    }
    s.r.resize(N);
    Residuals(s.r.data(),
              ModelView{s.y.data(), nullptr, s.X.data(), s.W.data(), nullptr, n, 0, d, q, 0},
              s.c.data(), s.ghat.data());
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < s.G; ++i) s.grid.push_back(-0.8 + 1.6 * i / (s.G - 1));
    for (int k = 0; k < q; ++k) s.h.push_back(0.35 + 0.05 * k);
    return s;
}

struct Result {
    std::vector<double> cp, bias, var;
    double sigma2;
};

Result RunVB(const State& s, const std::vector<double>& R, int S_b, int T)
{
    const std::size_t Q = static_cast<std::size_t>(s.q) * (s.p + s.d);
    Result o{std::vector<double>(Q * Q), std::vector<double>(s.G * s.q),
             std::vector<double>(s.G * s.q), 0.0};
    o.sigma2 = varianceBias(o.cp.data(), o.bias.data(), o.var.data(), s.y.data(), s.Z.data(),
                            s.X.data(), s.W.data(), s.XW.data(), s.r.data(), s.U.data(), s.c.data(),
                            s.ghat.data(), s.n, s.p, s.d, s.q, s.m, s.grid.data(), s.G, R.data(),
                            S_b, T, s.h.data(), s.tau.data(), s.K);
    return o;
}

std::vector<double> Window(int S, int q)
{
    std::vector<double> R;
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < S; ++i) R.push_back(0.25 + 0.06 * i + 0.02 * k);
    return R;
}

// Solves the symmetric positive definite system A x = b (dim x dim) by Cholesky.
std::vector<long double> SolveSpd(std::vector<long double> A, std::vector<long double> b, int dim)
{
    for (int j = 0; j < dim; ++j) {
        long double s = A[j + j * dim];
        for (int k = 0; k < j; ++k) s -= A[j + k * dim] * A[j + k * dim];
        A[j + j * dim] = std::sqrt(s);
        for (int i = j + 1; i < dim; ++i) {
            long double t = A[i + j * dim];
            for (int k = 0; k < j; ++k) t -= A[i + k * dim] * A[j + k * dim];
            A[i + j * dim] = t / A[j + j * dim];
        }
    }
    for (int i = 0; i < dim; ++i) {
        for (int k = 0; k < i; ++k) b[i] -= A[i + k * dim] * b[k];
        b[i] /= A[i + i * dim];
    }
    for (int i = dim - 1; i >= 0; --i) {
        for (int k = i + 1; k < dim; ++k) b[i] -= A[k + i * dim] * b[k];
        b[i] /= A[i + i * dim];
    }
    return b;
}

// D_s' D_s built independently: the weighted bases A, each covariate minus its
// least-squares fit on A (normal equations in long double), and the link
// derivatives by second-order forward differences of the spline,
// (-3 g(u) + 4 g(u + e) - g(u + 2e)) / 2e, which stay inside the knot range.
// Columns of A listed in `dropped` (in the span of the others) are left out.
std::vector<long double> ReferenceCrossProduct(const State& s, const std::vector<int>& dropped = {})
{
    const int n = s.n, p = s.p, d = s.d, q = s.q, m = s.m, K = s.K, L = K + m;
    const int qL = q * L - static_cast<int>(dropped.size());
    const std::size_t N = n;
    std::vector<double> A(N * q * L), B(N * L), t((K + 2 * m) * q), ush(N), B1(N * L), B2(N * L);
    std::vector<std::vector<double>> gd(q, std::vector<double>(N));
    const double e = 1e-5;
    for (int k = 0; k < q; ++k) {
        double* tk = t.data() + k * (K + 2 * m);
        const double* u = s.U.data() + k * N;
        KnotVector(tk, u, n, s.tau.data(), K, m);
        BsplineMatrix(m, tk, K + 2 * m, u, n, B.data());
        for (int i = 0; i < n; ++i) ush[i] = u[i] + e;
        BsplineMatrix(m, tk, K + 2 * m, ush.data(), n, B1.data());
        for (int i = 0; i < n; ++i) ush[i] = u[i] + 2 * e;
        BsplineMatrix(m, tk, K + 2 * m, ush.data(), n, B2.data());
        for (int i = 0; i < n; ++i) {
            long double g0 = 0, g1 = 0, g2 = 0;
            for (int l = 0; l < L; ++l) {
                const double gamma = s.c[d * q + k * L + l];
                A[i + (k * L + l) * N] = B[i + l * N] * s.W[i + k * N];
                g0 += static_cast<long double>(B[i + l * N]) * gamma;
                g1 += static_cast<long double>(B1[i + l * N]) * gamma;
                g2 += static_cast<long double>(B2[i + l * N]) * gamma;
            }
            gd[k][i] = static_cast<double>((-3 * g0 + 4 * g1 - g2) / (2 * e)) * s.W[i + k * N];
        }
    }
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) // dropped in increasing order
        A.erase(A.begin() + static_cast<std::ptrdiff_t>(*it * N),
                A.begin() + static_cast<std::ptrdiff_t>((*it + 1) * N));
    std::vector<long double> AtA(static_cast<std::size_t>(qL) * qL);
    for (int a = 0; a < qL; ++a)
        for (int b = 0; b < qL; ++b) {
            long double v = 0;
            for (int i = 0; i < n; ++i) v += static_cast<long double>(A[i + a * N]) * A[i + b * N];
            AtA[a + b * qL] = v;
        }
    auto residual = [&](const double* x) {
        std::vector<long double> rhs(qL);
        for (int a = 0; a < qL; ++a)
            for (int i = 0; i < n; ++i) rhs[a] += static_cast<long double>(A[i + a * N]) * x[i];
        const std::vector<long double> coef = SolveSpd(AtA, rhs, qL);
        std::vector<long double> res(N);
        for (int i = 0; i < n; ++i) {
            long double fit = 0;
            for (int a = 0; a < qL; ++a) fit += coef[a] * A[i + a * N];
            res[i] = x[i] - fit;
        }
        return res;
    };
    const int Q = q * (p + d);
    std::vector<std::vector<long double>> Ds(Q);
    for (int j = 0; j < d; ++j) {
        const std::vector<long double> P = residual(s.X.data() + j * N);
        for (int k = 0; k < q; ++k) {
            Ds[k * d + j].resize(N);
            for (int i = 0; i < n; ++i) Ds[k * d + j][i] = P[i] * s.W[i + k * N];
        }
    }
    for (int l = 0; l < p; ++l) {
        const std::vector<long double> P = residual(s.Z.data() + l * N);
        for (int k = 0; k < q; ++k) {
            Ds[d * q + k * p + l].resize(N);
            for (int i = 0; i < n; ++i) Ds[d * q + k * p + l][i] = P[i] * gd[k][i];
        }
    }
    std::vector<long double> cp(static_cast<std::size_t>(Q) * Q);
    for (int a = 0; a < Q; ++a)
        for (int b = 0; b < Q; ++b) {
            long double v = 0;
            for (int i = 0; i < n; ++i) v += Ds[a][i] * Ds[b][i];
            cp[a * Q + b] = v;
        }
    return cp;
}

struct Shape {
    const char* name;
    int n, p, d, q, m, K;
    bool unitW;
};

class CrossProduct : public ::testing::TestWithParam<Shape> {};

// Symmetric bit for bit, positive semidefinite, and equal to the independent
// construction to rounding; q = 1 with W = 1 is the plain projection of X.
TEST_P(CrossProduct, MatchesIndependentConstruction)
{
    const Shape& sh = GetParam();
    const State s = MakeState(sh.n, sh.p, sh.d, sh.q, sh.m, sh.K, sh.unitW, 31.0 + sh.n);
    const Result o = RunVB(s, Window(5, s.q), 5, 2);
    const int Q = s.q * (s.p + s.d);
    ASSERT_EQ(o.cp.size(), static_cast<std::size_t>(Q) * Q);
    const std::vector<long double> ref = ReferenceCrossProduct(s);
    long double scale = 0;
    for (long double v : ref) scale = std::fmax(scale, std::fabs(v));
    for (int a = 0; a < Q; ++a)
        for (int b = 0; b < Q; ++b) {
            EXPECT_EQ(o.cp[a * Q + b], o.cp[b * Q + a]) << a << "," << b;
            EXPECT_NEAR(o.cp[a * Q + b], static_cast<double>(ref[a * Q + b]),
                        static_cast<double>(1e-8 * scale))
                << a << "," << b;
        }
    // x' cp x >= 0 for a few fixed directions.
    KavrelLcg g{5.0};
    for (int trial = 0; trial < 5; ++trial) {
        std::vector<double> x(Q);
        for (double& v : x) v = 2.0 * g.next() - 1.0;
        double form = 0.0;
        for (int a = 0; a < Q; ++a)
            for (int b = 0; b < Q; ++b) form += x[a] * o.cp[a * Q + b] * x[b];
        EXPECT_GE(form, -1e-10 * static_cast<double>(scale));
    }
}

const Shape kShapes[] = {
    {"q2_p2_d1", 150, 2, 1, 2, 4, 3, false},
    {"q1_unitW", 120, 2, 2, 1, 4, 2, true},
    {"d0", 120, 2, 0, 2, 3, 1, false},
    {"p1_K0", 100, 1, 1, 1, 3, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Kavrel, CrossProduct, ::testing::ValuesIn(kShapes), CaseName());

// Exactly collinear designs. Two links with W = 1 share the constant, so one
// spline column is in the span of the others: the projection is the one off
// the space without it. A linear covariate in the spline space (a constant X
// column, an X column equal to W_2 while W_1 = 1) has a score that is rounding
// noise: its coefficient is not identified, and its row and column of the
// cross-product matrix are NaN, as is its profile score column (whose linear
// columns are X_j .* W_k projected, so X = W_2 leaves link 2's column). Plain
// Gram-Schmidt gave numbers for all of them. Index scores keep their numbers
// (a constant Z column, or p = 1, leaves them rounding noise).
TEST(CrossProduct, CollinearDesigns)
{
    struct Case {
        const char* name;
        int n, p, d, q;
        bool unitW;
        std::function<void(State&)> edit;
        std::vector<int> droppedSpline; // columns of A in the span of the earlier ones
        std::vector<int> nanScores;     // rows and columns of cp that are NaN
        std::vector<int> nanProfile;    // profile score columns that are NaN
    };
    const std::size_t n = 150;
    const Case cases[] = {
        {"two links with W = 1", 150, 2, 1, 2, true, nullptr, {13}, {}, {}},
        {"constant X column, W = 1",
         150,
         2,
         2,
         1,
         true,
         [](State& s) { std::fill(s.X.begin(), s.X.begin() + n, 1.0); },
         {},
         {0},
         {0}},
        {"X_1 = W_2 while W_1 = 1",
         150,
         2,
         1,
         2,
         false,
         [](State& s) { std::copy(s.W.begin() + n, s.W.begin() + 2 * n, s.X.begin()); },
         {},
         {0, 1},
         {0}},
        {"constant Z column",
         150,
         2,
         1,
         2,
         false,
         [](State& s) { std::fill(s.Z.begin() + n, s.Z.begin() + 2 * n, 0.25); },
         {},
         {},
         {}},
    };
    for (const Case& cs : cases) {
        const State s = MakeState(cs.n, cs.p, cs.d, cs.q, 4, 3, cs.unitW, 41.0, cs.edit);
        const Result o = RunVB(s, Window(5, s.q), 5, 2);
        const int Q = s.q * (s.p + s.d);
        const std::vector<long double> ref = ReferenceCrossProduct(s, cs.droppedSpline);
        auto listed = [](const std::vector<int>& v, int a) {
            return std::find(v.begin(), v.end(), a) != v.end();
        };
        long double scale = 0;
        for (int a = 0; a < Q; ++a)
            if (!listed(cs.nanScores, a)) scale = std::fmax(scale, std::fabs(ref[a * Q + a]));
        for (int a = 0; a < Q; ++a)
            for (int b = 0; b < Q; ++b) {
                const double v = o.cp[a * Q + b];
                if (listed(cs.nanScores, a) || listed(cs.nanScores, b))
                    EXPECT_TRUE(std::isnan(v)) << cs.name << " " << a << "," << b << ": " << v;
                else
                    EXPECT_NEAR(v, static_cast<double>(ref[a * Q + b]),
                                static_cast<double>(1e-8 * scale))
                        << cs.name << " " << a << "," << b;
            }
        std::vector<double> S(static_cast<std::size_t>(s.n) * Q);
        ProfileScores(S.data(),
                      ModelView{nullptr, s.Z.data(), s.X.data(), s.W.data(), nullptr, s.n, s.p, s.d,
                                s.q, s.m},
                      LinkFit{s.U.data(), s.c.data(), nullptr, nullptr},
                      FitKnots{s.K, s.tau.data()});
        for (int a = 0; a < Q; ++a) {
            int nans = 0;
            for (int i = 0; i < s.n; ++i) nans += std::isnan(S[i + a * n]) ? 1 : 0;
            EXPECT_EQ(nans, listed(cs.nanProfile, a) ? s.n : 0) << cs.name << " column " << a;
        }
    }
}

// The bias step of the bandwidth criterion on its own: with the same window,
// T and centre bandwidths, MSE's criterion is the sum over the points of
// (bias^2 + |variance3|), accumulated in point order.
TEST(KavrelEstBias, IsTheBiasStepOfTheCriterion)
{
    const State s = MakeState(140, 2, 1, 2, 4, 3, false, 99.0);
    for (int T : {1, 2, 3}) {
        const int S = 5;
        const std::vector<double> hwin = Window(S, s.q);
        std::vector<double> crit(s.q), est(s.G * s.q), var(s.G * s.q), b(s.G * s.q);
        MSE(crit.data(), est.data(), var.data(), hwin.data(), S, T, s.h.data(), s.y.data(),
            s.Z.data(), s.X.data(), s.W.data(), s.r.data(), s.n, s.p, s.d, s.q, s.U.data(),
            s.c.data(), s.ghat.data(), s.m, s.grid.data(), s.G, s.tau.data(), s.K);
        EstBias(b.data(), hwin.data(), S, T, s.h.data(), s.y.data(), s.Z.data(), s.X.data(),
                s.W.data(), s.r.data(), s.n, s.p, s.d, s.q, s.U.data(), s.c.data(), s.ghat.data(),
                s.m, s.grid.data(), s.G, s.tau.data(), s.K);
        std::vector<double> v(s.G * s.q);
        variance3(v.data(), s.y.data(), s.Z.data(), s.X.data(), s.W.data(), s.r.data(), s.U.data(),
                  s.c.data(), s.n, s.p, s.d, s.q, s.h.data(), s.ghat.data(), s.grid.data(), s.G);
        bool nonzero = false;
        for (int k = 0; k < s.q; ++k) {
            double sum = 0.0;
            for (int j = 0; j < s.G; ++j) {
                const double bj = b[j + k * s.G];
                nonzero = nonzero || bj != 0.0;
                sum = (bj * bj + std::fabs(v[j + k * s.G])) + sum;
            }
            EXPECT_TRUE(SameBits(&sum, &crit[k], 1)) << "T " << T << " link " << k;
        }
        EXPECT_TRUE(nonzero) << "T " << T;
    }
}

// Each link's bias comes from its own window column: changing link 1's window
// changes link 1's bias only.
TEST(KavrelEstBias, EachLinkUsesItsOwnWindowColumn)
{
    const State s = MakeState(140, 2, 1, 2, 4, 3, false, 98.0);
    std::vector<double> hwin = Window(5, s.q);
    std::vector<double> b0(s.G * s.q), b1(s.G * s.q);
    auto run = [&](std::vector<double>& out) {
        EstBias(out.data(), hwin.data(), 5, 2, s.h.data(), s.y.data(), s.Z.data(), s.X.data(),
                s.W.data(), s.r.data(), s.n, s.p, s.d, s.q, s.U.data(), s.c.data(), s.ghat.data(),
                s.m, s.grid.data(), s.G, s.tau.data(), s.K);
    };
    run(b0);
    for (int i = 0; i < 5; ++i) hwin[i + 5] *= 1.3;
    run(b1);
    EXPECT_TRUE(SameBits(b0.data(), b1.data(), s.G)) << "link 0 changed";
    EXPECT_FALSE(SameBits(b0.data() + s.G, b1.data() + s.G, s.G)) << "link 1 unchanged";
}

// T = 0: every bias is 0. The variance output is variance3 (residual form) at h.
TEST(KavrelVarianceBias, ZeroTermsAndVarianceAtTheFinalBandwidths)
{
    const State s = MakeState(130, 2, 1, 2, 4, 2, false, 17.0);
    const Result o = RunVB(s, Window(3, s.q), 3, 0);
    for (double b : o.bias) EXPECT_EQ(b, 0.0);
    std::vector<double> v(s.G * s.q);
    variance3(v.data(), s.y.data(), s.Z.data(), s.X.data(), s.W.data(), s.r.data(), s.U.data(),
              s.c.data(), s.n, s.p, s.d, s.q, s.h.data(), s.ghat.data(), s.grid.data(), s.G);
    EXPECT_TRUE(SameBits(v.data(), o.var.data(), v.size()));
}

// sigma2 = RSS / (n - q*(K + p + d + L)) with the integer denominator used
// whatever its sign: positive, zero (infinite) and negative.
TEST(KavrelVarianceBias, Sigma2Denominator)
{
    struct Row {
        int n, p, d, q, m, K;
        int denominator;
    };
    const Row rows[] = {
        {120, 2, 1, 2, 4, 3, 120 - 2 * (3 + 2 + 1 + 7)},
        {26, 2, 1, 2, 4, 3, 0},
        {22, 2, 1, 2, 4, 3, -4},
        {40, 1, 0, 1, 2, 0, 37},
    };
    for (const Row& t : rows) {
        const State s = MakeState(t.n, t.p, t.d, t.q, t.m, t.K, false, 3.0 + t.n);
        double rss = 0.0;
        for (double v : s.r) rss += v * v;
        const double expect = rss / static_cast<double>(t.denominator);
        const Result o = RunVB(s, Window(3, s.q), 3, 1);
        EXPECT_TRUE(SameBits(&expect, &o.sigma2, 1)) << t.n << ": " << o.sigma2;
    }
}

} // namespace

namespace {

// |x - projection of x on span(A)|^2 by Gram-Schmidt with two passes in long
// double: accurate for the badly conditioned bases below.
long double AccurateProjectedSquares(const std::vector<double>& A, int n, int cols, const double* x)
{
    std::vector<std::vector<long double>> basis;
    auto project = [&](std::vector<long double>& v) {
        for (int pass = 0; pass < 2; ++pass)
            for (const std::vector<long double>& q : basis) {
                long double s = 0;
                for (int i = 0; i < n; ++i) s += q[i] * v[i];
                for (int i = 0; i < n; ++i) v[i] -= s * q[i];
            }
    };
    for (int l = 0; l < cols; ++l) {
        std::vector<long double> v(A.begin() + l * n, A.begin() + (l + 1) * n);
        project(v);
        long double norm = 0;
        for (int i = 0; i < n; ++i) norm += v[i] * v[i];
        norm = std::sqrt(norm);
        for (long double& e : v) e /= norm;
        basis.push_back(v);
    }
    std::vector<long double> v(x, x + n);
    project(v);
    long double s = 0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// A high spline order makes the basis badly conditioned: classical
// Gram-Schmidt then loses orthogonality and its projection is wrong (the
// linear entry of the cross-product matrix off by 1e-3 at order 16, above
// the unprojected sum of squares at order 30). The basis is formed again
// with two passes there, and the entry is the accurate one; at the orders
// where the plain basis is orthonormal the entry keeps its bits. q = 1, W = 1:
// the entry is |P X_1|^2.
TEST(CrossProduct, BadlyConditionedSplineBasis)
{
    struct Row {
        int m;
        bool plainWrong;
    };
    for (const Row& row :
         {Row{4, false}, Row{10, false}, Row{16, true}, Row{20, true}, Row{30, true}}) {
        const int n = 200, K = 3, L = K + row.m;
        const State s = MakeState(n, 2, 1, 1, row.m, K, true, 57.0);
        const Result o = RunVB(s, Window(5, 1), 5, 2);
        std::vector<double> t(K + 2 * row.m), A(static_cast<std::size_t>(n) * L);
        KnotVector(t.data(), s.U.data(), n, s.tau.data(), K, row.m);
        BsplineMatrix(row.m, t.data(), K + 2 * row.m, s.U.data(), n, A.data());
        // The plain path: classical Gram-Schmidt and its projection.
        std::vector<double> Q(A.size()), R(static_cast<std::size_t>(L) * L), P(n), a(L);
        QRDecompN(Q.data(), R.data(), A.data(), n, L);
        ProjectOut(P.data(), a.data(), s.X.data(), Q.data(), n, L);
        double plain = 0.0;
        for (int i = 0; i < n; ++i) plain += (P[i] * 1.0) * (P[i] * 1.0);
        const double accurate = static_cast<double>(AccurateProjectedSquares(A, n, L, s.X.data()));
        if (row.plainWrong) {
            EXPECT_GT(std::fabs(plain - accurate), 1e-4 * accurate) << "order " << row.m;
            EXPECT_NEAR(o.cp[0], accurate, 1e-8 * accurate) << "order " << row.m;
        } else {
            EXPECT_TRUE(SameBits(&o.cp[0], &plain, 1)) << "order " << row.m;
        }
    }
}

// The cross-product matrix as the whole-sample computation forms it on one
// thread: each link's basis over all n rows, every projection a column at a
// time, the derivative matrix of a link over all rows, then every entry of the
// matrix in increasing row order. Reference of the threaded stage.
std::vector<double> PlainCrossProduct(const State& s)
{
    const std::size_t N = s.n, P = s.p, D = s.d, NQ = s.q, NL = s.K + s.m, qL = NQ * NL;
    const std::size_t NS = NQ * (D + P), nt = s.K + 2 * s.m;
    std::vector<double> B(N * NL), A(N * qL), Qa(N * qL), Rf(qL * qL), knots(NQ * nt), a(qL);
    std::vector<double> Pj(N * (D + P)), Ds(N * NS), cp(NS * NS);
    std::vector<char> dependent(qL), unidentified(NS);
    for (std::size_t k = 0; k < NQ; ++k) {
        double* t = knots.data() + k * nt;
        KnotVector(t, s.U.data() + k * N, s.n, s.tau.data(), s.K, s.m);
        BsplineMatrix(s.m, t, static_cast<int>(nt), s.U.data() + k * N, s.n, B.data());
        for (std::size_t l = 0; l < NL; ++l)
            for (std::size_t i = 0; i < N; ++i)
                A[i + (k * NL + l) * N] = B[i + l * N] * s.W[i + k * N];
    }
    SplineSpaceBasis(Qa.data(), Rf.data(), A.data(), N, qL, dependent.data());
    for (std::size_t j = 0; j < D; ++j)
        ProjectOut(Pj.data() + j * N, a.data(), s.X.data() + j * N, Qa.data(), N, qL);
    for (std::size_t k = 0; k < NQ; ++k)
        for (std::size_t j = 0; j < D; ++j) {
            for (std::size_t i = 0; i < N; ++i)
                Ds[i + (k * D + j) * N] = Pj[i + j * N] * s.W[i + k * N];
            unidentified[k * D + j] =
                LeftOnlyRounding(Pj.data() + j * N, s.X.data() + j * N, s.W.data() + k * N, N);
        }
    for (std::size_t l = 0; l < P; ++l)
        ProjectOut(Pj.data() + (D + l) * N, a.data(), s.Z.data() + l * N, Qa.data(), N, qL);
    for (std::size_t k = 0; k < NQ; ++k) {
        BsplineDerivative(s.m, knots.data() + k * nt, static_cast<int>(nt), s.U.data() + k * N, s.n,
                          B.data(), 1);
        for (std::size_t i = 0; i < N; ++i) {
            double v = 0.0;
            for (std::size_t l = 0; l < NL; ++l) v += B[i + l * N] * s.c[D * NQ + k * NL + l];
            const double gd = v * s.W[i + k * N];
            for (std::size_t l = 0; l < P; ++l)
                Ds[i + (D * NQ + k * P + l) * N] = Pj[i + (D + l) * N] * gd;
        }
    }
    for (std::size_t ca = 0; ca < NS; ++ca)
        for (std::size_t cb = 0; cb < NS; ++cb) {
            if (unidentified[ca] || unidentified[cb]) {
                cp[ca * NS + cb] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            double v = 0.0;
            for (std::size_t i = 0; i < N; ++i) v += Ds[i + ca * N] * Ds[i + cb * N];
            cp[ca * NS + cb] = v;
        }
    return cp;
}

// The profile scores as the whole-sample computation forms them on one
// thread: each link's basis and derivative over all n rows, the score columns,
// then every column projected a column at a time.
std::vector<double> PlainProfileScores(const State& s)
{
    const std::size_t N = s.n, P = s.p, D = s.d, NQ = s.q, NL = s.K + s.m, qL = NQ * NL;
    const std::size_t NS = NQ * (D + P), nt = s.K + 2 * s.m;
    std::vector<double> B(N * NL), A(N * qL), Qa(N * qL), Rf(qL * qL), t(nt), a(qL), gd(N), col(N),
        S(N * NS);
    for (std::size_t k = 0; k < NQ; ++k) {
        const double* Wk = s.W.data() + k * N;
        KnotVector(t.data(), s.U.data() + k * N, s.n, s.tau.data(), s.K, s.m);
        BsplineMatrix(s.m, t.data(), static_cast<int>(nt), s.U.data() + k * N, s.n, B.data());
        for (std::size_t l = 0; l < NL; ++l)
            for (std::size_t i = 0; i < N; ++i) A[i + (k * NL + l) * N] = B[i + l * N] * Wk[i];
        BsplineDerivative(s.m, t.data(), static_cast<int>(nt), s.U.data() + k * N, s.n, B.data(),
                          1);
        for (std::size_t i = 0; i < N; ++i) {
            double v = 0.0;
            for (std::size_t l = 0; l < NL; ++l) v += B[i + l * N] * s.c[D * NQ + k * NL + l];
            gd[i] = v * Wk[i];
        }
        for (std::size_t j = 0; j < D; ++j)
            for (std::size_t i = 0; i < N; ++i) S[i + (k * D + j) * N] = s.X[i + j * N] * Wk[i];
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t i = 0; i < N; ++i)
                S[i + (D * NQ + k * P + l) * N] = s.Z[i + l * N] * gd[i];
    }
    std::vector<char> dependent(qL);
    SplineSpaceBasis(Qa.data(), Rf.data(), A.data(), N, qL, dependent.data());
    for (std::size_t c = 0; c < NS; ++c) {
        for (std::size_t i = 0; i < N; ++i) col[i] = S[i + c * N];
        ProjectOut(S.data() + c * N, a.data(), col.data(), Qa.data(), N, qL);
        if (c < NQ * D && LeftOnlyRounding(S.data() + c * N, col.data(), nullptr, N))
            for (std::size_t i = 0; i < N; ++i)
                S[i + c * N] = std::numeric_limits<double>::quiet_NaN();
    }
    return S;
}

// The stage by row blocks and one unit a sum, on 1, 2, 3 and 8 threads, has the
// bits of the whole-sample computation and of itself on one thread (and so do
// the profile scores): one block
// and many, more blocks than threads on one thread (n above 16384), a score in
// the spline space (NaN rows), no linear covariates, and a basis formed again.
TEST(KavrelVarianceBias, ThreadsAndRowBlocksKeepTheWholeSampleBits)
{
    struct Case {
        const char* name;
        int n, p, d, q, m, K;
        bool unitW;
        std::function<void(State&)> edit;
    };
    const Case cases[] = {
        {"one block", 300, 2, 1, 1, 4, 3, false, nullptr},
        {"several blocks", 5000, 3, 2, 2, 4, 5, false, nullptr},
        {"blocks on one thread", 40000, 2, 1, 2, 3, 4, false, nullptr},
        {"constant X column, W = 1", 3000, 2, 2, 1, 4, 3, true,
         [](State& s) { std::fill(s.X.begin(), s.X.begin() + 3000, 1.0); }},
        {"no linear covariates", 2000, 3, 0, 2, 4, 3, false, nullptr},
        {"basis formed again", 2000, 2, 1, 1, 16, 3, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const State s = MakeState(c.n, c.p, c.d, c.q, c.m, c.K, c.unitW, 313.0, c.edit);
        const std::vector<double> R = Window(5, c.q), plain = PlainCrossProduct(s);
        const std::vector<double> profile = PlainProfileScores(s);
        const Result one = RunVB(s, R, 5, 2);
        ASSERT_TRUE(SameBits(one.cp.data(), plain.data(), plain.size()));
        // The table proves the NaN rows only where some are there.
        EXPECT_EQ(
            std::count_if(plain.begin(), plain.end(), [](double v) { return std::isnan(v); }) > 0,
            c.unitW && c.d == 2);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            Result o{std::vector<double>(one.cp.size(), 7.0), std::vector<double>(one.bias.size()),
                     std::vector<double>(one.var.size()), 0.0};
            Parallel par;
            par.threads = threads;
            par.interrupted = [] { return false; }; // workers at every count
            o.sigma2 = VarianceBias(VarianceBiasOutputs{o.cp.data(), o.bias.data(), o.var.data()},
                                    ModelView{s.y.data(), s.Z.data(), s.X.data(), s.W.data(),
                                              s.XW.data(), s.n, s.p, s.d, s.q, s.m},
                                    LinkFit{s.U.data(), s.c.data(), s.ghat.data(), s.r.data()},
                                    FitKnots{s.K, s.tau.data()},
                                    KernelPoints{s.grid.data(), s.G, s.h.data()},
                                    BiasWindow{R.data(), 5, 2}, par, nullptr);
            EXPECT_TRUE(SameBits(o.cp.data(), one.cp.data(), one.cp.size()));
            EXPECT_TRUE(SameBits(o.bias.data(), one.bias.data(), one.bias.size()));
            EXPECT_TRUE(SameBits(o.var.data(), one.var.data(), one.var.size()));
            EXPECT_TRUE(SameBits(o.sigma2, one.sigma2));
            std::vector<double> S(profile.size(), 7.0);
            ProfileScores(S.data(),
                          ModelView{nullptr, s.Z.data(), s.X.data(), s.W.data(), nullptr, s.n, s.p,
                                    s.d, s.q, s.m},
                          LinkFit{s.U.data(), s.c.data(), nullptr, nullptr},
                          FitKnots{s.K, s.tau.data()}, par);
            EXPECT_TRUE(SameBits(S.data(), profile.data(), profile.size()));
        }
    }
}

} // namespace
