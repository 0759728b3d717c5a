// Tests of the pseudo-random numbers. This translation unit includes
// <cstdlib> and calls the C library's rand() beside the toolkit's rand overload.
#include <cstdlib>

#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// The two functions share a name and are told apart by their arguments alone: an empty list picks
// the C library, three arguments pick the overload.
TEST(RandOverload, CoexistsWithTheCLibraryRand)
{
    std::srand(1);
    const int c = rand(); // the C library's rand()
    const int c2 = std::rand();
    EXPECT_GE(c, 0);
    EXPECT_GE(c2, 0);
    double s = 0.0, u[1];
    rand(u, 1, &s); // the toolkit's overload
    EXPECT_EQ(u[0], 0.2113189697265625);
}

// Each step replaces s by the remainder of 2053 * s + 13849 modulo 65536 and returns s / 65536.
// From 13849 the sum is 28445846 = 434 * 65536 + 3222, hence the second value. The state left
// behind is the last numerator.
TEST(Rand, FromStateZero)
{
    double s = 0.0, u[4];
    rand(u, 4, &s);
    EXPECT_EQ(u[0], 13849.0 / 65536);
    EXPECT_EQ(u[0], 0.2113189697265625);
    EXPECT_EQ(u[1], 3222.0 / 65536);
    EXPECT_EQ(u[1], 0.049163818359375);
    EXPECT_EQ(u[2], 9479.0 / 65536);
    EXPECT_EQ(u[3], 10044.0 / 65536);
    EXPECT_EQ(s, 10044.0);
}

// The state carries everything between calls, so two calls of two give the numbers of one call of
// four.
TEST(Rand, SuccessiveCallsContinueOneStream)
{
    double s = 0.0, a[2], b[2];
    rand(a, 2, &s);
    rand(b, 2, &s);
    EXPECT_EQ(b[0], 9479.0 / 65536);
    EXPECT_EQ(b[1], 10044.0 / 65536);
}

TEST(Rand, FromStateHalfKeepsTheFraction)
{
    double s = 0.5, u[3];
    rand(u, 3, &s);
    EXPECT_EQ(u[0], 14875.5 / 65536);
    EXPECT_EQ(u[0], 0.22698211669921875);
    // 2053 * 14875.5 + 13849 = 30553250.5 = 466 * 65536 + 13474.5.
    EXPECT_EQ(u[1], 13474.5 / 65536);
    // An odd multiplier keeps a half a half, so a state that starts at 0.5 does not fall onto
    // whole numbers.
    EXPECT_NE(s, std::floor(s));
}

TEST(Rand, CountZeroOrNegativeTouchesNothing)
{
    double s = 123.0, u[1] = {-1.0};
    rand(u, 0, &s);
    rand(u, -5, &s);
    randn(u, 0, 0.0, 1.0, &s);
    randn(u, -1, 0.0, 1.0, &s);
    EXPECT_EQ(s, 123.0);
    EXPECT_EQ(u[0], -1.0);
}

// No state repeats in 65536 steps and each is a whole number from 0 to 65535, so all of them occur
// once. The range checks on u come first because they also keep the index into seen in bounds.
TEST(Rand, FullPeriodOverWholeNumbers)
{
    std::vector<char> seen(65536, 0);
    double s = 0.0, u;
    for (int i = 0; i < 65536; ++i) {
        rand(&u, 1, &s);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_EQ(s, std::floor(s));
        ASSERT_FALSE(seen[static_cast<int>(s)]);
        seen[static_cast<int>(s)] = 1;
    }
    EXPECT_EQ(s, 0.0); // back at the start after 65536 steps
}

TEST(Rand, LargeSeedInsideTheDefinedRange)
{
    // State 1e10: x = 2053e10 + 13849 < 2^47; the remainder is exact.
    double s = 1e10, u;
    rand(&u, 1, &s);
    const double x = 2053.0 * 1e10 + 13849.0;
    EXPECT_EQ(s, x - std::floor(x / 65536) * 65536);
    EXPECT_EQ(s, std::fmod(x, 65536.0));
    EXPECT_EQ(u, s / 65536);
}

// The product for 6.9e10 is about 1.417e14, just above 2^47, where the quotient by 65536 no longer
// fits a 32-bit int. The remainder takes the sign of x, so -1e20 may give a negative u.
TEST(Rand, StatesBeyondTheQuotientRangeUseTheExactRemainder)
{
    for (double s0 : {6.9e10, 1e12, 3.3e15, 1e300, -1e20}) {
        double s = s0, u;
        rand(&u, 1, &s);
        const double x = 2053.0 * s0 + 13849.0;
        EXPECT_EQ(s, std::fmod(x, 65536.0)) << s0;
        EXPECT_EQ(u, s * (1.0 / 65536));
        EXPECT_GT(u, -1.0);
        EXPECT_LT(u, 1.0);
        if (s0 > 0) {
            EXPECT_GE(u, 0.0);
        }
    }
    // A multiple of 65536 far beyond the range gives +0, as the in-range subtraction does.
    double s = (0x1p60 - 13849.0) / 2053.0, u;
    const double x = 2053.0 * s + 13849.0;
    rand(&u, 1, &s);
    EXPECT_EQ(s, std::fmod(x, 65536.0));
    EXPECT_FALSE(std::signbit(s));
}

