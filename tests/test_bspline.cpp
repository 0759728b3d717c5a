// Tests of the B-spline basis.
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

// The Cox-de Boor recursion evaluated directly, one point at a time, as defined
// (accumulator from 0, terms with a zero denominator left out).
static double DirectBasis(int order, const std::vector<double>& t, int i, double x)
{
    // The last knot is needed at the bottom of the recursion, where it decides which order-1
    // functions stay 1 beyond the end of the knots, so the whole vector is passed down unchanged.
    const int nt = static_cast<int>(t.size());
    // Starting from +0.0 fixes the sign of zero results: below the first knot a term such as (x -
    // t[i]) * 0 is -0.0, and 0.0 + -0.0 is +0.0. The bit comparisons further down depend on this.
    double acc = 0.0;
    if (order > 1) {
        const double left = DirectBasis(order - 1, t, i, x);
        const double d1 = t[i + order - 1] - t[i];
        // The product is formed before the division; another grouping could change the last bits.
        // The test is != rather than >, so a negative gap from unordered knots and a NaN gap from
        // two infinite knots both stay in the sum.
        if (d1 != 0.0) acc = acc + ((x - t[i]) * left) / d1;
        const double right = DirectBasis(order - 1, t, i + 1, x);
        const double d2 = t[i + order] - t[i + 1];
        if (d2 != 0.0) acc = acc + ((t[i + order] - x) * right) / d2;
    } else if (t[nt - 1] > t[i + 1]) {
        // Half-open on the right, so a point on an interior knot belongs to the span that starts
        // there. With knots {0, 1, 2} and x = 1, function 0 gives 0 and function 1 gives 1.
        acc = (t[i] <= x && x < t[i + 1]) ? 1.0 : 0.0;
    } else {
        // Reached when t[i + 1] is not below the last knot. There is no upper limit here, so the
        // last span also covers the last knot and anything beyond: with knots {0, 1, 2} and x = 5,
        // function 1 is still 1. A NaN point fails the comparison and gives 0.
        acc = (t[i] <= x) ? 1.0 : 0.0;
    }
    return acc;
}

// Evaluates a routine filling an n x ncols matrix at the given points.
static std::vector<double> Matrix(int order, const std::vector<double>& t,
                                  const std::vector<double>& x, int deriv)
{
    // The result is stored by columns: function i at point j sits at j + i * n, and there are
    // t.size() - order functions. The odd fill value makes an entry that the routine leaves
    // unwritten stand out.
    const int n = static_cast<int>(x.size());
    const int ncols = static_cast<int>(t.size()) - order;
    std::vector<double> B(static_cast<std::size_t>(n * ncols), -12345.0);
    // A negative code selects the plain basis routine. Zero goes to the derivative routine
    // instead, which lets the tests compare its order-zero result with the basis matrix.
    if (deriv < 0)
        BsplineMatrix(order, t.data(), static_cast<int>(t.size()), x.data(), n, B.data());
    else
        BsplineDerivative(order, t.data(), static_cast<int>(t.size()), x.data(), n, B.data(),
                          deriv);
    return B;
}

// ---- Reference examples, table-driven ----

struct RowCase {
    // Names repeat between rows of the table; the printed x tells such cases apart.
    const char* name;
    int order;
    std::vector<double> t;
    int deriv; // -1: BsplineMatrix, 0/1/2: BsplineDerivative
    double x;
    // One expected value per basis function, so its length must be t.size() - order.
    std::vector<double> row;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter when a case fails.
static void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name << " x=" << c.x; }

class RowTable : public ::testing::TestWithParam<RowCase> {};

// With a single point the matrix has one row, so B[i] is simply function i. Equality is exact
// because the expected values are sums of powers of two and the knots are small integers; == does
// not tell -0.0 from 0.0. The size check comes first so that the loop cannot read past B.
TEST_P(RowTable, ValuesAtOnePoint)
{
    const RowCase& c = GetParam();
    const std::vector<double> B = Matrix(c.order, c.t, {c.x}, c.deriv);
    ASSERT_EQ(B.size(), c.row.size());
    for (std::size_t i = 0; i < c.row.size(); ++i) EXPECT_EQ(B[i], c.row[i]) << "column " << i;
}

// Order 2 on five knots gives three functions, and the doubled end knots make the first and last
// of them reach 1 at the ends.
static const std::vector<double> kT2 = {0, 0, 1, 2, 2};
static const std::vector<double> kT1 = {0, 1, 2};
// Order 4 with fourfold end knots and one interior knot at 1, hence 9 - 4 = 5 functions.
static const std::vector<double> kT4 = {0, 0, 0, 0, 1, 2, 2, 2, 2};

