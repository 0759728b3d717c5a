// Tests of the regularised incomplete beta function and the F distribution's
// upper tail against values computed to 40 digits in arbitrary precision, the
// closed forms of small parameters and printed table quantiles.
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct BetaCase {
    double x, a, b, expected;
};

// Reference values of I_x(a, b) (mpmath.betainc, 40 digits, rounded to 20).
const BetaCase kBetaCases[] = {
    {0.3, 2.5, 4.0, 0.35219758590676721388},     {0.4, 50, 60, 0.12470685834310036008},
    {0.05, 0.5, 0.5, 0.1435662931287062748},     {0.999, 0.1, 2.0, 0.9999999449669764693},
    {0.2, 1e-3, 5.0, 0.99978344564642765807},    {0.7, 300.0, 120.0, 0.25563020379089417122},
    {0.5, 1000, 1000.5, 0.50446058896391272839}, {1e-5, 0.5, 3, 0.0059292310844635447975},
};

} // namespace

TEST(IncompleteBeta, MatchesHighPrecisionValues)
{
    for (const BetaCase& c : kBetaCases) {
        const double got = RegularizedIncompleteBeta(c.x, c.a, c.b);
        EXPECT_NEAR(got, c.expected, 1e-11 * c.expected) << c.x << " " << c.a << " " << c.b;
        // Symmetry I_x(a, b) = 1 - I_{1-x}(b, a), through the other branch.
        EXPECT_NEAR(1.0 - RegularizedIncompleteBeta(1.0 - c.x, c.b, c.a), c.expected, 1e-11)
            << c.x << " " << c.a << " " << c.b;
    }
}

TEST(IncompleteBeta, ClosedForms)
{
    // I_x(1, 1) = x, I_x(a, 1) = x^a, I_x(1, b) = 1 - (1 - x)^b, I_{1/2}(a, a) = 1/2.
    for (double x : {1e-8, 0.1, 0.37, 0.5, 0.81, 0.999999}) {
        EXPECT_NEAR(RegularizedIncompleteBeta(x, 1.0, 1.0), x, 1e-15);
        EXPECT_NEAR(RegularizedIncompleteBeta(x, 3.5, 1.0), std::pow(x, 3.5), 1e-14);
        EXPECT_NEAR(RegularizedIncompleteBeta(x, 1.0, 7.0), 1.0 - std::pow(1.0 - x, 7.0), 1e-14);
    }
    for (double a : {0.01, 0.5, 2.0, 40.0, 5000.0})
        EXPECT_NEAR(RegularizedIncompleteBeta(0.5, a, a), 0.5, 2e-11) << a;
}

TEST(IncompleteBeta, EndsAndInvalidParameters)
{
    EXPECT_EQ(RegularizedIncompleteBeta(0.0, 2.0, 3.0), 0.0);
    EXPECT_EQ(RegularizedIncompleteBeta(-1.0, 2.0, 3.0), 0.0);
    EXPECT_EQ(RegularizedIncompleteBeta(1.0, 2.0, 3.0), 1.0);
    EXPECT_EQ(RegularizedIncompleteBeta(7.0, 2.0, 3.0), 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    for (double a : {0.0, -1.0, kNaN, inf}) {
        EXPECT_TRUE(std::isnan(RegularizedIncompleteBeta(0.5, a, 2.0))) << a;
        EXPECT_TRUE(std::isnan(RegularizedIncompleteBeta(0.5, 2.0, a))) << a;
    }
    EXPECT_TRUE(std::isnan(RegularizedIncompleteBeta(kNaN, 2.0, 3.0)));
}

TEST(FTail, TableQuantilesAndHighPrecisionValues)
{
    struct Case {
        double f, df1, df2, expected, tolerance; // relative
    };
    const Case cases[] = {
        // Printed quantiles: F_0.95(3, 10), F_0.99(5, 20), F_0.95(1, 1), t_0.975(10)^2.
        {3.708265, 3, 10, 0.049999994000080024419, 1e-12},
        {4.102685, 5, 20, 0.0099999959942884125108, 1e-12},
        {161.4476, 1, 1, 0.05000000598309206574, 1e-12},
        {2.228139 * 2.228139, 1, 10, 0.049999987452882568961, 1e-12},
        // Sizes of the link tests: many residual degrees of freedom, both tails.
        {1.2, 6, 480, 0.30485646051559663247, 1e-12},
        {0.3, 4, 200, 0.87770685089332190488, 1e-12},
        {25.0, 6, 1980, 1.0029461231196240358e-28, 1e-11},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FUpperTail(c.f, c.df1, c.df2), c.expected, c.tolerance * c.expected)
            << c.f << " " << c.df1 << " " << c.df2;
}

TEST(FTail, EndsAndInvalidInputs)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(FUpperTail(0.0, 3, 10), 1.0);
    EXPECT_EQ(FUpperTail(-2.0, 3, 10), 1.0);
    EXPECT_EQ(FUpperTail(inf, 3, 10), 0.0);
    EXPECT_TRUE(std::isnan(FUpperTail(kNaN, 3, 10)));
    EXPECT_TRUE(std::isnan(FUpperTail(1.0, 0, 10)));
    EXPECT_TRUE(std::isnan(FUpperTail(1.0, 3, -1)));
    EXPECT_TRUE(std::isnan(FUpperTail(1.0, inf, 10)));
    // Decreasing in f.
    double last = 1.0;
    for (double f = 0.05; f < 30.0; f *= 1.3) {
        const double p = FUpperTail(f, 4, 37);
        EXPECT_LT(p, last) << f;
        last = p;
    }
}
