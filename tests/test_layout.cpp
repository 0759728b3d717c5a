// Model data layout: block split, knot levels, knot vectors, index matrix,
// fitted values and residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/engine.h"

namespace {

// Data matrix whose entry (i, col) encodes its own position.
std::vector<double> CodedData(int n, int cols)
{
    std::vector<double> data(static_cast<size_t>(n) * cols);
    for (int col = 0; col < cols; ++col)
        for (int i = 0; i < n; ++i) data[i + col * n] = 100.0 * col + i + 0.25;
    return data;
}

struct SplitCase {
    int n, d, p, q, extraCols;
};

class SplitBlocksTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBlocksTest, CopiesEveryBlockAndFormsXW)
{
    const SplitCase cs = GetParam();
    const int n = cs.n, d = cs.d, p = cs.p, q = cs.q;
    const int cols = 1 + d + p + q + cs.extraCols;
    const std::vector<double> data = CodedData(n, cols);
    const std::vector<double> dataBefore = data;
    std::vector<double> thetaInit(p * q);
    for (int a = 0; a < p * q; ++a) thetaInit[a] = 0.5 - a;

    std::vector<double> y(n), X(n * d), Z(n * p), W(n * q), XW(n * d * q), theta0(p * q);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, theta0.data(),
                data.data(), thetaInit.data(), n, d, p, q);

    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(y[i], data[i]);
        for (int j = 0; j < d; ++j) EXPECT_EQ(X[i + j * n], 100.0 * (1 + j) + i + 0.25);
        for (int l = 0; l < p; ++l) EXPECT_EQ(Z[i + l * n], 100.0 * (1 + d + l) + i + 0.25);
        for (int k = 0; k < q; ++k) EXPECT_EQ(W[i + k * n], 100.0 * (1 + d + p + k) + i + 0.25);
        for (int k = 0; k < q; ++k)
            for (int j = 0; j < d; ++j)
                EXPECT_EQ(XW[i + (k * d + j) * n], X[i + j * n] * W[i + k * n]);
    }
    EXPECT_EQ(theta0, thetaInit);
    EXPECT_EQ(data, dataBefore);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SplitBlocksTest,
                         ::testing::Values(SplitCase{5, 2, 3, 2, 0},   // exact column count
                                           SplitCase{4, 1, 2, 3, 3},   // extra columns ignored
                                           SplitCase{3, 0, 2, 2, 1},   // d = 0: Z from column 1
                                           SplitCase{3, 2, 0, 1, 0},   // p = 0
                                           SplitCase{0, 2, 3, 2, 0})); // n = 0