// Beyond the last knot the last span's polynomial is continued. For order 2 at x = 3, function 1
// is (2 - 3) / 1 = -1 and function 2 is (3 - 1) / 1 = 2, which still sum to 1. For order 4 at x =
// 0.5, the first derivative of function 0 is -3 / (1 - 0) times the order-3 value 0.25, that is
// -3/4. Code 7 expects the same row as code 2.
INSTANTIATE_TEST_SUITE_P(
    ReferenceExamples, RowTable,
    ::testing::Values(
        RowCase{"order2", 2, kT2, -1, 0.0, {1, 0, 0}},
        RowCase{"order2", 2, kT2, -1, 0.5, {0.5, 0.5, 0}},
        RowCase{"order2", 2, kT2, -1, 1.0, {0, 1, 0}},
        RowCase{"order2", 2, kT2, -1, 1.5, {0, 0.5, 0.5}},
        RowCase{"order2 last knot", 2, kT2, -1, 2.0, {0, 0, 1}},
        RowCase{"order2 beyond", 2, kT2, -1, 3.0, {0, -1, 2}},
        RowCase{"order2 below", 2, kT2, -1, -0.5, {0, 0, 0}},
        RowCase{"order2 d1", 2, kT2, 1, 0.5, {-1, 1, 0}},
        RowCase{"order2 d1", 2, kT2, 1, 1.5, {0, -1, 1}},
        RowCase{"order2 d1 last knot", 2, kT2, 1, 2.0, {0, -1, 1}},
        RowCase{"order2 d1 beyond", 2, kT2, 1, 3.0, {0, -1, 1}},
        RowCase{"order1", 1, kT1, -1, 0.5, {1, 0}},
        RowCase{"order1 interior knot", 1, kT1, -1, 1.0, {0, 1}},
        RowCase{"order1 last knot", 1, kT1, -1, 2.0, {0, 1}},
        RowCase{"order1 beyond", 1, kT1, -1, 5.0, {0, 1}},
        RowCase{"order1 below", 1, kT1, -1, -1.0, {0, 0}},
        RowCase{"order4", 4, kT4, -1, 0.5, {1.0 / 8, 19.0 / 32, 1.0 / 4, 1.0 / 32, 0}},
        RowCase{"order4", 4, kT4, -1, 1.0, {0, 1.0 / 4, 1.0 / 2, 1.0 / 4, 0}},
        RowCase{"order4 last knot", 4, kT4, -1, 2.0, {0, 0, 0, 0, 1}},
        RowCase{"order4 d0", 4, kT4, 0, 0.5, {1.0 / 8, 19.0 / 32, 1.0 / 4, 1.0 / 32, 0}},
        RowCase{"order4 d1", 4, kT4, 1, 0.5, {-3.0 / 4, -3.0 / 16, 3.0 / 4, 3.0 / 16, 0}},
        RowCase{"order4 d1", 4, kT4, 1, 1.0, {0, -3.0 / 4, 0, 3.0 / 4, 0}},
        RowCase{"order4 d2", 4, kT4, 2, 0.5, {3, -3.75, 0, 0.75, 0}},
        RowCase{"order4 d2", 4, kT4, 2, 1.0, {0, 1.5, -3, 1.5, 0}},
        RowCase{"order4 d2 other code", 4, kT4, 7, 1.0, {0, 1.5, -3, 1.5, 0}}));

// ---- Rules ----

TEST(BsplineBasis, OrderBelowOneIsOrderOne)
{
    // Function 1 of order 1 on {0, 1, 2} is 0 at 0.5 and 1 at 1.5. The output is set to -1 again
    // for each order, so a call that wrote nothing could not pass on the previous result.
    const std::vector<double> x = {0.5, 1.5};
    for (int order : {1, 0, -3}) {
        double out[2] = {-1, -1};
        BsplineBasis(order, kT1.data(), 3, x.data(), 2, out, 1);
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 1.0);
    }
}

TEST(BsplineBasis, OutputIsWorkingSpaceAndEarlierContentsDoNotMatter)
{
    // A NaN left in the output would survive any addition, so a routine that accumulated without
    // clearing first would differ between the two buffers. The value 0.25 is the third entry of
    // the order-4 row at x = 0.5 in the table above.
    const std::vector<double> x = {0.25, 0.5, 1.75};
    double a[3] = {kNaN, kNaN, kNaN}, b[3] = {1e300, -7, 0};
    BsplineBasis(4, kT4.data(), 9, x.data(), 3, a, 2);
    BsplineBasis(4, kT4.data(), 9, x.data(), 3, b, 2);
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(SameBits(a[j], b[j]));
    EXPECT_EQ(a[1], 0.25);
}

TEST(BsplineBasis, IndexOutsideTheKnotsGivesNaN)
{
    // Function i of order m uses t[i] to t[i + m]. Index 3 would run past the five knots and index
    // -1 would start before them. The output is reset to 0 in between so that the second NaN must
    // come from the second call.
    const double x[] = {0.5};
    double out[1] = {0};
    BsplineBasis(2, kT2.data(), 5, x, 1, out, 3); // needs t[5]
    EXPECT_TRUE(std::isnan(out[0]));
    out[0] = 0;
    BsplineBasis(2, kT2.data(), 5, x, 1, out, -1);
    EXPECT_TRUE(std::isnan(out[0]));
}

TEST(BsplineMatrix, RowsSumToOneInsideAndZeroBelow)
{
    // Twelve knots at order 4 give eight functions, with a repeated interior knot at 0.1. The grid
    // covers the knot range including its upper end, and the point below the first knot is
    // appended last, so the sum loop can leave it out by stopping at n - 1.
    const std::vector<double> t = {-1, -1, -1, -1, -0.3, 0.1, 0.1, 0.8, 1.2, 1.2, 1.2, 1.2};
    std::vector<double> x;
    for (int j = 0; j <= 60; ++j) x.push_back(-1.0 + 2.2 * j / 60);
    x.push_back(-1.5);
    const std::vector<double> B = Matrix(4, t, x, -1);
    const int n = static_cast<int>(x.size()), L = 8;
    for (int j = 0; j < n - 1; ++j) {
        double s = 0;
        for (int i = 0; i < L; ++i) s += B[j + i * n];
        EXPECT_NEAR(s, 1.0, 1e-14) << x[j];
    }
    // Exact zeros are expected here, not small values: below the first knot no order-1 function is
    // 1, so every term of the recursion is a zero.
    for (int i = 0; i < L; ++i) EXPECT_EQ(B[n - 1 + i * n], 0.0);
}

