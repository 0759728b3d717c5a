// Windowed kernel and variance sums against the sweeps over all n, bit for
// bit: orderings, ties, points on the window edge, degenerate bandwidths and
// non-finite or overflowing inputs (which must fall back to the sweep), and
// the public smoothers (which dispatch) against the same sweeps.
#include "engine/engine.h"
#include "engine/window.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

enum class Layout { Random, Sorted, Reversed };

// What a case does to the clean data after it is drawn.
enum class Damage {
    None,
    NaNInX,
    InfInX,
    NaNInY,
    InfInY,
    NaNInV,
    HugeV,        // v*v overflows although v is finite
    FarX,         // one x so far away that (x - u0)^2 overflows
    NegativeZero, // -0 in y and v
    NaNPoint,     // the point list holds NaN and +-Inf
    InfInE,
    HugeE, // (S2 - delta S1) e_j overflows out of the window
};

struct WindowCase {
    const char* name;
    int n;
    Layout layout;
    double tieStep; // > 0: x rounded to multiples of it (many ties)
    double h;
    double scale; // x, u and h multiplied by it
    Damage damage;
    bool windowed; // some point is expected to take the window
};

struct Data {
    std::vector<double> x, y, v, e, u;
};

Data MakeData(const WindowCase& tc)
{
    SplitMix64 rng{static_cast<std::uint64_t>(tc.n) * 977 + static_cast<std::uint64_t>(tc.damage)};
    const std::size_t n = static_cast<std::size_t>(tc.n);
    Data D;
    D.x.resize(n);
    for (double& xj : D.x) {
        xj = rng.Between(-1.0, 1.0);
        if (tc.tieStep > 0) xj = std::round(xj / tc.tieStep) * tc.tieStep;
    }
    if (tc.layout == Layout::Sorted) std::sort(D.x.begin(), D.x.end());
    if (tc.layout == Layout::Reversed) std::sort(D.x.rbegin(), D.x.rend());
    for (std::size_t j = 0; j < n; ++j) {
        D.y.push_back(std::sin(3.0 * D.x[j]) + rng.Between(-0.2, 0.2));
        D.v.push_back(rng.Between(0.2, 1.5) * (j % 5 == 3 ? -1.0 : 1.0));
        D.e.push_back(rng.Between(-0.5, 0.5));
    }
    // Points: a grid over the range, every observation, and observation +- h
    // (exactly on the window edge when x and h are dyadic).
    for (int i = 0; i <= 40; ++i) D.u.push_back(-1.1 + 2.2 * i / 40.0);
    for (std::size_t j = 0; j < std::min<std::size_t>(n, 60); ++j) {
        D.u.push_back(D.x[j]);
        D.u.push_back(D.x[j] + tc.h);
        D.u.push_back(D.x[j] - tc.h);
    }
    const std::size_t mid = n / 2;
    switch (tc.damage) {
        case Damage::None:
            break;
        case Damage::NaNInX:
            D.x[mid] = kNaN;
            break;
        case Damage::InfInX:
            D.x[mid] = -kInf;
            break;
        case Damage::NaNInY:
            D.y[mid] = kNaN;
            break;
        case Damage::InfInY:
            D.y[mid] = kInf;
            break;
        case Damage::NaNInV:
            D.v[mid] = kNaN;
            break;
        case Damage::HugeV:
            D.v[mid] = 1e160;
            break;
        case Damage::FarX:
            D.x[mid] = 1e200;
            break;
        case Damage::NegativeZero:
            for (std::size_t j = 0; j < n; j += 3) D.y[j] = -0.0;
            for (std::size_t j = 1; j < n; j += 7) D.v[j] = -0.0;
            break;
        case Damage::NaNPoint:
            D.u.push_back(kNaN);
            D.u.push_back(kInf);
            D.u.push_back(-kInf);
            break;
        case Damage::InfInE:
            D.e[mid] = -kInf;
            break;
        case Damage::HugeE:
            D.e[mid] = 1.7e308;
            break;
    }
    for (double& xj : D.x) xj *= tc.scale;
    for (double& u0 : D.u) u0 *= tc.scale;
    return D;
}

