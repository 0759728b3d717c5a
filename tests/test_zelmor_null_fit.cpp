// Tests of the null-model fit Est_Kernel_H0: the three null types, the
// degenerate designs (q1 = 0, q1 = q), the raw-index line and the linear terms
// the tested links keep, each against a fit composed from the toolkit and the
// kernel smoother directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/engine.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"
#include "zelmor/zelmor.h"

static void ExpectSameArray(const std::vector<double>& a, const std::vector<double>& b,
                            const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(SameBits(a[i], b[i]))
            << what << " differs at " << i << ": " << a[i] << " vs " << b[i];
}

// A null-fit problem: n observations, d = 2 linear covariates, q = 3 links with
// index values U, the alternative's beta in c, bandwidths h and knot levels tau.
struct NullProblem {
    int n = 50, d = 2, q = 3, m = 4, K = 3;
    std::vector<double> y, X, W, U, c, h, tau;
};

static NullProblem MakeNullProblem()
{
    NullProblem pr;
    const int n = pr.n;
    double state = 12345.0;
    std::vector<double> u(static_cast<size_t>(n) * 8);
    rand(u.data(), static_cast<int>(u.size()), &state);
    pr.X.resize(static_cast<size_t>(n) * pr.d);
    pr.W.resize(static_cast<size_t>(n) * pr.q);
    pr.U.resize(static_cast<size_t>(n) * pr.q);
    pr.y.resize(n);
    for (int i = 0; i < n; ++i) {
        pr.X[i] = 2.0 * u[i] - 1.0;
        pr.X[i + n] = u[i + n];
        pr.W[i] = 1.0;
        pr.W[i + n] = 0.5 + u[i + 2 * n];
        pr.W[i + 2 * n] = 1.5 - u[i + 3 * n];
        for (int k = 0; k < pr.q; ++k) pr.U[i + k * n] = 0.2 + 1.3 * u[i + (4 + k) * n];
        const double u0 = pr.U[i], u1 = pr.U[i + n], u2 = pr.U[i + 2 * n];
        pr.y[i] = (0.5 * pr.X[i] - pr.X[i + n] + std::sin(3.0 * u0)) +
                  pr.W[i + n] * (0.3 * pr.X[i] + u1 * u1) +
                  pr.W[i + 2 * n] * (-0.7 * pr.X[i + n] + 0.4 * u2) + 0.05 * (u[i + 7 * n] - 0.5);
    }
    // beta of every link, then spline coefficients that the null fit never reads.
    pr.c = {0.45, -0.9, 0.35, 0.1, 0.2, -0.6};
    pr.c.resize(pr.c.size() + static_cast<size_t>(pr.q) * (pr.K + pr.m), 99.0);
    pr.h = {0.35, 0.4, 0.45};
    pr.tau.resize(pr.K);
    KnotLevels(pr.tau.data(), pr.K);
    return pr;
}

// The null fit composed step by step from the toolkit and the kernel smoother.
// The regression columns listed in `dropped` are left out of the plain OLS and
// get coefficient 0.
static std::vector<double> NullOracle(const NullProblem& pr, int type, int q1,
                                      const std::vector<int>& dropped = {})
{
    const int n = pr.n, d = pr.d, q = pr.q, q0 = q - q1, L = pr.K + pr.m;
    const size_t N = n;
    std::vector<double> g(N * q, -7.0);
    // e = y - sum over every link of W_k .* (X beta_k).
    std::vector<double> lin(N, 0.0), e(N);
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < d; ++j) s += pr.X[i + j * N] * pr.c[k * d + j];
            lin[i] += pr.W[i + k * N] * s;
        }
    for (int i = 0; i < n; ++i) e[i] = pr.y[i] - lin[i];
    const int P1 = type == 0 ? 0 : (type == 1 ? q1 : 2 * q1);
    const int P = P1 + L * q0;
    std::vector<double> D(N * (P > 0 ? P : 1));
    for (int j = 0; j < q1; ++j) {
        const int k = q0 + j;
        for (int i = 0; i < n; ++i) {
            if (type == 1) D[i + j * N] = pr.W[i + k * N];
            if (type == 2) {
                D[i + 2 * j * N] = pr.W[i + k * N];
                D[i + (2 * j + 1) * N] = pr.U[i + k * N] * pr.W[i + k * N];
            }
        }
    }
    std::vector<double> t(pr.K + 2 * pr.m), basis(N * L);
    for (int k = 0; k < q0; ++k) {
        KnotVector(t.data(), &pr.U[k * N], n, pr.tau.data(), pr.K, pr.m);
        BsplineMatrix(pr.m, t.data(), pr.K + 2 * pr.m, &pr.U[k * N], n, basis.data());
        for (int l = 0; l < L; ++l)
            for (int i = 0; i < n; ++i)
                D[i + (P1 + k * L + l) * N] = basis[i + l * N] * pr.W[i + k * N];
    }
    std::vector<double> c0(P > 0 ? P : 1, 0.0), e0(N);
    std::vector<double> Dkept;
    std::vector<int> kept;
    for (int l = 0; l < P; ++l)
        if (std::find(dropped.begin(), dropped.end(), l) == dropped.end()) {
            kept.push_back(l);
            Dkept.insert(Dkept.end(), D.begin() + l * N, D.begin() + (l + 1) * N);
        }
    const int nk = static_cast<int>(kept.size());
    std::vector<double> ck(nk > 0 ? nk : 1);
    if (nk > 0) OLS(ck.data(), Dkept.data(), e.data(), n, nk);
    for (int a = 0; a < nk; ++a) c0[kept[a]] = ck[a];
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int l = 0; l < P; ++l) s += D[i + l * N] * c0[l];
        e0[i] = e[i] - s;
    }
    std::vector<double> yt(N);
    for (int k = 0; k < q0; ++k) {
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int l = P1 + k * L; l < P1 + (k + 1) * L; ++l) s += D[i + l * N] * c0[l];
            yt[i] = s + e0[i];
        }
        EstKernel_inner2(&g[k * N], &pr.U[k * N], yt.data(), &pr.U[k * N], n, n, pr.h[k],
                         &pr.W[k * N]);
    }
    for (int j = 0; j < q1; ++j) {
        const int k = q0 + j;
        for (int i = 0; i < n; ++i)
            g[i + k * N] = type == 0   ? 0.0
                           : type == 1 ? c0[j]
                                       : c0[2 * j + 1] * pr.U[i + k * N] + c0[2 * j];
    }
    return g;
}