TEST(BsplineMatrix, NaNPoint)
{
    // Order 1 only compares, and comparisons with NaN are false, which gives 0. Higher orders
    // multiply by x - t[i], and NaN times 0 is NaN, so the same point fills the cubic row with
    // NaN.
    const std::vector<double> B1 = Matrix(1, kT1, {kNaN}, -1);
    EXPECT_EQ(B1[0], 0.0);
    EXPECT_EQ(B1[1], 0.0);
    const std::vector<double> B4 = Matrix(4, kT4, {kNaN}, -1);
    for (double v : B4) EXPECT_TRUE(std::isnan(v));
}

TEST(BsplineMatrix, NothingWrittenWithoutBasisFunctions)
{
    // Order 3 on three knots leaves 3 - 3 = 0 functions, so the matrix has no columns and both
    // sentinels must survive.
    double B[2] = {-3, -3};
    const double x[] = {0.5, 1};
    BsplineMatrix(3, kT1.data(), 3, x, 2, B);
    EXPECT_EQ(B[0], -3.0);
    EXPECT_EQ(B[1], -3.0);
}

TEST(BsplineMatrix, SameBitsAsDirectRecursion)
{
    // The seed fixes the generator's sequence, but the standard leaves the distributions'
    // algorithms open, so another standard library may test different knots and points.
    std::mt19937 gen(4);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> kint(0, 6), ord(1, 6), dup(0, 3);
    for (int rep = 0; rep < 60; ++rep) {
        const int m = ord(gen), K = kint(gen);
        std::vector<double> inner;
        for (int k = 0; k < K; ++k) inner.push_back(u(gen));
        std::sort(inner.begin(), inner.end());
        // Copying the first value onto the second keeps the list sorted, which matters because it
        // is inserted between the end knots as it stands.
        if (K > 1 && dup(gen) == 0) inner[1] = inner[0]; // coincident interior knots
        const double lo = -1.0, hi = 1.0001;
        std::vector<double> t(static_cast<std::size_t>(m), lo);
        t.insert(t.end(), inner.begin(), inner.end());
        t.insert(t.end(), static_cast<std::size_t>(m), hi);
        // With K = 0 there is no interior knot at this index: the entry replaced is the first
        // upper end knot, leaving m + 1 copies of lo and m - 1 of hi.
        if (rep % 5 == 0) t[static_cast<std::size_t>(m)] = lo; // interior knot at the minimum
        std::vector<double> x;
        // The factor 1.3 sends some points below the first knot and some beyond the last. Both end
        // knots, the lowest interior draw and NaN are then added, since random draws would hardly
        // hit them.
        for (int j = 0; j < 25; ++j) x.push_back(1.3 * u(gen));
        x.push_back(lo);
        x.push_back(hi);
        if (K > 0) x.push_back(inner[0]);
        x.push_back(kNaN);
        const int n = static_cast<int>(x.size()), L = static_cast<int>(t.size()) - m;
        const std::vector<double> B = Matrix(m, t, x, -1);
        const std::vector<double> D0 = Matrix(m, t, x, 0);
        // Three routes to the same value are held against the recursion: the whole matrix, one
        // column computed alone, and the derivative routine with code 0.
        for (int i = 0; i < L; ++i) {
            std::vector<double> col(static_cast<std::size_t>(n), -9.0);
            BsplineBasis(m, t.data(), static_cast<int>(t.size()), x.data(), n, col.data(), i);
            for (int j = 0; j < n; ++j) {
                const double ref = DirectBasis(m, t, i, x[j]);
                ASSERT_TRUE(SameBits(B[j + i * n], ref)) << rep << " " << i << " " << j;
                ASSERT_TRUE(SameBits(col[j], ref));
                ASSERT_TRUE(SameBits(D0[j + i * n], ref));
            }
        }
    }
}

// ---- Derivatives ----

TEST(BsplineDerivative, FirstAndSecondMatchFiniteDifferences)
{
    // Eleven knots at order 4 give the seven functions. The points lie about 0.05 or more from the
    // nearest knot, far more than the step e, so x - e and x + e fall in the same span and the
    // differences never straddle a change of polynomial.
    const std::vector<double> t = {0, 0, 0, 0, 0.3, 0.5, 0.9, 1, 1, 1, 1};
    const int L = 7;
    const double e = 1e-5;
    std::vector<double> x;
    for (double v : {0.05, 0.2, 0.4, 0.45, 0.7, 0.95}) x.push_back(v);
    const int n = static_cast<int>(x.size());
    std::vector<double> xp(x), xm(x);
    for (int j = 0; j < n; ++j) {
        xp[j] += e;
        xm[j] -= e;
    }
    const std::vector<double> B = Matrix(4, t, x, -1), Bp = Matrix(4, t, xp, -1),
                              Bm = Matrix(4, t, xm, -1);
    const std::vector<double> D1 = Matrix(4, t, x, 1), D2 = Matrix(4, t, x, 2);
    const std::vector<double> D1p = Matrix(4, t, xp, 1), D1m = Matrix(4, t, xm, 1);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = j + i * n;
            // The tolerances follow the round-off of the differences. A rounding error near 1e-16
            // in B becomes about 1e-11 after dividing by 2e, but about 1e-6 after dividing by e *
            // e = 1e-10, so the second difference of the basis gets the loosest bound.
            EXPECT_NEAR(D1[a], (Bp[a] - Bm[a]) / (2 * e), 1e-5) << i << " " << j;
            EXPECT_NEAR(D2[a], (D1p[a] - D1m[a]) / (2 * e), 1e-4) << i << " " << j;
            EXPECT_NEAR(D2[a], (Bp[a] - 2 * B[a] + Bm[a]) / (e * e), 1e-2) << i << " " << j;
        }
}