const WindowCase kCases[] = {
    {"one observation", 1, Layout::Random, 0, 0.5, 1, Damage::None, true},
    {"two observations", 2, Layout::Random, 0, 0.5, 1, Damage::None, true},
    {"seven, narrow", 7, Layout::Random, 0, 0.3, 1, Damage::None, true},
    {"random order", 400, Layout::Random, 0, 0.2, 1, Damage::None, true},
    {"sorted", 400, Layout::Sorted, 0, 0.2, 1, Damage::None, true},
    {"reversed", 400, Layout::Reversed, 0, 0.2, 1, Damage::None, true},
    {"ties on a dyadic grid, edges", 500, Layout::Random, 0.0625, 0.25, 1, Damage::None, true},
    {"ties, sorted, edges exact", 500, Layout::Sorted, 0.0625, 0.125, 1, Damage::None, true},
    {"every x equal", 50, Layout::Random, 4.0, 0.25, 1, Damage::None, true},
    {"large n, narrow", 3000, Layout::Random, 0, 0.05, 1, Damage::None, true},
    // Windows of a few dozen among 65536: the rows are sorted, not scanned by bit.
    {"many observations, few per window", 65536, Layout::Random, 0, 0.0005, 1, Damage::None, true},
    {"wide window, sweep inside the range", 300, Layout::Random, 0, 5.0, 1, Damage::None, true},
    {"zero bandwidth", 200, Layout::Random, 0, 0.0, 1, Damage::None, false},
    {"negative bandwidth", 200, Layout::Random, 0, -0.2, 1, Damage::None, false},
    {"NaN bandwidth", 200, Layout::Random, 0, kNaN, 1, Damage::None, false},
    {"infinite bandwidth", 200, Layout::Random, 0, kInf, 1, Damage::None, false},
    {"subnormal-square bandwidth", 200, Layout::Random, 0, 1e-200, 1e-200, Damage::None, false},
    {"tiny scale, normal squares", 300, Layout::Random, 0, 0.1, 1e-100, Damage::None, true},
    {"huge scale", 300, Layout::Random, 0, 0.1, 1e150, Damage::None, true},
    {"NaN in x", 300, Layout::Random, 0, 0.2, 1, Damage::NaNInX, false},
    {"-Inf in x", 300, Layout::Random, 0, 0.2, 1, Damage::InfInX, false},
    {"NaN in y", 300, Layout::Random, 0, 0.2, 1, Damage::NaNInY, true},
    {"Inf in y", 300, Layout::Random, 0, 0.2, 1, Damage::InfInY, true},
    {"NaN in v", 300, Layout::Random, 0, 0.2, 1, Damage::NaNInV, false},
    {"v*v overflows", 300, Layout::Random, 0, 0.2, 1, Damage::HugeV, false},
    {"far x: square overflows", 300, Layout::Random, 0, 0.2, 1, Damage::FarX, false},
    {"negative zeros in y and v", 300, Layout::Random, 0, 0.2, 1, Damage::NegativeZero, true},
    {"NaN and Inf points", 300, Layout::Random, 0, 0.2, 1, Damage::NaNPoint, true},
    {"-Inf residual", 300, Layout::Random, 0, 0.2, 1, Damage::InfInE, true},
    {"huge residual", 300, Layout::Random, 0, 0.2, 1, Damage::HugeE, true},
};

class WindowedSums : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowedSums, SameBitsAsTheSweepOverAllObservations)
{
    const WindowCase& tc = GetParam();
    const Data D = MakeData(tc);
    const int n = tc.n, ne = static_cast<int>(D.u.size());
    const double h = tc.h * tc.scale;
    LinkAxis link;
    OrderLink(&link, D.x.data(), D.v.data(), n, true);
    WindowScratch scratch(n), keeping(n);
    keeping.FitWeights(static_cast<std::size_t>(n)); // weights kept; scratch forms them again
    std::vector<double> kappa(static_cast<std::size_t>(n));
    const bool yFinite = AllFinite(D.y.data(), n);
    const double eMax = MaxMagnitude(D.e.data(), n);

