// kavrel with option KernelSums 1 (running kernel sums for the bandwidth
// search, the grid estimates, the bootstrap links and the new rows) against
// the exact sums on a table of cases: within the stated relative error where
// the running sums enter, the same bits where they do not (the spline fit,
// its scores, the variances and the bias), and the same bits for any thread
// count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"
#include "tests/test_kavrel_data.h"

namespace {

// Stated accuracy of the running sums: max |running - exact| relative to the
// largest response the kernel fit smooths (bootstrap responses reach 1.62
// times max |y| through their multipliers).
const double kRelativeError = 1e-10;

struct Case {
    const char* name;
    int n, p, d, q, K;
    bool selectH;
    int B, newRows, G;
    double yScale;  // y multiplied by it
    double tieStep; // Z rounded to multiples of it (0: as drawn)
};

struct Problem {
    Case t;
    std::vector<double> data, theta0, grid, f, R, rows;
    int J = 10, J1 = 2, J2 = 2, T = 2;
    std::vector<int> cand;
    double yMax = 0.0;
};

Problem MakeProblem(const Case& t)
{
    Problem s;
    s.t = t;
    const std::size_t N = t.n;
    s.data = KavrelData(t.n, t.p, t.d, t.q, 0.2, 777.0 + t.n);
    for (std::size_t i = 0; i < N; ++i) {
        s.data[i] *= t.yScale;
        s.yMax = std::max(s.yMax, std::fabs(s.data[i]));
    }
    if (t.tieStep > 0.0)
        for (std::size_t i = 0; i < N * t.p; ++i) {
            double& z = s.data[N * (1 + t.d) + i];
            z = t.tieStep * std::round(z / t.tieStep);
        }
    s.theta0.assign(static_cast<std::size_t>(t.p) * t.q, 1.0);
    for (int k = 0; k < t.q; ++k)
        for (int i = 0; i < t.G; ++i) s.grid.push_back(-0.7 + 1.4 * i / (t.G - 1));
    for (int k = 0; k < t.q; ++k) s.f.push_back(0.5);
    for (int k = 0; k < t.q; ++k)
        for (int j = 0; j < s.J; ++j) s.R.push_back(0.4 + 0.15 * j);
    s.cand = {t.K};
    // New rows [X Z W] (m x (d + p + q)): inside the data's index range.
    const std::size_t width = t.d + t.p + t.q, M = t.newRows;
    s.rows.resize(M * width);
    for (std::size_t i = 0; i < M; ++i)
        for (std::size_t j = 0; j < width; ++j)
            s.rows[i + j * M] = j < static_cast<std::size_t>(t.d + t.p)
                                    ? 0.6 * std::sin(1.7 * i + 2.3 * j)
                                    : (j == static_cast<std::size_t>(t.d + t.p) ? 1.0 : 1.2);
    return s;
}

struct Result {
    std::vector<double> theta, c, est, cp, bias, var, links, h, newLinks, newVar;
    double sigma2 = 0.0, K = 0.0;
};

Result Fit(const Problem& s, int threads, bool running)
{
    const Case& t = s.t;
    const std::size_t G = t.G, Q = t.q, M = t.newRows;
    Result r;
    r.theta.resize(t.p * Q);
    r.c.resize(Q * (t.d + 4 + t.K));
    r.est.resize(G * Q);
    r.cp.resize(Q * (t.p + t.d) * Q * (t.p + t.d));
    r.bias.resize(G * Q);
    r.var.resize(G * Q);
    r.links.resize(G * Q * t.B);
    r.h.resize(Q);
    KavrelExtras x;
    x.par.threads = threads;
    x.kernel.runningSums = running;
    x.bands.kernel = x.kernel;
    x.newRows.kernel = x.kernel;
    x.bands.replicates = t.B;
    x.bands.seed = 11.0;
    KavrelResults out{r.theta.data(), r.c.data(),   r.est.data(), r.cp.data(),
                      r.bias.data(),  r.var.data(), &r.sigma2};
    out.bandwidths = r.h.data();
    out.bands.links = r.links.data();
    std::vector<double> index(M * Q), linear(M * Q), status(M * Q), fitted(M);
    if (M > 0) {
        r.newLinks.resize(M * Q);
        r.newVar.resize(M * Q);
        x.newRows.rows = s.rows.data();
        x.newRows.count = t.newRows;
        out.newRows.index = index.data();
        out.newRows.linear = linear.data();
        out.newRows.links = r.newLinks.data();
        out.newRows.variance = r.newVar.data();
        out.newRows.status = status.data();
        out.newRows.fitted = fitted.data();
    }
    r.K = Estimate(out,
                   KavrelInputs{s.data.data(), s.theta0.data(), t.n, t.p, t.d, t.q, 4,
                                FitSettings{t.K, 1e-6, 50, s.cand.data(), 1, false},
                                BandwidthSettings{s.f.data(), s.R.data(), s.J, s.J1, s.J2, s.T},
                                t.selectH, s.grid.data(), t.G},
                   x);
    return r;
}

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double e = std::fabs(a[i] - b[i]);
        worst = std::isnan(e) ? INFINITY : std::max(worst, e);
    }
    return worst;
}