TEST(BsplineDerivative, FirstDerivativeRowsSumToZero)
{
    // The eight knots at order 3 give five functions. They sum to the constant 1 across the knot
    // range, so their derivatives must cancel at any point in it, the last knot included.
    const std::vector<double> t = {-2, -2, -2, 0.1, 0.7, 3, 3, 3};
    std::vector<double> x;
    for (int j = 0; j <= 20; ++j) x.push_back(-2 + 5.0 * j / 20);
    const int n = static_cast<int>(x.size());
    const std::vector<double> D = Matrix(3, t, x, 1);
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int i = 0; i < 5; ++i) s += D[j + i * n];
        EXPECT_NEAR(s, 0.0, 1e-13);
    }
}

TEST(BsplineDerivative, CoincidentKnotsGiveNaNColumnZero)
{
    // Five equal knots at order 4 make the first column's gap t[4] - t[1] zero. Its coefficient is
    // then infinite and meets a lower-order function that is 0 everywhere, and infinity times 0 is
    // NaN. The basis stays finite because the recursion leaves out terms with a zero gap.
    const std::vector<double> t = {0, 0, 0, 0, 0, 2, 2, 2, 2};
    const std::vector<double> x = {0.0, 0.5, 1.0, 1.9, 2.0};
    const int n = 5;
    const std::vector<double> B = Matrix(4, t, x, -1);
    for (double v : B) EXPECT_TRUE(std::isfinite(v));
    const std::vector<double> D = Matrix(4, t, x, 1);
    for (int j = 0; j < n; ++j) EXPECT_TRUE(std::isnan(D[j])) << j;
}

TEST(BsplineDerivative, OutsideTheContractsGivesNaN)
{
    // The matrix starts from a finite fill value, so NaN throughout shows that these calls write
    // their output and do not just return early.
    const std::vector<double> x = {0.5, 1.5};
    for (double v : Matrix(1, kT1, x, 1)) EXPECT_TRUE(std::isnan(v));       // order 1
    for (double v : Matrix(2, kT2, x, 2)) EXPECT_TRUE(std::isnan(v));       // order 2, second
    for (double v : Matrix(2, {0, 0, 1}, x, 1)) EXPECT_TRUE(std::isnan(v)); // L = 1
    for (double v : Matrix(3, {0, 0, 0, 1, 1, 1}, x, 2)) EXPECT_TRUE(std::isnan(v)); // L = 3
}

TEST(BsplineDerivative, DerivZeroIsTheBasisMatrix)
{
    const std::vector<double> t = {0, 0, 0, 0.2, 0.2, 0.6, 1, 1, 1};
    // Points below, on, between and beyond the knots, and NaN, because agreement is required
    // wherever the basis routine gives a value, not only inside the knot range.
    const std::vector<double> x = {-0.1, 0, 0.1, 0.2, 0.5, 0.99, 1, 1.3, kNaN};
    const std::vector<double> B = Matrix(3, t, x, -1), D = Matrix(3, t, x, 0);
    ASSERT_EQ(B.size(), D.size());
    for (std::size_t a = 0; a < B.size(); ++a) EXPECT_TRUE(SameBits(B[a], D[a]));
}