    int windowed = 0;
    for (int i = 0; i < ne; ++i) {
        const double u0 = D.u[static_cast<std::size_t>(i)];
        SCOPED_TRACE("point " + std::to_string(i) + " at " + std::to_string(u0));
        const double est = LocalLinearAt(link, D.y.data(), yFinite, u0, h, &scratch);
        const double estSweep = LocalLinearSweep(D.x.data(), D.y.data(), D.v.data(), n, u0, h);
        ASSERT_TRUE(SameBits(est, estSweep)) << est << " vs " << estSweep;
        const double var = LocalVarianceAt(link, D.e.data(), eMax, u0, h, &scratch);
        const double varSweep =
            LocalVarianceSweep(D.x.data(), D.e.data(), D.v.data(), n, u0, h, kappa.data());
        ASSERT_TRUE(SameBits(var, varSweep)) << var << " vs " << varSweep;
        const double varKept = LocalVarianceAt(link, D.e.data(), eMax, u0, h, &keeping);
        ASSERT_TRUE(SameBits(varKept, varSweep)) << varKept << " vs " << varSweep;
        const double varFormed =
            LocalVarianceSweep(D.x.data(), D.e.data(), D.v.data(), n, u0, h, nullptr);
        ASSERT_TRUE(SameBits(varFormed, varSweep)) << varFormed << " vs " << varSweep;
        double far = 0.0;
        if (WindowableBandwidth(h) && WindowRows(&scratch, link, u0, h, &far) >= 0) ++windowed;
    }
    // The table only proves something where the window is really taken.
    EXPECT_EQ(windowed > 0, tc.windowed) << windowed << " of " << ne << " points windowed";