static std::vector<double> RunNullFit(const NullProblem& pr, int type, int q1)
{
    std::vector<double> g(static_cast<size_t>(pr.n) * pr.q, -7.0);
    // Z, theta and ghat are not read: pass arrays whose use would show.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> junk(static_cast<size_t>(pr.n) * pr.q * 4, nan);
    Est_Kernel_H0(g.data(), pr.y.data(), junk.data(), pr.X.data(), pr.W.data(), junk.data(),
                  pr.c.data(), pr.n, 2, pr.d, pr.q, pr.h.data(), junk.data(), pr.U.data(), pr.n,
                  type, q1, pr.K, pr.m, pr.tau.data());
    return g;
}

struct NullCase {
    int type, q1;
};

static void PrintTo(const NullCase& nc, std::ostream* os)
{
    *os << "type " << nc.type << ", q1 " << nc.q1;
}

class NullFitAgainstComposition : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullFitAgainstComposition, BitForBit)
{
    const NullProblem pr = MakeNullProblem();
    const NullCase nc = GetParam();
    ExpectSameArray(RunNullFit(pr, nc.type, nc.q1), NullOracle(pr, nc.type, nc.q1), "gtilde");
}

INSTANTIATE_TEST_SUITE_P(AllTypes, NullFitAgainstComposition,
                         ::testing::Values(NullCase{0, 0}, NullCase{0, 1}, NullCase{1, 1},
                                           NullCase{2, 1}, NullCase{0, 2}, NullCase{1, 2},
                                           NullCase{2, 2}, NullCase{1, 3}, NullCase{2, 3}));

TEST(NullFit, NoTestedLinkMakesTheTypesAgree)
{
    const NullProblem pr = MakeNullProblem();
    const std::vector<double> g0 = RunNullFit(pr, 0, 0);
    ExpectSameArray(RunNullFit(pr, 1, 0), g0, "type 1 vs 0");
    ExpectSameArray(RunNullFit(pr, 2, 0), g0, "type 2 vs 0");
    // Every column is a fresh kernel estimate, none left at the input values.
    for (double v : g0) EXPECT_NE(v, -7.0);
}

TEST(NullFit, AllLinksZeroUnderTypeZero)
{
    const NullProblem pr = MakeNullProblem();
    for (double v : RunNullFit(pr, 0, pr.q)) ASSERT_TRUE(SameBits(v, 0.0));
}

TEST(NullFit, AllLinksConstantUnderTypeOneWithTheirLinearTermsKept)
{
    const NullProblem pr = MakeNullProblem();
    const int n = pr.n, q = pr.q, d = pr.d;
    const std::vector<double> g = RunNullFit(pr, 1, q);
    // The constants regress y - sum_k W_k X beta_k (tested links' beta included) on W.
    std::vector<double> e(n);
    for (int i = 0; i < n; ++i) {
        double lin = 0.0;
        for (int k = 0; k < q; ++k) {
            double s = 0.0;
            for (int j = 0; j < d; ++j) s += pr.X[i + j * n] * pr.c[k * d + j];
            lin += pr.W[i + k * n] * s;
        }
        e[i] = pr.y[i] - lin;
    }
    std::vector<double> a(q);
    OLS(a.data(), pr.W.data(), e.data(), n, q);
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < n; ++i) ASSERT_TRUE(SameBits(g[i + k * n], a[k])) << k << "," << i;
}