// The derivative columns from the lower-order basis, each coefficient formed first
// (divisions left to right) and then applied; non-dyadic knots so that any other
// grouping changes the last bits.
TEST(BsplineDerivative, SameBitsAsTheCoefficientFormulas)
{
    const std::vector<double> t = {-0.7, -0.7, -0.7,   -0.7,   -0.31,  0.13,
                                   0.13, 0.47, 0.9001, 0.9001, 0.9001, 0.9001};
    // Contains every distinct knot, one point below the first and one beyond the last.
    const std::vector<double> x = {-0.9, -0.7, -0.5, -0.31, 0.0, 0.13, 0.3, 0.47, 0.8, 0.9001, 1.4};
    const int nt = static_cast<int>(t.size()), n = static_cast<int>(x.size()), k = 4, L = nt - k;
    const std::vector<double> D1 = Matrix(k, t, x, 1), D2 = Matrix(k, t, x, 2);
    // Dropping one knot at each end leaves the order k - 1 functions that the first derivative
    // needs: (nt - 2) - (k - 1) = L - 1 columns, here 7. Column i here is function i + 1 on the
    // full knots, which explains the shifted indices below.
    const std::vector<double> Bm =
        Matrix(k - 1, std::vector<double>(t.begin() + 1, t.end() - 1), x, -1);
    // Two knots fewer at each end and order k - 2 leave L - 2 columns, here 6.
    const std::vector<double> B2 =
        Matrix(k - 2, std::vector<double>(t.begin() + 2, t.end() - 2), x, -1);
    const double km1 = k - 1.0, w = (k - 1.0) * (k - 2.0);
    for (int j = 0; j < n; ++j) {
        std::vector<double> d1(static_cast<std::size_t>(L)), d2(static_cast<std::size_t>(L));
        // The first and last functions have a single lower-order neighbour, so one of the two
        // terms is missing there. They are written out separately because Bm has no column -1 or L
        // - 1.
        d1[0] = Bm[j] * ((1.0 - k) / (t[k] - t[1]));
        for (int i = 1; i <= L - 2; ++i)
            d1[i] = (km1 / (t[i + k - 1] - t[i])) * Bm[j + (i - 1) * n] -
                    (km1 / (t[i + k] - t[i + 1])) * Bm[j + i * n];
        d1[L - 1] = Bm[j + (L - 2) * n] * (km1 / (t[nt - 2] - t[L - 1]));
        for (int i = 0; i < L; ++i) {
            // A, E and F are computed for every i, although the repeated end knots give zero gaps
            // at the ends: for i = 0, A divides by t[2] - t[0] = 0. The conditions below keep
            // those infinite or NaN coefficients out of the result, and also keep the column of B2
            // within 0 to L - 3.
            const double A = w / (t[i + k - 2] - t[i]) / (t[i + k - 1] - t[i]);
            const double E = -w / (t[i + k - 1] - t[i + 1]) *
                             (1.0 / (t[i + k - 1] - t[i]) + 1.0 / (t[i + k] - t[i + 1]));
            const double F = w / (t[i + k] - t[i + 2]) / (t[i + k] - t[i + 1]);
            const double a = i >= 2 ? A * B2[j + (i - 2) * n] : 0.0;
            const double e = i >= 1 && i <= L - 2 ? E * B2[j + (i - 1) * n] : 0.0;
            const double f = i <= L - 3 ? F * B2[j + i * n] : 0.0;
            // Only the terms that exist are added. Including the 0.0 placeholder of a missing term
            // would turn a -0.0 sum into +0.0 and break the bit comparison. The four end cases are
            // distinct because L = 8.
            d2[i] = i == 0 ? f : i == 1 ? e + f : i == L - 1 ? a : i == L - 2 ? a + e : a + e + f;
        }
        for (int i = 0; i < L; ++i) {
            EXPECT_TRUE(SameBits(D1[j + i * n], d1[i])) << "first, column " << i << " x=" << x[j];
            EXPECT_TRUE(SameBits(D2[j + i * n], d2[i])) << "second, column " << i << " x=" << x[j];
        }
    }
}

// ---- Evaluation on the non-zero functions against the direct recursion ----

struct SparseCase {
    // Serves only to label a failed comparison.
    const char* name;
    int order;
    std::vector<double> t;
};

// Every knot and its two neighbouring doubles, a grid from below the knots to
// beyond them, -0, both infinities and NaN.
static std::vector<double> PointsAroundKnots(const std::vector<double>& t)
{
    // The neighbouring doubles catch a span search that is off by one step at a knot, where the
    // half-open rule changes the active function. The value -0.0 compares equal to a knot at 0 but
    // can still alter the sign of a zero product.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x;
    for (double k : t) {
        x.push_back(k);
        x.push_back(std::nextafter(k, -inf));
        x.push_back(std::nextafter(k, inf));
    }
    for (int j = 0; j <= 40; ++j) x.push_back(-2.5 + 6.0 * j / 40.0);
    x.push_back(-0.0);
    x.push_back(inf);
    x.push_back(-inf);
    x.push_back(kNaN);
    return x;
}

// Clamped and unclamped knot vectors, repeated interior knots, unordered and
// non-finite knots (the full table alone), at points on every knot, between,
// below the first, at and beyond the last, infinite and NaN.
TEST(BsplineMatrix, NonZeroFunctionsHaveTheTableBits)
{
    // In the unordered case the gap 0.2 - 0.6 is negative, and in the infinite case inf - inf is
    // NaN. Neither equals zero, so the direct recursion keeps those terms and the matrix routine
    // has to reproduce their effect.
    const double inf = std::numeric_limits<double>::infinity();
    const SparseCase cases[] = {
        {"ClampedCubic", 4, {0, 0, 0, 0, 0.3, 0.5, 0.9, 1.0001, 1.0001, 1.0001, 1.0001}},
        {"ClampedOrderTwo", 2, {-1, -1, -0.25, 0.5, 2, 2}},
        {"OrderOne", 1, {0, 1, 2, 3}},
        {"RepeatedInterior", 3, {0, 0, 0, 0.4, 0.4, 0.4, 0.8, 1, 1, 1}},
        {"InteriorAtTheMinimum", 4, {0, 0, 0, 0, 0, 0.5, 2, 2, 2, 2}},
        {"Unclamped", 3, {-2, -1, -0.5, 0, 0.5, 1, 2.5}},
        {"HighOrder", 8, {0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.2, 0.7, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"NoInteriorKnots", 5, {3, 3, 3, 3, 3, 4, 4, 4, 4, 4}},
        {"UnorderedKnots", 3, {0, 0, 0, 0.6, 0.2, 1, 1, 1}},
        {"InfiniteKnot", 2, {0, 0, 0.5, inf, inf}},
        {"NaNKnot", 3, {0, 0, 0, kNaN, 1, 1, 1}},
    };
    for (const SparseCase& c : cases) {
        const std::vector<double> x = PointsAroundKnots(c.t);
        const int n = static_cast<int>(x.size());
        const int L = static_cast<int>(c.t.size()) - c.order;
        const std::vector<double> B = Matrix(c.order, c.t, x, -1);
        // Bits, the sign of zero included; NaN payloads are the processor's choice.
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < n; ++j) {
                const double ref = DirectBasis(c.order, c.t, i, x[j]);
                const double got = B[j + i * n];
                ASSERT_TRUE(SameBits(got, ref) || (std::isnan(got) && std::isnan(ref)))
                    << c.name << " function " << i << " at " << x[j];
            }
    }
}