TEST(Rand, QuotientRangeBoundaries)
{
    // x = -2^47 exactly: the quotient -2^31 still fits; remainder 0.
    double s = (-0x1p47 - 13849.0) / 2053.0;
    // The division above rounds, so this confirms that the state really lands on the boundary
    // before the result is judged.
    ASSERT_EQ(2053.0 * s + 13849.0, -0x1p47);
    double u;
    rand(&u, 1, &s);
    EXPECT_EQ(s, 0.0);
    // EXPECT_EQ accepts -0.0 as 0.0, so the sign is checked apart; fmod of this negative multiple
    // would give -0.0.
    EXPECT_FALSE(std::signbit(s));
}

// The quotient is truncated toward zero, not floored, so a negative x leaves a remainder between
// -65536 and 0 and u stays above -1.
TEST(Rand, NegativeStateGivesNonPositiveNumbers)
{
    double s = -10.0, u[1];
    rand(u, 1, &s);
    // x = -20530 + 13849 = -6681; remainder keeps the sign.
    EXPECT_EQ(s, -6681.0);
    EXPECT_EQ(u[0], -6681.0 / 65536);
    double s2 = -100.0, v;
    rand(&v, 1, &s2); // x = -191451, quotient -2: remainder -60379
    EXPECT_EQ(s2, -191451.0 + 2 * 65536.0);
    EXPECT_GT(v, -1.0);
    EXPECT_LE(v, 0.0);
}

TEST(Rand, NonFiniteStateGivesNaN)
{
    for (double s0 : {kNaN, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}) {
        double s = s0, u[3], z[2];
        rand(u, 3, &s);
        for (double v : u) EXPECT_TRUE(std::isnan(v));
        EXPECT_TRUE(std::isnan(s));
        s = s0;
        randn(z, 2, 0.0, 1.0, &s);
        for (double v : z) EXPECT_TRUE(std::isnan(v));
    }
    // 1e308 * 2053 overflows to +Inf in step 1.
    double s = 1e308, u;
    rand(&u, 1, &s);
    EXPECT_TRUE(std::isnan(u));
}

// Each normal number uses twelve uniforms, so the final state is the one reached after 24 steps
// from 0.
TEST(Randn, FromStateZero)
{
    double s = 0.0, z[2];
    randn(z, 2, 0.0, 1.0, &s);
    EXPECT_EQ(z[0], -1.092681884765625);
    EXPECT_EQ(z[1], -0.876617431640625);
    EXPECT_EQ(s, 23848.0);
}

TEST(Randn, IsTheSumOfTwelveUniforms)
{
    double s1 = 777.25, s2 = 777.25, z[3], u[36];
    randn(z, 3, 2.0, 0.5, &s1);
    rand(u, 36, &s2);
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int r = 0; r < 12; ++r) sum = sum + u[12 * i + r];
        // The comparison is exact, so the order of operations matters: add the twelve from left to
        // right, subtract 6, scale, then shift.
        EXPECT_EQ(z[i], (sum - 6.0) * 0.5 + 2.0);
    }
    EXPECT_EQ(s1, s2);
}

// A zero scale must not skip the draws: three numbers still consume 36 uniforms, so later values
// of the stream do not depend on the scale.
TEST(Randn, ZeroScaleGivesTheMeanAndAdvances)
{
    double s = 0.0, z[3];
    randn(z, 3, 4.5, 0.0, &s);
    for (double v : z) EXPECT_EQ(v, 4.5);
    double s2 = 0.0, u[36];
    rand(u, 36, &s2);
    EXPECT_EQ(s, s2);
}

TEST(Randn, RoughMoments)
{
    double s = 1.0;
    const int n = 20000;
    std::vector<double> z(n);
    randn(z.data(), n, 1.0, 2.0, &s);
    double m = 0, v = 0;
    for (double x : z) m += x;
    m /= n;
    for (double x : z) v += (x - m) * (x - m);
    v /= n;
    EXPECT_NEAR(m, 1.0, 0.1);
    EXPECT_NEAR(v, 4.0, 0.3);
    for (double x : z) {
        // A sum of twelve numbers in [0, 1) less 6 lies in [-6, 6); times 2 plus 1 this gives the
        // bounds -11 and 13, which hold for every draw, unlike the approximate moments above.
        EXPECT_GE(x, 1.0 - 12.0);
        EXPECT_LT(x, 1.0 + 12.0);
    }
}