TEST(KnotLevels, SplitsUnitIntervalAndWritesOnlyKEntries)
{
    std::vector<double> tau(5, -7.0);
    KnotLevels(tau.data(), 0);
    EXPECT_EQ(tau, std::vector<double>(5, -7.0));

    KnotLevels(tau.data(), 3);
    EXPECT_EQ(tau[0], 0.25);
    EXPECT_EQ(tau[1], 0.5);
    EXPECT_EQ(tau[2], 0.75);
    EXPECT_EQ(tau[3], -7.0);
    EXPECT_EQ(tau[4], -7.0);

    KnotLevels(tau.data(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tau[i], (i + 1.0) / 6.0);
}

TEST(KnotVector, ClampedEndsAndQuantilesInOrder)
{
    // The values 1..8 shuffled; levels 1/4, 1/2, 3/4 hit whole positions, so each
    // interior knot is the mean of two neighbours.
    const std::vector<double> u = {5, 3, 8, 1, 7, 2, 6, 4};
    const std::vector<double> uBefore = u;
    const std::vector<double> tau = {0.25, 0.5, 0.75};
    const int m = 3, K = 3;
    std::vector<double> t(K + 2 * m + 1, -1.0);
    KnotVector(t.data(), u.data(), 8, tau.data(), K, m);
    const std::vector<double> expect = {1,   1,          1,          2.5,        4.5,
                                        6.5, 8 + 0.0001, 8 + 0.0001, 8 + 0.0001, -1.0};
    EXPECT_EQ(t, expect);
    EXPECT_EQ(u, uBefore);
}

TEST(KnotVector, NoInteriorKnots)
{
    const std::vector<double> u = {0.5, -2.0, 3.0};
    const int m = 4;
    std::vector<double> t(2 * m);
    KnotVector(t.data(), u.data(), 3, nullptr, 0, m);
    for (int a = 0; a < m; ++a) EXPECT_EQ(t[a], -2.0);
    for (int a = m; a < 2 * m; ++a) EXPECT_EQ(t[a], 3.0 + 0.0001);
}

TEST(KnotVector, ConstantIndex)
{
    const std::vector<double> u(6, 1.5);
    const std::vector<double> tau = {1.0 / 3, 2.0 / 3};
    const int m = 2, K = 2;
    std::vector<double> t(K + 2 * m);
    KnotVector(t.data(), u.data(), 6, tau.data(), K, m);
    EXPECT_EQ(t, (std::vector<double>{1.5, 1.5, 1.5, 1.5, 1.5 + 0.0001, 1.5 + 0.0001}));
}

TEST(IndexMatrix, SumsComponentsInIncreasingOrder)
{
    // Row 0 cancels only when summed left to right: (1e16 + 1) - 1e16 = 0.
    const int n = 2, p = 3, q = 2;
    const std::vector<double> Z = {1e16, 2.0, 1.0, 3.0, -1e16, -1.0};
    const std::vector<double> theta = {1.0, 1.0, 1.0, 0.5, -2.0, 0.25};
    std::vector<double> U(n * q, 99.0);
    IndexMatrix(U.data(), Z.data(), theta.data(), n, p, q);
    EXPECT_EQ(U[0], 0.0);
    EXPECT_EQ(U[1], 4.0);
    EXPECT_EQ(U[2], 0.5e16 - 2.0 - 0.25e16);
    EXPECT_EQ(U[3], 1.0 - 6.0 - 0.25);
}

TEST(IndexMatrix, NoComponentsGivesZeroIndex)
{
    std::vector<double> U(3, 5.0);
    IndexMatrix(U.data(), nullptr, nullptr, 3, 0, 1);
    EXPECT_EQ(U, std::vector<double>(3, 0.0));
}

TEST(FittedValues, InnerSumThenLinkValueThenWeight)
{
    // n = 2, d = 2, q = 2. Row 0, link 0: (1e16 - 1e16) + 1 = 1, which adding the
    // link value earlier loses; times W = 3. Link 1 has beta_1 = 0.
    const int n = 2, d = 2, q = 2;
    const std::vector<double> X = {1e16, 2.0, -1e16, 1.0};
    const std::vector<double> W = {3.0, 1.0, 2.0, -1.0};
    const std::vector<double> c = {1.0, 1.0, 0.0, 0.0, 99.0}; // beta_0, beta_1, a spline entry
    const std::vector<double> g = {1.0, 0.0, 0.5, 2.0};
    std::vector<double> yhat(n);
    FittedValues(yhat.data(), X.data(), W.data(), c.data(), g.data(), n, d, q);
    EXPECT_EQ(yhat[0], 3.0 + 1.0);
    EXPECT_EQ(yhat[1], 3.0 - 2.0);

    const std::vector<double> y = {10.0, -4.0};
    std::vector<double> r(n);
    Residuals(r.data(), ModelView{y.data(), nullptr, X.data(), W.data(), nullptr, n, 0, d, q, 0},
              c.data(), g.data());
    for (int i = 0; i < n; ++i) EXPECT_EQ(r[i], y[i] - yhat[i]);
}

TEST(FittedValues, NoLinearCovariates)
{
    const int n = 3, d = 0, q = 2;
    const std::vector<double> W = {1, 2, 3, 0.5, 0.25, 4};
    const std::vector<double> g = {1, 1, 1, 2, 4, 8};
    std::vector<double> yhat(n);
    FittedValues(yhat.data(), nullptr, W.data(), nullptr, g.data(), n, d, q);
    EXPECT_EQ(yhat, (std::vector<double>{2.0, 3.0, 35.0}));
}

} // namespace