// ---- The derivative from the basis recursion's lower level ----

// Ordered finite knot vectors: clamped and unclamped, repeated interior and end
// knots, orders 2 to 8, none or one interior knot.
static std::vector<SparseCase> OrderedKnotCases()
{
    // Tests that draw random points between the end knots share this list, so its knots must stay
    // finite and ordered. The three-knot entry of order 2 has 3 - 2 = 1 function, which is too few
    // for the derivative.
    return {
        {"ClampedCubic", 4, {0, 0, 0, 0, 0.3, 0.5, 0.9, 1.0001, 1.0001, 1.0001, 1.0001}},
        {"ClampedOrderTwo", 2, {-1, -1, -0.25, 0.5, 2, 2}},
        {"RepeatedInterior", 3, {0, 0, 0, 0.4, 0.4, 0.4, 0.8, 1, 1, 1}},
        {"InteriorAtTheMinimum", 4, {0, 0, 0, 0, 0, 0.5, 2, 2, 2, 2}},
        {"InteriorAtTheMaximum", 4, {0, 0, 0, 0, 0.3, 2, 2, 2, 2, 2}},
        {"Unclamped", 3, {-2, -1, -0.5, 0, 0.5, 1, 2.5}},
        {"UnclampedCubic", 4, {-0.9, -0.8, -0.35, -0.1, 0.13, 0.47, 0.61, 0.9, 1.3}},
        {"HighOrder", 8, {0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.2, 0.7, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"NoInteriorKnots", 5, {3, 3, 3, 3, 3, 4, 4, 4, 4, 4}},
        {"TwoFunctions", 2, {0, 0.5, 1}},
    };
}

// The basis keeping its lower level and the derivative formed from that level,
// on `work` when given (else through the calls without scratch).
struct KeptLevelValues {
    // Both are n x L by columns, like the result of Matrix.
    std::vector<double> basis, derivative;
};
static KeptLevelValues FromKeptLevel(const SparseCase& c, const std::vector<double>& x,
                                     BsplineWork* work)
{
    // The level kept takes order - 1 values per point, the largest number of functions of the next
    // lower order that can be non-zero at one point, plus one integer per point. The -7 fill makes
    // unwritten output visible.
    const int n = static_cast<int>(x.size()), nt = static_cast<int>(c.t.size());
    const std::size_t size = static_cast<std::size_t>(n * (nt - c.order));
    KeptLevelValues out{std::vector<double>(size, -7.0), std::vector<double>(size, -7.0)};
    std::vector<double> lower(static_cast<std::size_t>(n * (c.order - 1)), -7.0);
    std::vector<int> first(static_cast<std::size_t>(n), -7);
    // In either branch the basis call must come first: it fills lower and first, which the
    // derivative call then reads for the same knots and points.
    if (work) {
        BsplineMatrixKeepingLower(BsplineKnots{c.order, c.t.data(), nt}, x.data(), n,
                                  out.basis.data(), lower.data(), first.data(), *work);
        BsplineDerivativeFromLower(BsplineKnots{c.order, c.t.data(), nt}, x.data(), n, lower.data(),
                                   first.data(), out.derivative.data(), *work);
    } else {
        BsplineMatrixKeepingLower(c.order, c.t.data(), nt, x.data(), n, out.basis.data(),
                                  lower.data(), first.data());
        BsplineDerivativeFromLower(c.order, c.t.data(), nt, x.data(), n, lower.data(), first.data(),
                                   out.derivative.data());
    }
    return out;
}

// BsplineMatrixKeepingLower and BsplineDerivativeFromLower against BsplineMatrix
// and BsplineDerivative(..., 1): clamped and unclamped knots (points between
// the last two knots keep no level), repeated interior and end knots (infinite
// coefficients, so a zero read in place of another zero still shows), order 2,
// unordered and non-finite knots and points, below, on and beyond every knot.
TEST(BsplineDerivative, FromTheLowerLevelHasTheBitsOfTheDerivative)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<SparseCase> cases = OrderedKnotCases();
    // These are added here and not in the shared list: with an infinite last knot, the tests that
    // draw points between the end knots would have no finite range.
    cases.insert(cases.end(), {
                                  SparseCase{"UnclampedOrderTwo", 2, {-1, -0.5, 0.25, 0.5, 2}},
                                  SparseCase{"UnorderedKnots", 3, {0, 0, 0, 0.6, 0.2, 1, 1, 1}},
                                  SparseCase{"InfiniteKnot", 2, {0, 0, 0.5, inf, inf}},
                                  SparseCase{"NaNKnot", 3, {0, 0, 0, kNaN, 1, 1, 1}},
                              });
    for (const SparseCase& c : cases) {
        const std::vector<double> x = PointsAroundKnots(c.t);
        const int n = static_cast<int>(x.size()), nt = static_cast<int>(c.t.size());
        const int L = nt - c.order;
        // The references come from the separate basis and derivative routines, which do not see
        // the kept level, so an error in storing or reading it cannot cancel out.
        const std::vector<double> B = Matrix(c.order, c.t, x, -1);
        const std::vector<double> D = Matrix(c.order, c.t, x, 1);
        const KeptLevelValues kept = FromKeptLevel(c, x, nullptr);
        const std::vector<double>&Bk = kept.basis, &Dk = kept.derivative;
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < n; ++j) {
                const double b = B[j + i * n], bk = Bk[j + i * n];
                const double d = D[j + i * n], dk = Dk[j + i * n];
                ASSERT_TRUE(SameBits(bk, b) || (std::isnan(bk) && std::isnan(b)))
                    << c.name << " basis " << i << " at " << x[j];
                ASSERT_TRUE(SameBits(dk, d) || (std::isnan(dk) && std::isnan(d)))
                    << c.name << " derivative " << i << " at " << x[j];
            }
    }
}

