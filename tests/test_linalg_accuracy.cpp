// Least squares on badly scaled designs: a row that dominates several columns
// (one weight of 1e9 under local spline-like columns, one row of every column
// times 1e9), offsets that leave a column nearly parallel to the intercept and
// columns of very different scales. The Gram-Schmidt factors lose
// orthogonality there unless the columns that cancelled are projected once
// more; the residual sums are checked against a Householder solve in long
// double, against sum(y.^2) and against nested fits.
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Residual sum of the least-squares fit by Householder QR in long double (no
// pivoting, the columns independent in every design here).
long double HouseholderRss(std::vector<double> Xd, std::vector<double> yd, int nr, int nc)
{
    std::vector<long double> X(Xd.begin(), Xd.end()), y(yd.begin(), yd.end());
    for (int j = 0; j < nc; ++j) {
        long double* a = X.data() + static_cast<std::size_t>(j) * nr;
        long double ss = 0;
        for (int k = j; k < nr; ++k) ss += a[k] * a[k];
        const long double alpha = a[j] >= 0 ? -std::sqrt(ss) : std::sqrt(ss);
        a[j] -= alpha;
        const long double vtv = -2 * alpha * a[j];
        if (vtv == 0) continue;
        auto reflect = [&](long double* c) {
            long double s = 0;
            for (int k = j; k < nr; ++k) s += a[k] * c[k];
            const long double f = 2 * s / vtv;
            for (int k = j; k < nr; ++k) c[k] -= f * a[k];
        };
        for (int c = j + 1; c < nc; ++c) reflect(X.data() + static_cast<std::size_t>(c) * nr);
        reflect(y.data());
    }
    long double rss = 0;
    for (int k = nc; k < nr; ++k) rss += y[k] * y[k];
    return rss;
}

// |y - X beta|^2 in long double.
long double RssOf(const std::vector<double>& X, const std::vector<double>& y,
                  const std::vector<double>& beta, int nr, int nc)
{
    long double rss = 0;
    for (int k = 0; k < nr; ++k) {
        long double f = 0;
        for (int j = 0; j < nc; ++j) f += static_cast<long double>(X[k + j * nr]) * beta[j];
        const long double r = y[k] - f;
        rss += r * r;
    }
    return rss;
}

struct Case {
    const char* name;
    int nr, nc;
    bool cancels; // some column keeps less than 1e-6 of its norm after the first pass
    void (*make)(std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g);
};

// Local hat columns over t in [0, 1] times a weight (the shape of a spline
// block of a varying coefficient), a linear column first; y smooth plus noise.
void Hats(std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g)
{
    for (int k = 0; k < nr; ++k) {
        const double t = (k + 0.5) / nr, w = 0.5 + g.Uniform();
        X[k] = std::cos(1.3 * k);
        for (int j = 1; j < nc; ++j) {
            const double c = (j - 1.0) / (nc - 2), h = 1.5 / (nc - 2);
            const double v = 1.0 - std::fabs(t - c) / h;
            X[k + j * nr] = w * (v > 0 ? v : 0.0);
        }
        y[k] = std::sin(3 * t) + w * t * t + 0.2 * g.Normal();
    }
}

// An intercept and two unit-variance columns shifted by `offset`.
void Offsets(std::vector<double>& X, std::vector<double>& y, int nr, int, SplitMix64& g,
             double offset)
{
    for (int k = 0; k < nr; ++k) {
        const double a = g.Normal(), b = g.Normal();
        X[k] = 1.0;
        X[k + nr] = offset + a;
        X[k + 2 * nr] = offset + b;
        y[k] = 2.0 + a - 0.5 * b + 0.1 * g.Normal();
    }
}

const Case kCases[] = {
    {"ordinary hats", 60, 12, false, Hats},
    {"hats, one weight 1e9", 60, 12, true,
     [](std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g) {
         Hats(X, y, nr, nc, g);
         for (int j = 1; j < nc; ++j) X[24 + j * nr] *= 1e9; // the weight of row 24
     }},
    {"hats, two weights 1e8 and 1e9, more rows", 150, 16, true,
     [](std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g) {
         Hats(X, y, nr, nc, g);
         for (int j = 1; j < nc; ++j) {
             X[40 + j * nr] *= 1e8;
             X[101 + j * nr] *= 1e9;
         }
     }},
    {"normal columns, one row times 1e9", 80, 6, true,
     [](std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g) {
         for (double& v : X) v = g.Normal();
         for (double& v : y) v = g.Normal();
         for (int j = 0; j < nc; ++j) X[3 + j * nr] *= 1e9;
     }},
    {"intercept and two columns offset by 1e5", 100, 3, false,
     [](std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g) {
         Offsets(X, y, nr, nc, g, 1e5);
     }},
    {"intercept and two columns offset by 1e7", 100, 3, true,
     [](std::vector<double>& X, std::vector<double>& y, int nr, int nc, SplitMix64& g) {
         Offsets(X, y, nr, nc, g, 1e7);
     }},
    {"a column times 1e-9, one times 1e9", 50, 5, false,
     [](std::vector<double>& X, std::vector<double>& y, int nr, int, SplitMix64& g) {
         for (double& v : X) v = g.Normal();
         for (double& v : y) v = g.Normal();
         for (int k = 0; k < nr; ++k) {
             X[k + nr] *= 1e-9;
             X[k + 3 * nr] *= 1e9;
         }
     }},
};

// Both least-squares entries give the Householder residual sum to a relative
// 1e-9, never above sum(y.^2), and not above the fit without the last column.
TEST(LeastSquaresAccuracy, BadlyScaledDesignsGiveTheStableResidualSum)
{
    for (const Case& cs : kCases) {
        SplitMix64 g{101};
        std::vector<double> X(static_cast<std::size_t>(cs.nr) * cs.nc), y(cs.nr);
        cs.make(X, y, cs.nr, cs.nc, g);
        long double yy = 0;
        for (double v : y) yy += static_cast<long double>(v) * v;
        const long double stable = HouseholderRss(X, y, cs.nr, cs.nc);
        const long double nestedStable = HouseholderRss(X, y, cs.nr, cs.nc - 1);
        ASSERT_LE(stable, nestedStable * (1 + 1e-12L)) << cs.name; // the oracle's own premise
        for (int independent = 0; independent < 2; ++independent) {
            const std::string what =
                std::string(cs.name) + (independent ? " (OLSIndependent)" : " (OLS)");
            auto fit = [&](int nc) {
                std::vector<double> beta(nc, -7.0);
                if (independent)
                    OLSIndependent(beta.data(), X.data(), y.data(), cs.nr, nc);
                else
                    OLS(beta.data(), X.data(), y.data(), cs.nr, nc);
                return RssOf(X, y, beta, cs.nr, nc);
            };
            const long double rss = fit(cs.nc), nested = fit(cs.nc - 1);
            EXPECT_LE(std::fabs(rss - stable), 1e-9L * stable)
                << what << ": " << rss << " vs " << stable;
            EXPECT_LE(rss, yy) << what;
            EXPECT_LE(rss, nested * (1 + 1e-9L)) << what;
        }
    }
}

// The designs whose columns cancel take the second pass: their factors are
// orthonormal to rounding.
TEST(LeastSquaresAccuracy, FactorsOfBadlyScaledDesignsStayOrthonormal)
{
    for (const Case& cs : kCases) {
        if (!cs.cancels) continue;
        SplitMix64 g{101};
        std::vector<double> X(static_cast<std::size_t>(cs.nr) * cs.nc), y(cs.nr);
        cs.make(X, y, cs.nr, cs.nc, g);
        std::vector<double> Q(X.size()), R(static_cast<std::size_t>(cs.nc) * cs.nc);
        QRDecompN(Q.data(), R.data(), X.data(), cs.nr, cs.nc);
        double worst = 0;
        for (int i = 0; i < cs.nc; ++i)
            for (int j = 0; j <= i; ++j) {
                long double s = 0;
                for (int k = 0; k < cs.nr; ++k)
                    s += static_cast<long double>(Q[k + i * cs.nr]) * Q[k + j * cs.nr];
                const double e = static_cast<double>(std::fabs(s - (i == j ? 1 : 0)));
                if (e > worst) worst = e;
            }
        EXPECT_LE(worst, 1e-12) << cs.name;
    }
}

} // namespace