void ExpectSame(const std::vector<double>& a, const std::vector<double>& b, const char* what,
                const char* name)
{
    EXPECT_EQ(a.size(), b.size()) << name << ": " << what;
    EXPECT_TRUE(SameBits(a.data(), b.data(), std::min(a.size(), b.size()))) << name << ": " << what;
}

const std::vector<Case>& Cases()
{
    // name, n, p, d, q, K, selectH, B, newRows, G, yScale, tieStep
    static const std::vector<Case> cases = {
        {"rule, one link", 1200, 2, 1, 1, 3, false, 0, 0, 50, 1.0, 0.0},
        {"search, two links", 1500, 3, 2, 2, 3, true, 0, 0, 50, 1.0, 0.0},
        {"fine grid", 2000, 2, 1, 2, 3, false, 0, 0, 800, 1.0, 0.0},
        {"bootstrap links", 800, 2, 1, 2, 2, false, 4, 0, 30, 1.0, 0.0},
        {"new rows", 1000, 2, 1, 2, 3, false, 0, 600, 20, 1.0, 0.0},
        {"tied index values, search", 1500, 2, 1, 2, 3, true, 0, 0, 60, 1.0, 0.125},
        {"huge scale", 900, 2, 1, 1, 3, true, 2, 100, 40, 1e9, 0.0},
        {"tiny scale", 900, 2, 1, 1, 3, true, 2, 100, 40, 1e-9, 0.0},
    };
    return cases;
}

TEST(KavrelRunningSums, WithinTheStatedErrorOfTheExactSums)
{
    for (const Case& c : Cases()) {
        const Problem s = MakeProblem(c);
        const Result exact = Fit(s, 1, false);
        const Result running = Fit(s, 1, true);
        // Where no running sum enters: the same bits.
        ExpectSame(running.theta, exact.theta, "theta", c.name);
        ExpectSame(running.c, exact.c, "coefficients", c.name);
        ExpectSame(running.cp, exact.cp, "cross-products", c.name);
        ExpectSame(running.h, exact.h, "bandwidths", c.name);
        ExpectSame(running.var, exact.var, "variances", c.name);
        ExpectSame(running.bias, exact.bias, "bias", c.name);
        ExpectSame(running.newVar, exact.newVar, "new rows' variances", c.name);
        EXPECT_EQ(running.sigma2, exact.sigma2) << c.name;
        // Where they do: within the stated error.
        const double tolerance = kRelativeError * s.yMax;
        EXPECT_LE(LargestDifference(running.est, exact.est), tolerance) << c.name << ": grid";
        EXPECT_LE(LargestDifference(running.links, exact.links), 1.62 * tolerance)
            << c.name << ": bootstrap links";
        EXPECT_LE(LargestDifference(running.newLinks, exact.newLinks), tolerance)
            << c.name << ": new rows";
        // And they do enter: the option reaches every stage it names.
        EXPECT_GT(LargestDifference(running.est, exact.est), 0.0) << c.name << ": grid";
        if (c.B > 0)
            EXPECT_GT(LargestDifference(running.links, exact.links), 0.0)
                << c.name << ": bootstrap";
        if (c.newRows > 0)
            EXPECT_GT(LargestDifference(running.newLinks, exact.newLinks), 0.0)
                << c.name << ": new rows";
        std::printf("%-28s grid %.2e  bootstrap %.2e  new rows %.2e (of max |y|)\n", c.name,
                    LargestDifference(running.est, exact.est) / s.yMax,
                    LargestDifference(running.links, exact.links) / s.yMax,
                    LargestDifference(running.newLinks, exact.newLinks) / s.yMax);
    }
}

TEST(KavrelRunningSums, SameBitsForAnyThreadCount)
{
    for (const Case& c : Cases()) {
        const Problem s = MakeProblem(c);
        const Result one = Fit(s, 1, true);
        for (int threads : {2, 5}) {
            const Result more = Fit(s, threads, true);
            ExpectSame(more.theta, one.theta, "theta", c.name);
            ExpectSame(more.c, one.c, "coefficients", c.name);
            ExpectSame(more.h, one.h, "bandwidths", c.name);
            ExpectSame(more.est, one.est, "grid estimates", c.name);
            ExpectSame(more.var, one.var, "variances", c.name);
            ExpectSame(more.bias, one.bias, "bias", c.name);
            ExpectSame(more.links, one.links, "bootstrap links", c.name);
            ExpectSame(more.newLinks, one.newLinks, "new rows", c.name);
            ExpectSame(more.newVar, one.newVar, "new rows' variances", c.name);
        }
    }
}

} // namespace