// The derivative times coefficients from each row's non-zero entries against
// the whole derivative matrix from the kept level times the same coefficients
// (0.0 + D(j, 0) g_0 + D(j, 1) g_1 + ..., left to right): ordered knot vectors,
// points below the first knot, on and between knots, drawn and ordered points;
// coefficients with zeros of both signs and large values; refused (false) where
// a knot gap of the coefficients is zero, a point keeps no level, or a
// coefficient is not finite.
TEST(BsplineDerivative, TimesCoefficientsHasTheBitsOfTheMatrixProduct)
{
    const double inf = std::numeric_limits<double>::infinity();
    SplitMix64 draw{29};
    BsplineWork work; // one scratch for every case
    // Counts the variants in which a product was really computed, so that a routine refusing
    // everything could not pass.
    int products = 0;
    for (const SparseCase& c : OrderedKnotCases()) {
        const int nt = static_cast<int>(c.t.size()), L = nt - c.order, k = c.order;
        // Points that keep their level: below t[nt-2]; a zero row below t[0].
        std::vector<double> x;
        // The finiteness test drops the infinities and NaN. The bound is the last knot but one,
        // not the last: for the unclamped order-3 knots this leaves out points from 1 to 2.5,
        // which keep no level.
        for (double v : PointsAroundKnots(c.t))
            if (std::isfinite(v) && v < c.t[nt - 2]) x.push_back(v);
        for (int j = 0; j < 300; ++j) x.push_back(draw.Between(c.t[0] - 0.1, c.t[nt - 2]));
        const int n = static_cast<int>(x.size());
        const KeptLevelValues kept = FromKeptLevel(c, x, nullptr);
        // FromKeptLevel returns only the basis and the derivative, so the lower level is computed
        // again here to have lower and first at hand for the product.
        std::vector<double> lower(static_cast<std::size_t>(n * (k - 1)));
        std::vector<double> basis(static_cast<std::size_t>(n * L));
        std::vector<int> first(static_cast<std::size_t>(n));
        BsplineMatrixKeepingLower(k, c.t.data(), nt, x.data(), n, basis.data(), lower.data(),
                                  first.data());
        // At least two functions and the coefficients' knot gaps all positive.
        bool gapsPositive = L >= 2 && c.t[k] - c.t[1] > 0 && c.t[nt - 2] - c.t[L - 1] > 0;
        // These are the denominators of the interior derivative coefficients; the two end ones are
        // checked above. In the order-3 case with 0.4 three times, i = 3 gives t[5] - t[3] = 0, so
        // the product must be refused.
        for (int i = 1; i <= L - 2; ++i)
            gapsPositive =
                gapsPositive && c.t[i + k - 1] - c.t[i] > 0 && c.t[i + k] - c.t[i + 1] > 0;
        // Variant 0 keeps the drawn coefficients, variant 1 puts a zero of either sign at the two
        // ends, and variant 2 plants one non-finite value that must lead to a refusal.
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<double> gamma(static_cast<std::size_t>(L));
            for (int i = 0; i < L; ++i)
                gamma[i] = draw.Between(-3.0, 3.0) * (i % 3 == 0 ? 1e150 : 1.0);
            if (variant == 1) {
                gamma[0] = -0.0;
                gamma[L - 1] = 0.0;
            }
            // Odd orders get NaN and even orders infinity, so both kinds are tried over the list.
            if (variant == 2) gamma[L / 2] = (c.order % 2) ? kNaN : inf;
            std::vector<double> out(static_cast<std::size_t>(n), -7.0);
            const bool done =
                BsplineDerivativeTimes(BsplineKnots{k, c.t.data(), nt}, n, lower.data(),
                                       first.data(), gamma.data(), out.data(), work);
            EXPECT_EQ(done, gapsPositive && variant != 2) << c.name << " variant " << variant;
            if (!done) continue;
            for (int j = 0; j < n; ++j) {
                double ref = 0.0;
                // The reference adds all L terms, zero entries included. Skipping them gives the
                // same bits only while the coefficients are finite: a sum started at +0.0 is
                // unchanged by adding a zero, but 0 times infinity is NaN. This is why non-finite
                // coefficients are refused.
                for (int i = 0; i < L; ++i) ref = ref + kept.derivative[j + i * n] * gamma[i];
                ASSERT_TRUE(SameBits(out[j], ref) || (std::isnan(out[j]) && std::isnan(ref)))
                    << c.name << " variant " << variant << " at " << x[j];
            }
            ++products;
        }
        // A point between the last two knots keeps no level: refused.
        std::vector<double> xr = {c.t[nt - 2], 0.5 * (c.t[0] + c.t[nt - 1])};
        // Room for two points. The first lies exactly on t[nt - 2], and one such point is enough
        // to refuse the whole call.
        std::vector<double> lr(2 * static_cast<std::size_t>(k - 1)),
            br(2 * static_cast<std::size_t>(L));
        std::vector<int> fr(2);
        BsplineMatrixKeepingLower(k, c.t.data(), nt, xr.data(), 2, br.data(), lr.data(), fr.data());
        // Finite coefficients, so they cannot be the reason for the refusal. Where the knot gaps
        // are positive, only the point without a level is left to cause it.
        std::vector<double> gamma(static_cast<std::size_t>(L), 1.0), out(2);
        EXPECT_FALSE(BsplineDerivativeTimes(BsplineKnots{k, c.t.data(), nt}, 2, lr.data(),
                                            fr.data(), gamma.data(), out.data(), work))
            << c.name;
    }
    // Six of the ten knot vectors have positive gaps throughout, and two of the three variants are
    // finite: 6 * 2 = 12. Changing the shared list of cases can change this number.
    EXPECT_GE(products, 12); // the product itself was compared, not only refusals
}

