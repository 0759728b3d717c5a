// Kernel tables by running sums (RunningKernelTable) against the exact window
// sums on a table of cases (ties, window edges, offsets, huge and tiny scales,
// clusters, points off the data), the same bits for any thread count, and the
// exact bits wherever an input is not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/window.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

namespace {

// Stated accuracy: max |running - exact| over the points, relative to max |y|.
const double kRelativeError = 1e-10;

struct Case {
    std::string name;
    std::vector<double> x, v, y, grid;
    double h;
};

struct Mode {
    Parallel par;
    KernelSettings kernel;
};

Mode Threads(int t, bool running)
{
    Mode mode;
    mode.par.threads = t;
    mode.kernel.runningSums = running;
    return mode;
}

std::vector<double> Table(const Case& c, const Mode& mode)
{
    const Parallel& par = mode.par;
    std::vector<LinkAxis> links;
    const int n = static_cast<int>(c.x.size()), G = static_cast<int>(c.grid.size());
    OrderLinks(&links, c.x.data(), c.v.data(), n, 1, c.grid.size(), par);
    std::vector<double> E(c.grid.size());
    KernelTable(E.data(), links, c.y.data(), TablePoints{c.grid.data(), G, &c.h}, mode.kernel, par);
    return E;
}

// n observations x = offset + scale * s, s from `shape`, grid the x themselves.
template <class Shape>
Case Make(const std::string& name, int n, double offset, double scale, double yScale, double h,
          Shape shape)
{
    Case c;
    c.name = name;
    c.h = h;
    SplitMix64 rng{static_cast<std::uint64_t>(n) * 7 + name.size()};
    for (int j = 0; j < n; ++j) {
        const double s = shape(j, &rng);
        c.x.push_back(offset + scale * s);
        c.v.push_back(rng.Between(0.5, 1.5));
        c.y.push_back(yScale * (std::sin(3.0 * s) + rng.Between(-0.3, 0.3)));
    }
    c.grid = c.x;
    return c;
}

std::vector<Case> Cases()
{
    const auto uniform = [](int, SplitMix64* r) { return r->Between(-1.0, 1.0); };
    // Sixteenths: ties everywhere, and with h = 1/8 points exactly on the window edge.
    const auto ties = [](int, SplitMix64* r) {
        return std::round(r->Between(-1.0, 1.0) * 16.0) / 16.0;
    };
    // Half the points in a narrow cluster, the rest spread out.
    const auto cluster = [](int j, SplitMix64* r) {
        return j % 2 == 0 ? r->Between(0.0, 0.01) : r->Between(-1.0, 1.0);
    };
    std::vector<Case> cases;
    cases.push_back(Make("uniform", 3000, 0.0, 1.0, 1.0, 0.2, uniform));
    cases.push_back(Make("wide window", 2000, 0.0, 1.0, 1.0, 1.5, uniform));
    cases.push_back(Make("narrow window", 3000, 0.0, 1.0, 1.0, 0.004, uniform));
    cases.push_back(Make("ties, edges", 3000, 0.0, 1.0, 1.0, 0.125, ties));
    cases.push_back(Make("cluster", 3000, 0.0, 1.0, 1.0, 0.05, cluster));
    cases.push_back(Make("offset 1e8", 3000, 1e8, 1e-3, 1.0, 2e-4, uniform));
    cases.push_back(Make("offset -1e3, y 1e6", 3000, -1e3, 1.0, 1e6, 0.2, uniform));
    cases.push_back(Make("huge", 2000, 0.0, 1e150, 1e100, 0.2e150, uniform));
    cases.push_back(Make("tiny", 2000, 0.0, 1e-100, 1e-200, 0.2e-100, uniform));
    // Points off the data: a regular grid past both ends (empty windows give 0).
    Case off = Make("grid off the data", 2000, 0.0, 1.0, 1.0, 0.1, uniform);
    off.grid.clear();
    for (int i = 0; i <= 400; ++i) off.grid.push_back(-1.5 + 3.0 * i / 400.0);
    cases.push_back(off);
    return cases;
}

double MaxMagnitude(const std::vector<double>& a)
{
    double m = 0.0;
    for (double t : a) m = std::max(m, std::fabs(t));
    return m;
}

TEST(RunningSums, AgreeWithExactSumsWithinStatedError)
{
    for (const Case& c : Cases()) {
        const std::vector<double> exact = Table(c, Threads(1, false));
        const std::vector<double> running = Table(c, Threads(1, true));
        double worst = 0.0;
        for (std::size_t j = 0; j < exact.size(); ++j) {
            ASSERT_TRUE(std::isfinite(running[j])) << c.name << " point " << j;
            // The 1/n threshold decides alike: an exact 0 stays 0.
            if (exact[j] == 0.0) {
                EXPECT_EQ(running[j], 0.0) << c.name << " point " << j;
            }
            worst = std::max(worst, std::fabs(running[j] - exact[j]));
        }
        const double relative = worst / MaxMagnitude(c.y);
        std::printf("  %-22s n %5zu  max rel. error %.2e\n", c.name.c_str(), c.x.size(), relative);
        EXPECT_LE(relative, kRelativeError) << c.name;
    }
}

TEST(RunningSums, SameBitsForAnyThreadCount)
{
    for (const Case& c : Cases()) {
        const std::vector<double> one = Table(c, Threads(1, true));
        for (int t : {2, 3, 8, 64})
            EXPECT_TRUE(SameBits(one, Table(c, Threads(t, true)))) << c.name << " threads " << t;
    }
}

TEST(RunningSums, NonFiniteInputsKeepTheExactBits)
{
    Case c = Cases()[0];
    c.y[c.y.size() / 3] = kNaN;
    EXPECT_TRUE(SameBits(Table(c, Threads(3, false)), Table(c, Threads(3, true))));
    c = Cases()[0];
    c.x[7] = kNaN; // the link is not ordered
    EXPECT_TRUE(SameBits(Table(c, Threads(3, false)), Table(c, Threads(3, true))));
    c = Cases()[0];
    c.grid[11] = HUGE_VAL;
    EXPECT_TRUE(SameBits(Table(c, Threads(3, false)), Table(c, Threads(3, true))));
    c = Cases()[0];
    c.h = 0.0;
    EXPECT_TRUE(SameBits(Table(c, Threads(3, false)), Table(c, Threads(3, true))));
}

} // namespace