// The unit-direction rule on a table: the plain division where the sum of
// squares is in range (its bits), the same bits for a power-of-two multiple
// however tiny or huge, a zero first entry negated, nothing done to a zero or
// non-finite direction.
TEST(UnitDirection, TableOfCases)
{
    struct Row {
        std::vector<double> v, want;
        bool done;
    };
    const double nan = std::nan("");
    const double s3 = std::sqrt(3.0);
    const std::vector<Row> rows = {
        {{3, 4}, {0.6, 0.8}, true},
        {{-3, -4}, {0.6, 0.8}, true},
        {{-3, 4}, {0.6, -0.8}, true},
        {{1, 1, 1}, {1 / s3, 1 / s3, 1 / s3}, true},
        {{std::ldexp(3.0, -1070), std::ldexp(4.0, -1070)}, {0.6, 0.8}, true},
        {{std::ldexp(3.0, 1000), std::ldexp(-4.0, 1000)}, {0.6, -0.8}, true},
        {{1e-200, 0}, {1, 0}, true},
        {{-1e300, 1e300}, {1 / std::sqrt(2.0), -1 / std::sqrt(2.0)}, true},
        {{0, 2}, {0, -1}, true}, // zero first entry: not positive, negated (to -0)
        {{-0.0, 2}, {0, -1}, true},
        {{5}, {1}, true},
        {{0, 0}, {0, 0}, false},
        {{1, nan}, {1, nan}, false},
        {{1, INFINITY}, {1, INFINITY}, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<double> v = rows[i].v;
        const int p = static_cast<int>(v.size());
        EXPECT_EQ(UnitDirection(v.data(), p), rows[i].done) << "row " << i;
        for (int l = 0; l < p; ++l) {
            if (std::isnan(rows[i].want[l])) {
                EXPECT_TRUE(std::isnan(v[l])) << "row " << i;
                continue;
            }
            EXPECT_EQ(v[l], rows[i].want[l]) << "row " << i << ", entry " << l;
        }
        if (rows[i].done) EXPECT_FALSE(v[0] < 0.0) << "row " << i;
    }
    // Division bits: the power-of-two multiples give exactly the plain result.
    std::vector<double> plain = {0.3, -0.7, 1.9}, tiny = plain, huge = plain;
    for (double& x : tiny) x = std::ldexp(x, -1000);
    for (double& x : huge) x = std::ldexp(x, 1020);
    UnitDirection(plain.data(), 3);
    UnitDirection(tiny.data(), 3);
    UnitDirection(huge.data(), 3);
    EXPECT_EQ(plain, tiny);
    EXPECT_EQ(plain, huge);
}

// Starts: a direction already in unit form (length 1 to rounding, first entry
// not negative, zero included) keeps its bits; others go through the rule.
TEST(NormaliseStart, KeepsUnitFormAndNormalisesTheRest)
{
    const double a = 0.6, b = 0.8;
    std::vector<double> theta = {a, b, 0, 1, 0, -1, -a, -b, 0, 2, 3, 4};
    EXPECT_TRUE(NormaliseStart(theta.data(), 2, 6, false));
    const std::vector<double> want = {a, b, 0, 1, 0, -1, a, b, 0, -1, 0.6, 0.8};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(theta[i], want[i]) << i;
    EXPECT_TRUE(InUnitForm(theta.data() + 2, 2) && InUnitForm(theta.data() + 4, 2));
    EXPECT_FALSE(NormaliseStart(theta.data(), 2, 6, false)); // in form now: nothing moves
    // Only a negative first entry with negativeOnly.
    std::vector<double> some = {3, 4, -3, 4};
    EXPECT_TRUE(NormaliseStart(some.data(), 2, 2, true));
    EXPECT_EQ(some, (std::vector<double>{3, 4, 0.6, -0.8}));
}

// Far columns of Z (mean beyond 4 standard deviations) are centred for the
// fit; near ones keep their bits; a constant column is left alone.
TEST(CentreFarColumns, OnlyColumnsFarFromTheOrigin)
{
    const int n = 6;
    std::vector<double> Z = {
        0.1,       0.9,       0.4,       0.6,       0.3,       0.7, // mean 0.5, sd 0.27: near
        1e6 + 0.1, 1e6 + 0.9, 1e6 + 0.4, 1e6 + 0.6, 1e6 + 0.3, 1e6 + 0.7,
        5,         5,         5,         5,         5,         5}; // constant
    std::vector<double> out(Z.size());
    EXPECT_TRUE(CentreFarColumns(out.data(), Z.data(), n, 3));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[i], Z[i]);
        EXPECT_NEAR(out[n + i], Z[i] - 0.5, 1e-9);
        EXPECT_EQ(out[2 * n + i], 5.0);
    }
    EXPECT_FALSE(CentreFarColumns(out.data(), Z.data(), n, 1));
}

// A link's index with fewer distinct values than its spline's coefficients
// is named; NaN counts as distinct.
TEST(CheckIndexValues, NamesTheFirstLinkTooDiscrete)
{
    const std::vector<double> U = {1, 2, 3, 4, 5, 6, 1, 1, 2, 2, 3, 3};
    EXPECT_NO_THROW(CheckIndexValues(U.data(), 6, 2, 3));
    try {
        CheckIndexValues(U.data(), 6, 2, 4);
        FAIL() << "no throw";
    } catch (const TooFewIndexValues& e) {
        EXPECT_EQ(e.link, 1);
        EXPECT_EQ(e.distinct, 3);
        EXPECT_EQ(e.needed, 4);
    }
    const double nan = std::nan("");
    const std::vector<double> V = {nan, nan, nan, nan};
    EXPECT_NO_THROW(CheckIndexValues(V.data(), 4, 1, 4));
}

// The refusal of a spline fit above the zero fit: only a residual sum above
// sum(y.^2) together with a link whose index spans less than the knots' end
// offset; a NaN sum passes.
TEST(CheckFitRss, RefusesOnlyAboveTheZeroFitOnATinyIndex)
{
    const std::vector<double> y = {1.0, -2.0, 0.5}; // sum of squares 5.25
    const std::vector<double> wide = {0.0, 0.5, 1.0, 0.2, 0.3, 0.4};
    const std::vector<double> tiny = {0.0, 0.5, 1.0, 1e-9, 2e-9, 3e-9};
    struct Row {
        double rss;
        const std::vector<double>* U;
        bool refused;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Row& r : {Row{5.25, &tiny, false}, Row{5.26, &tiny, true}, Row{5.26, &wide, false},
                         Row{nan, &tiny, false}, Row{1e32, &tiny, true}}) {
        bool raised = false;
        try {
            CheckFitRss(r.rss, y.data(), r.U->data(), 3, 2);
        } catch (const FitAboveZeroFit& e) {
            raised = true;
            EXPECT_EQ(e.rss, r.rss);
            EXPECT_EQ(e.yy, 5.25);
        }
        EXPECT_EQ(raised, r.refused) << r.rss;
    }
}