// The basis rows and the derivative from the kept level where many points share
// a span (evaluated several at a time, the last group of a span part-filled),
// with one scratch reused across knot vectors, orders and sizes that grow and
// shrink: every value against the direct recursion and BsplineDerivative.
TEST(BsplineMatrix, ManyPointsPerSpanWithReusedScratchHaveTheTableBits)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<SparseCase> cases = OrderedKnotCases();
    cases.push_back({"NegativeZeroKnots", 3, {-0.0, -0.0, -0.0, 0.5, 1, 1, 1}});
    std::mt19937 gen(11);
    BsplineWork work;
    // Small sizes follow large ones, so a call may find longer leftovers from an earlier one in
    // the scratch. Sizes next to each other such as 7, 8 and 9 vary how full the last group of a
    // span is.
    const int sizes[] = {1, 7, 8, 9, 23, 300, 5, 1001};
    int round = 0;
    for (const int size : sizes) {
        for (const SparseCase& c : cases) {
            // The round number runs on across sizes. With eleven cases per size, the sorted and
            // the knot-point rounds fall on different knot vectors from one size to the next.
            ++round;
            const int nt = static_cast<int>(c.t.size()), L = nt - c.order;
            const double lo = c.t.front(), hi = c.t.back();
            // Reaches a tenth of the range below the first knot and a twentieth beyond the last,
            // for example -0.2 to 2.1 for knots from 0 to 2, so zero rows and the continued last
            // span both occur.
            std::uniform_real_distribution<double> u(lo - 0.1 * (hi - lo), hi + 0.05 * (hi - lo));
            std::vector<double> x;
            for (int j = 0; j < size; ++j) x.push_back(u(gen));
            // Sorting has to come before the special points are added: NaN breaks the ordering
            // that std::sort requires.
            if (round % 3 == 0) std::sort(x.begin(), x.end());
            if (round % 4 == 0) { // points on the knots, -0.0 and non-finite among them
                for (double k : c.t) x.insert(x.begin() + static_cast<long>(x.size() / 2), k);
                x.push_back(-0.0);
                x.push_back(kNaN);
                x.push_back(inf);
            }
            // Taken after the insertions, which can make n larger than size.
            const int n = static_cast<int>(x.size());
            // This reference is computed without the shared scratch, so stale contents there can
            // only affect the values under test.
            const std::vector<double> D = Matrix(c.order, c.t, x, 1);
            const KeptLevelValues kept = FromKeptLevel(c, x, &work);
            const std::vector<double>&Bk = kept.basis, &Dk = kept.derivative;
            std::vector<double> Bm(static_cast<std::size_t>(n * L), -7.0);
            // Runs on the scratch just used for the kept level of the same points, so the two
            // kinds of call also follow each other on one work object.
            BsplineMatrix(c.order, c.t.data(), nt, x.data(), n, Bm.data(), work);
            for (int i = 0; i < L; ++i)
                for (int j = 0; j < n; ++j) {
                    const double b = DirectBasis(c.order, c.t, i, x[j]), bk = Bk[j + i * n];
                    const double bm = Bm[j + i * n];
                    ASSERT_TRUE(SameBits(bm, b) || (std::isnan(bm) && std::isnan(b)))
                        << c.name << " n " << n << " matrix " << i << " at " << x[j];
                    const double d = D[j + i * n], dk = Dk[j + i * n];
                    ASSERT_TRUE(SameBits(bk, b) || (std::isnan(bk) && std::isnan(b)))
                        << c.name << " n " << n << " basis " << i << " at " << x[j];
                    ASSERT_TRUE(SameBits(dk, d) || (std::isnan(dk) && std::isnan(d)))
                        << c.name << " n " << n << " derivative " << i << " at " << x[j];
                }
        }
    }
}