TEST(NullFit, LinesInTheRawIndexAreTheLeastSquaresFit)
{
    // With every link tested under type 2, sum_k W_k .* gtilde_k must be the
    // least-squares fit of the partial residual on the columns W_k and U_k .* W_k:
    // its residual is orthogonal to each of them. A line read with a centred or
    // scaled index would break this.
    const NullProblem pr = MakeNullProblem();
    const int n = pr.n, q = pr.q, d = pr.d;
    const std::vector<double> g = RunNullFit(pr, 2, q);
    std::vector<double> res(n);
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
        res[i] = pr.y[i] - FittedValueAt(pr.X, pr.W, pr.c, g, n, d, q, i);
        scale += std::fabs(pr.y[i]);
    }
    for (int k = 0; k < q; ++k) {
        double dotW = 0.0, dotUW = 0.0;
        for (int i = 0; i < n; ++i) {
            dotW += res[i] * pr.W[i + k * n];
            dotUW += res[i] * pr.U[i + k * n] * pr.W[i + k * n];
        }
        EXPECT_NEAR(dotW, 0.0, 1e-10 * scale) << "link " << k;
        EXPECT_NEAR(dotUW, 0.0, 1e-10 * scale) << "link " << k;
        // Each column is a line in U: equal slopes between any two observations.
        const double slope = (g[1 + k * n] - g[k * n]) / (pr.U[1 + k * n] - pr.U[k * n]);
        for (int i = 2; i < n; ++i)
            EXPECT_NEAR(g[i + k * n], g[k * n] + slope * (pr.U[i + k * n] - pr.U[k * n]), 1e-9);
    }
}

TEST(NullFit, OtherTypesLeaveGtildeUntouched)
{
    const NullProblem pr = MakeNullProblem();
    for (int type : {3, -1, INT_MIN, INT_MAX}) {
        std::vector<double> g = RunNullFit(pr, type, 1);
        for (double v : g) ASSERT_TRUE(SameBits(v, -7.0)) << "type " << type;
    }
}

// Residual sum of squares of the null model: y minus the linear part of every
// link and W_k .* gtilde_k.
static double NullRss(const NullProblem& pr, const std::vector<double>& g)
{
    double rss = 0.0;
    for (int i = 0; i < pr.n; ++i) {
        const double r = pr.y[i] - FittedValueAt(pr.X, pr.W, pr.c, g, pr.n, pr.d, pr.q, i);
        rss += r * r;
    }
    return rss;
}

// Exactly collinear regression designs: a tested link's W equal to a free
// link's W (its constant is in that link's spline space), and with a line also
// its index; two free links with the same W. The columns that depend on the
// earlier ones get 0 and the fit is the one without them, bit for bit; where
// marked, plain least squares on the whole design is not the least-squares
// fit (a larger residual sum, or NaN).
TEST(NullFit, CollinearDesignIsTheFitWithoutTheDependentColumns)
{
    struct Case {
        const char* name;
        int type, q1;
        bool sameIndex;           // U_3 = U_1 as well
        int wFrom1;               // this link's W set to W_1 = 1
        std::vector<int> dropped; // regression columns dependent on earlier ones
        bool plainFails;
    };
    // L = K + m = 7 spline columns per free link; the tested columns come first.
    const Case cases[] = {
        {"tested W_3 = W_1, constant", 1, 1, false, 2, {1 + 6}, true},
        {"tested W_3 = W_1 and U_3 = U_1, line", 2, 1, true, 2, {2 + 5, 2 + 6}, true},
        {"free W_2 = W_1", 0, 1, false, 1, {13}, false},
    };
    for (const Case& cs : cases) {
        NullProblem pr = MakeNullProblem();
        const std::size_t N = static_cast<std::size_t>(pr.n);
        for (std::size_t i = 0; i < N; ++i) {
            pr.W[i + cs.wFrom1 * N] = pr.W[i];
            if (cs.sameIndex) pr.U[i + 2 * N] = pr.U[i];
        }
        const std::vector<double> g = RunNullFit(pr, cs.type, cs.q1);
        const std::vector<double> reduced = NullOracle(pr, cs.type, cs.q1, cs.dropped);
        ExpectSameArray(g, reduced, cs.name);
        const double rssPlain = NullRss(pr, NullOracle(pr, cs.type, cs.q1));
        const double rssReduced = NullRss(pr, reduced);
        if (cs.plainFails) {
            EXPECT_FALSE(rssPlain <= rssReduced * (1 + 1e-6))
                << cs.name << ": plain " << rssPlain << " reduced " << rssReduced;
        }
    }
}