    // The public entries dispatch and must give the sweeps' bits as well.
    std::vector<double> out(static_cast<std::size_t>(ne)), outVar(out.size());
    EstKernel_inner2(out.data(), D.x.data(), D.y.data(), D.u.data(), n, ne, h, D.v.data());
    var2(outVar.data(), D.x.data(), D.e.data(), D.u.data(), n, ne, h, D.v.data());
    for (int i = 0; i < ne; ++i) {
        const double u0 = D.u[static_cast<std::size_t>(i)];
        ASSERT_TRUE(SameBits(out[static_cast<std::size_t>(i)],
                             LocalLinearSweep(D.x.data(), D.y.data(), D.v.data(), n, u0, h)))
            << "point " << i;
        ASSERT_TRUE(SameBits(
            outVar[static_cast<std::size_t>(i)],
            LocalVarianceSweep(D.x.data(), D.e.data(), D.v.data(), n, u0, h, kappa.data())))
            << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowedSums, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The window found from the ordered copy holds every observation with a
// non-zero weight, in increasing observation order, whatever the layout.
TEST(WindowRows, HoldsEveryWeightedObservationInIncreasingOrder)
{
    // 700 observations: the bit scan; 65536 with a narrow window: the sort.
    const struct {
        int n;
        double h, tieStep;
    } sizes[] = {{700, 0.125, 0.03125}, {65536, 0.0005, 0.0}};
    for (const auto& size : sizes)
        for (Layout layout : {Layout::Random, Layout::Sorted, Layout::Reversed}) {
            const WindowCase tc = {"", size.n, layout, size.tieStep, size.h, 1, Damage::None, true};
            const Data D = MakeData(tc);
            LinkAxis link;
            OrderLink(&link, D.x.data(), D.v.data(), tc.n, true);
            WindowScratch scratch(tc.n);
            for (double u0 : D.u) {
                double far = 0.0;
                const int w = WindowRows(&scratch, link, u0, tc.h, &far);
                ASSERT_GE(w, 0);
                std::vector<int> rows(scratch.rows.begin(), scratch.rows.begin() + w);
                EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
                EXPECT_TRUE(std::adjacent_find(rows.begin(), rows.end()) == rows.end());
                for (int j = 0; j < tc.n; ++j) {
                    const double delta = D.x[static_cast<std::size_t>(j)] - u0;
                    if (delta * delta / tc.h / tc.h < 1.0) {
                        EXPECT_TRUE(std::binary_search(rows.begin(), rows.end(), j)) << j;
                    }
                }
            }
            // Marks are cleared after each point: a second pass finds the same rows.
            for (unsigned long long word : scratch.marks) EXPECT_EQ(word, 0u);
            // And after every variance, whichever pass it left the window from.
            const double eMax = MaxMagnitude(D.e.data(), tc.n);
            for (double u0 : D.u) LocalVarianceAt(link, D.e.data(), eMax, u0, tc.h, &scratch);
            for (unsigned long long word : scratch.marks) EXPECT_EQ(word, 0u);
        }
}

} // namespace

namespace {

// Sums that overflow are recomputed from inputs scaled by powers of two:
// inputs multiplied by 2^a (x, u, h), 2^b (v) and 2^c (y, e) must give the
// unscaled bits times 2^(c - b) (estimate) and 2^(2c - 2b) (variance), exactly.
TEST(RescaledSums, OverflowingInputsGiveTheUnscaledBitsTimesAPowerOfTwo)
{
    struct Scale {
        const char* name;
        int a, b, c;
    };
    const Scale scales[] = {
        {"index and bandwidth 2^1000: squared distances overflow", 1000, 0, 0},
        {"multipliers 2^520: v*v and its sums overflow", 0, 520, 0},
        {"response 2^1015: response sums overflow", 0, 0, 1015},
        {"all three", 600, 500, 700},
        {"no overflow: the plain sums", 3, 0, 5},
    };
    const WindowCase tc = {"", 400, Layout::Random, 0, 0.2, 1, Damage::None, true};
    const Data D = MakeData(tc);
    const int n = tc.n, ne = static_cast<int>(D.u.size());
    std::vector<double> est(static_cast<std::size_t>(ne)), var(est.size());
    EstKernel_inner2(est.data(), D.x.data(), D.y.data(), D.u.data(), n, ne, tc.h, D.v.data());
    var2(var.data(), D.x.data(), D.e.data(), D.u.data(), n, ne, tc.h, D.v.data());
    for (const Scale& sc : scales) {
        SCOPED_TRACE(sc.name);
        auto scaled = [](std::vector<double> a, int e) {
            for (double& value : a) value = std::ldexp(value, e);
            return a;
        };
        const std::vector<double> x = scaled(D.x, sc.a), u = scaled(D.u, sc.a);
        const std::vector<double> v = scaled(D.v, sc.b), y = scaled(D.y, sc.c);
        const std::vector<double> e = scaled(D.e, sc.c);
        const double h = std::ldexp(tc.h, sc.a);
        std::vector<double> estS(est.size()), varS(var.size());
        EstKernel_inner2(estS.data(), x.data(), y.data(), u.data(), n, ne, h, v.data());
        var2(varS.data(), x.data(), e.data(), u.data(), n, ne, h, v.data());
        int nonzero = 0;
        for (std::size_t i = 0; i < est.size(); ++i) {
            // The 1/n cut-off is absolute: larger multipliers leave fewer points cut.
            if (sc.b > 0 && est[i] == 0.0) continue;
            ASSERT_TRUE(SameBits(estS[i], std::ldexp(est[i], sc.c - sc.b)))
                << "point " << i << ": " << estS[i] << " vs " << est[i];
            ASSERT_TRUE(SameBits(varS[i], std::ldexp(var[i], 2 * sc.c - 2 * sc.b)))
                << "point " << i << ": " << varS[i] << " vs " << var[i];
            nonzero += est[i] != 0.0;
        }
        EXPECT_GT(nonzero, ne / 2);
    }
}

// Decimal scales are not exact, but an overflow must not cost the estimate.
TEST(RescaledSums, DataTimesTenToThe150KeepsTheEstimate)
{
    const WindowCase tc = {"", 300, Layout::Random, 0, 0.25, 1, Damage::None, true};
    const Data D = MakeData(tc);
    const int n = tc.n, ne = static_cast<int>(D.u.size());
    auto times = [](std::vector<double> a) {
        for (double& value : a) value *= 1e150;
        return a;
    };
    const std::vector<double> x = times(D.x), u = times(D.u), v = times(D.v), y = times(D.y);
    std::vector<double> est(static_cast<std::size_t>(ne)), estS(est.size());
    EstKernel_inner2(est.data(), D.x.data(), D.y.data(), D.u.data(), n, ne, tc.h, D.v.data());
    EstKernel_inner2(estS.data(), x.data(), y.data(), u.data(), n, ne, tc.h * 1e150, v.data());
    int compared = 0;
    for (std::size_t i = 0; i < est.size(); ++i) {
        if (est[i] == 0.0) continue; // cut at 1/n, which the larger multipliers pass
        EXPECT_NEAR(estS[i], est[i], 1e-11 * (1.0 + std::fabs(est[i]))) << "point " << i;
        ++compared;
    }
    EXPECT_GT(compared, ne / 2);
}

} // namespace

// The observations' order against a stable comparison sort by x (ties keep the
// observations' order, -0.0 ties with +0.0): drawn, sorted, reversed and
// constant values, ties, signed zeros, negative, huge and subnormal values,
// one value, and sizes that leave digits of the keys constant or not.
TEST(OrderLink, OrderIsTheStableSortByValue)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::mt19937 gen(17);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<std::vector<double>> cases = {
        {0.5},
        {0.0, -0.0, 0.0, -0.0, 1.0, -1.0},
        {3, 1, 2, 3, 1, 2, 3},
        {-1e300, 1e300, -tiny, tiny, 0.0, -0.0, -2.5, 2.5, -1e-310, 1e-310},
        std::vector<double>(300, 7.25),
    };
    for (int n : {2, 17, 255, 256, 257, 2000, 10007}) {
        std::vector<double> drawn(static_cast<std::size_t>(n));
        for (double& v : drawn) v = z(gen);
        cases.push_back(drawn);
        std::vector<double> sorted = drawn;
        std::sort(sorted.begin(), sorted.end());
        cases.push_back(sorted);
        cases.push_back(std::vector<double>(sorted.rbegin(), sorted.rend()));
        std::vector<double> rounded = drawn; // many ties
        for (double& v : rounded) v = std::round(v * 4.0) / 4.0;
        cases.push_back(rounded);
    }
    for (const std::vector<double>& x : cases) {
        const int n = static_cast<int>(x.size());
        const std::vector<double> v(x.size(), 1.0);
        LinkAxis link;
        OrderLink(&link, x.data(), v.data(), n, true);
        ASSERT_TRUE(link.ordered);
        std::vector<int> expect(x.size());
        for (int j = 0; j < n; ++j) expect[static_cast<std::size_t>(j)] = j;
        std::stable_sort(expect.begin(), expect.end(), [&](int a, int b) {
            return x[static_cast<std::size_t>(a)] < x[static_cast<std::size_t>(b)];
        });
        ASSERT_EQ(link.order, expect) << "n " << n;
        for (int r = 0; r < n; ++r)
            ASSERT_TRUE(SameBits(link.xs[static_cast<std::size_t>(r)],
                                 x[static_cast<std::size_t>(expect[static_cast<std::size_t>(r)])]));
        // Kept scratch: ordering again, the other way round, gives the same answer.
        std::vector<double> back(x.rbegin(), x.rend());
        OrderLink(&link, back.data(), v.data(), n, true);
        OrderLink(&link, x.data(), v.data(), n, true);
        ASSERT_EQ(link.order, expect) << "n " << n << " on kept scratch";
    }
}
