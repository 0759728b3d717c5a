// Quantiles started from brackets (SampleQuantileBracketed, and the knot
// vectors of the fit's trials built on them) against the plain SampleQuantile
// and KnotVector, bit for bit: brackets that hold, that miss, that are NaN or
// empty; samples sorted, reversed, constant, tied, tiny, with NaN or -0.0 (the
// plain path's own placement); levels with whole and fractional n p and levels
// outside (0, 1). Also the step solve on the caller's scratch against the
// plain solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// The fixed seed makes a sample repeat from run to run, which the held values in the case tables
// rely on.
std::vector<double> Draws(int n, std::uint64_t seed)
{
    SplitMix64 g{seed};
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = g.Between(-2.0, 3.0);
    return v;
}

enum class Sample {
    Drawn,
    Sorted,
    Reversed,
    Constant,
    Tied,
    WithNaN,
    WithNegativeZero,
    SignedZeros,
    WithInfinity
};

// The seed depends on n alone, so all kinds of one size reshape the same draws: at n = 200 Drawn,
// Sorted and Reversed hold the same 200 numbers from seed 240 in different orders.
std::vector<double> MakeSample(Sample kind, int n)
{
    std::vector<double> v = Draws(n, 40 + static_cast<std::uint64_t>(n));
    switch (kind) {
        case Sample::Drawn:
            break;
        case Sample::Sorted:
            std::sort(v.begin(), v.end());
            break;
        case Sample::Reversed:
            std::sort(v.begin(), v.end(), [](double a, double b) { return a > b; });
            break;
        case Sample::Constant:
            std::fill(v.begin(), v.end(), 0.75);
            break;
        case Sample::Tied:
            for (double& x : v) x = std::round(x * 2.0) / 2.0; // ties, +0.0 among them
            // Rounding makes -0.0 from small negative draws: -0.2 becomes -0.4, rounds to -0.0 and
            // halves to -0.0. The comparison is true for zeros of either sign, so this pass turns
            // them into +0.0; otherwise tied samples would also exercise the -0.0 rule, which has
            // its own kinds.
            for (double& x : v) x = x == 0.0 ? 0.0 : x;
            break;
        case Sample::WithNaN:
            v[v.size() / 2] = kNaN;
            break;
        case Sample::WithNegativeZero:
            // Zeros of both signs are placed at opposite ends, because they compare equal and only
            // their bits show which one a quantile returned.
            v[0] = 0.0;
            v[v.size() - 1] = -0.0;
            break;
        case Sample::SignedZeros: // zeros of both signs where the levels read
            for (std::size_t i = 0; i < v.size(); ++i) {
                const double z = i % 3 == 0 ? -0.0 : 0.0;
                // Draws run from -2 to 3, so roughly the lowest fifth becomes -1, the highest
                // fifth 1 and the middle three fifths a zero of either sign. Levels between about
                // 0.2 and 0.8 therefore land among the zeros.
                v[i] = v[i] < -1.0 ? -1.0 : (v[i] > 2.0 ? 1.0 : z);
            }
            break;
        case Sample::WithInfinity:
            // Unlike NaN, infinities have a place in the order, so they end up first and last
            // after sorting and the bracketed path can still hold.
            v[0] = kInf;
            v[v.size() / 2] = -kInf;
            break;
    }
    return v;
}

// How the brackets sit against the order statistics each level reads (lowest
// and highest of the sorted sample at its ranks).
enum class Bracket {
    Tight,
    SlightlyWide,
    Shifted,
    FarAbove,
    AllBelow,
    AllAbove,
    NaNBound,
    Empty,
    Everything,
    Overlapping
};

// A row holds only the recipe; the test builds the sample from kind and n, then places one bracket
// per level around the values that the level reads.
struct BracketCase {
    std::string name;
    Sample sample;
    int n;
    std::vector<double> levels;
    Bracket bracket;
    int held; // 1 or 0 when known, -1 when either may happen
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BracketCase. Failures then show the case name instead of raw bytes.
void PrintTo(const BracketCase& c, std::ostream* os) { *os << c.name; }

// The sorted sample's values at level p's ranks (lo, hi); NaN when p reads nothing.
void ReadRanks(const std::vector<double>& sorted, double p, double* lo, double* hi)
{
    // A whole n p reads two neighbours, a fractional one a single value. With 200 values, p = 0.25
    // gives h = 50 and reads sorted[49] and sorted[50]; p = 0.617 gives h = 123.4 and reads
    // sorted[123] for both lo and hi.
    const int nx = static_cast<int>(sorted.size());
    const double h = nx * p, fl = std::floor(h);
    // A result of -1 fails both range tests below, so it counts as reading nothing.
    const int f = TruncToInt(fl, -1);
    const bool whole = h == fl;
    // The whole case also reads index f - 1, so it needs f >= 1, while the fractional case accepts
    // f = 0: 60 values at p = 0.005 give h = 0.3 and read sorted[0]. Level 0 gives f = 0 and level
    // 1 gives f = nx, both whole and both rejected.
    const bool inside = whole ? (f >= 1 && f <= nx - 1) : (f >= 0 && f <= nx - 1);
    if (!inside) {
        *lo = *hi = kNaN;
        return;
    }
    *lo = sorted[static_cast<std::size_t>(whole ? f - 1 : f)];
    *hi = sorted[static_cast<std::size_t>(f)];
}

// Brackets are derived from the true order statistics, so each kind sits at a known distance from
// the right answer and the table can say whether it holds. Both outputs are resized to one entry
// per level.
void MakeBrackets(const BracketCase& c, const std::vector<double>& x, std::vector<double>* below,
                  std::vector<double>* above)
{
    std::vector<double> sorted;
    // NaN fails v == v and is dropped, because std::sort needs a strict weak order and NaN breaks
    // it. The ranks are then taken over the remaining values only.
    for (double v : x)
        if (v == v) sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    // The zero stands in when nothing is left after dropping NaN, since front and back of an empty
    // vector are undefined.
    const double lowest = sorted.empty() ? 0.0 : sorted.front();
    const double highest = sorted.empty() ? 0.0 : sorted.back();
    const std::size_t nq = c.levels.size();
    below->assign(nq, 0.0);
    above->assign(nq, 0.0);
    for (std::size_t k = 0; k < nq; ++k) {
        double lo, hi;
        ReadRanks(sorted, c.levels[k], &lo, &hi);
        if (lo != lo) lo = hi = 0.5; // a level outside reads nothing: any bracket
        double& b = (*below)[k];
        double& a = (*above)[k];
        switch (c.bracket) {
            case Bracket::Tight:
                // When a level reads one value, both ends are that same number, so the bracket
                // holds only if its ends are inclusive.
                b = lo;
                a = hi;
                break;
            case Bracket::SlightlyWide:
                b = lo - 0.01;
                a = hi + 0.01;
                break;
            case Bracket::Shifted:
                // The lower end is the next double above the highest value read, so the bracket
                // misses by the smallest possible step. A lookup that let its lower end slip by
                // one unit would wrongly report a hold here.
                b = std::nextafter(hi, kInf);
                a = hi + 0.05;
                break;
            case Bracket::FarAbove:
                // The finite draws stay between -2 and 3, so brackets this far up contain no value
                // of the sample.
                b = 1e6;
                a = 2e6;
                break;
            case Bracket::AllBelow:
                b = lowest - 2.0;
                a = lowest - 1.0;
                break;
            case Bracket::AllAbove:
                b = highest + 1.0;
                a = highest + 2.0;
                break;
            case Bracket::NaNBound:
                b = lo;
                // Only the first level gets a NaN bound while the others stay tight, which checks
                // that a single bad bound is enough for the call to report that the brackets did
                // not hold.
                a = k == 0 ? kNaN : hi;
                break;
            case Bracket::Empty:
                // The ends are crossed: a level that reads the single value 1 gets 1.01 below and
                // 0.99 above, an interval that no number satisfies.
                b = hi + 0.01;
                a = lo - 0.01;
                break;
            case Bracket::Everything:
                // All levels get the same unbounded interval, so every ordered value of the sample
                // lies inside, including infinities and any zero of either sign.
                b = -kInf;
                a = kInf;
                break;
            case Bracket::Overlapping:
                // The levels 0.3 and 0.617 of draws spread over -2 to 3 lie about 1.6 apart.
                // Widening by 1 on each side adds 2 between them, so neighbouring brackets
                // overlap.
                b = lo - 1.0;
                a = hi + 1.0;
                break;
        }
    }
}

class QuantileBrackets : public ::testing::TestWithParam<BracketCase> {};

// The plain result is the reference whether or not the brackets hold: a miss may change the return
// value but not a bit of the output.
TEST_P(QuantileBrackets, PlainBitsAndWhetherTheBracketsHeld)
{
    const BracketCase& c = GetParam();
    const std::vector<double> x = MakeSample(c.sample, c.n);
    const std::vector<double> before = x;
    std::vector<double> below, above;
    MakeBrackets(c, x, &below, &above);
    const int nq = static_cast<int>(c.levels.size());
    // The fill values differ between the outputs, so an entry that one of the calls leaves
    // unwritten cannot pass as equal.
    std::vector<double> plain(c.levels.size(), -7.0), bracketed(c.levels.size(), -9.0);
    SampleQuantile(plain.data(), nq, x.data(), c.n, c.levels.data());
    QuantileWork work;
    const bool held = SampleQuantileBracketed(bracketed.data(), nq, x.data(), c.n, c.levels.data(),
                                              below.data(), above.data(), work);
    for (int k = 0; k < nq; ++k)
        EXPECT_TRUE(SameBits(bracketed[k], plain[k]))
            << "level " << c.levels[k] << ": " << bracketed[k] << " against " << plain[k];
    // A held of -1 leaves the return value unchecked; the bits have been compared in any case.
    if (c.held >= 0) {
        EXPECT_EQ(held, c.held == 1);
    }
    // The sample is input only, so it must come back in its original order. Comparing bits lets
    // NaN match itself and tells -0.0 from +0.0, which == does not.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(SameBits(x[i], before[i]));
    // The same work again, now warm, gives the same.
    std::vector<double> again(c.levels.size(), -5.0);
    EXPECT_EQ(SampleQuantileBracketed(again.data(), nq, x.data(), c.n, c.levels.data(),
                                      below.data(), above.data(), work),
              held);
    for (int k = 0; k < nq; ++k) EXPECT_TRUE(SameBits(again[k], plain[k]));
}

const std::vector<double> kQuartiles = {0.25, 0.5, 0.75};  // whole n p at n = 200
// At n = 200 the level 0.617 gives 123.4 and reads one value, while 0.3 and 0.9 multiply to 60 and
// 180 and read two neighbours. At 199 and 201 all three products are fractional.
const std::vector<double> kFractional = {0.3, 0.617, 0.9}; // fractional n p at n = 200
// At n = 200 only 0.4 reads anything, with h = 80; the other levels must still produce the same
// bits as the plain call.
const std::vector<double> kOutside = {-0.5, 0.0, 0.4, 1.0, 1.5, kNaN};

// The last field is the expected return value. A -0.0 matters only inside a bracket:
// NegativeZeroOutsideTheBrackets holds because its narrow brackets lie near -0.5, 1.1 and 2.5,
// while the unbounded brackets take the zero in and do not. OnlyLevelsOutside holds even with
// brackets far from the sample, since no level reads a value that could be missed.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuantileBrackets,
    ::testing::Values(
        BracketCase{"TightWhole", Sample::Drawn, 200, kQuartiles, Bracket::Tight, 1},
        BracketCase{"TightFractional", Sample::Drawn, 200, kFractional, Bracket::Tight, 1},
        BracketCase{"SlightlyWideWhole", Sample::Drawn, 200, kQuartiles, Bracket::SlightlyWide, 1},
        BracketCase{"SlightlyWideFractional", Sample::Drawn, 201, kFractional,
                    Bracket::SlightlyWide, 1},
        BracketCase{"ShiftedJustAbove", Sample::Drawn, 200, kFractional, Bracket::Shifted, 0},
        BracketCase{"FarOff", Sample::Drawn, 200, kQuartiles, Bracket::FarAbove, 0},
        BracketCase{"AllBelowTheSample", Sample::Drawn, 200, kQuartiles, Bracket::AllBelow, 0},
        BracketCase{"AllAboveTheSample", Sample::Drawn, 200, kFractional, Bracket::AllAbove, 0},
        BracketCase{"NaNBound", Sample::Drawn, 200, kQuartiles, Bracket::NaNBound, 0},
        BracketCase{"EmptyBracket", Sample::Drawn, 200, kFractional, Bracket::Empty, 0},
        BracketCase{"EverythingInOneBracket", Sample::Drawn, 200, kQuartiles, Bracket::Everything,
                    1},
        BracketCase{"OverlappingBracketsMerged", Sample::Drawn, 200, kFractional,
                    Bracket::Overlapping, 1},
        BracketCase{"SortedSample", Sample::Sorted, 200, kQuartiles, Bracket::SlightlyWide, 1},
        BracketCase{"ReversedSample", Sample::Reversed, 200, kFractional, Bracket::SlightlyWide, 1},
        BracketCase{"ConstantSample", Sample::Constant, 200, kQuartiles, Bracket::Tight, 1},
        BracketCase{"ConstantSampleMissed", Sample::Constant, 200, kQuartiles, Bracket::Shifted, 0},
        BracketCase{"TiesAtTheBracketEdges", Sample::Tied, 200, kQuartiles, Bracket::Tight, 1},
        BracketCase{"TiesFractional", Sample::Tied, 199, kFractional, Bracket::SlightlyWide, 1},
        BracketCase{"NaNInSampleTakesThePlainPath", Sample::WithNaN, 200, kQuartiles,
                    Bracket::Everything, 0},
        BracketCase{"NegativeZeroTakesThePlainPath", Sample::WithNegativeZero, 200, kFractional,
                    Bracket::Everything, 0},
        BracketCase{"NegativeZeroOutsideTheBrackets", Sample::WithNegativeZero, 200, kFractional,
                    Bracket::SlightlyWide, 1},
        BracketCase{"SignedZerosAtTheLevels",
                    Sample::SignedZeros,
                    200,
                    {0.3, 0.5, 0.61},
                    Bracket::Everything,
                    0},
        BracketCase{"InfinitiesAreOrdered", Sample::WithInfinity, 200, kQuartiles,
                    Bracket::Everything, 1},
        BracketCase{"OneValue", Sample::Drawn, 1, {0.5, 0.99}, Bracket::Tight, 1},
        BracketCase{"OneValueMissed", Sample::Drawn, 1, {0.5}, Bracket::AllAbove, 0},
        BracketCase{"TwoValuesWhole", Sample::Drawn, 2, {0.5}, Bracket::Tight, 1},
        BracketCase{"TwoValuesMissed", Sample::Drawn, 2, {0.5}, Bracket::Shifted, 0},
        BracketCase{
            "ThreeValues", Sample::Reversed, 3, {1.0 / 3.0, 0.5, 2.0 / 3.0}, Bracket::Tight, 1},
        BracketCase{"LevelsOutsideTheOpenInterval", Sample::Drawn, 200, kOutside,
                    Bracket::SlightlyWide, 1},
        BracketCase{
            "OnlyLevelsOutside", Sample::Drawn, 200, {-1.0, 0.0, 1.0, 2.0}, Bracket::FarAbove, 1},
        BracketCase{"ManyLevelsSeveralPasses",
                    Sample::Drawn,
                    300,
                    {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7,
                     0.75, 0.8, 0.85, 0.9, 0.95},
                    Bracket::Tight,
                    1},
        BracketCase{"ManyLevelsAllMissed",
                    Sample::Drawn,
                    300,
                    {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55},
                    Bracket::Shifted,
                    0}),
    CaseName());

// Random samples (ties, signed zeros, sizes 1 to 60) and random brackets about
// random points, 1 to 20 levels, all on one work that grows and shrinks: the
// plain bits every time, and the brackets hold exactly when they contain the
// order statistics read and no -0.0.
TEST(QuantileBracketsRandom, PlainBitsOnDrawnSamplesAndBrackets)
{
    SplitMix64 g{2026};
    // The work outlives the trials on purpose, so anything left over from a larger trial would
    // show up as wrong bits in a later, smaller one.
    QuantileWork work;
    int held = 0, trials = 0;
    for (int t = 0; t < 3000; ++t) {
        const int n = 1 + static_cast<int>(g.Uniform() * 60);
        const int nq = 1 + static_cast<int>(g.Uniform() * 20);
        const bool tied = g.Uniform() < 0.4;
        std::vector<double> x(static_cast<std::size_t>(n)), levels(static_cast<std::size_t>(nq)),
            below(levels.size()), above(levels.size());
        // Adding +0.0 turns a rounded -0.0 into +0.0 and leaves other values alone, so in tied
        // samples a -0.0 occurs only where it is planted below. The expected result depends on
        // knowing that.
        for (double& v : x)
            v = tied ? std::round(g.Between(-3.0, 3.0)) + 0.0 : g.Between(-3.0, 3.0);
        const bool negativeZero = tied && g.Uniform() < 0.3;
        if (negativeZero) x[static_cast<std::size_t>(g.Uniform() * n)] = -0.0;
        // About one level in five is a multiple of 1/8, which a random double would hardly ever
        // be. These give whole products, such as 16 * 0.375 = 6, and include 0 and 1, which read
        // nothing.
        for (double& p : levels)
            p = g.Uniform() < 0.2 ? std::round(g.Between(0.0, 8.0)) / 8.0 : g.Uniform();
        std::vector<double> sorted = x;
        std::sort(sorted.begin(), sorted.end());
        bool contains = true, zeroInside = false, reads = false;
        for (int k = 0; k < nq; ++k) {
            // Centres reach half a unit beyond the sample's range of -3 to 3, so some brackets
            // catch nothing. Mixing narrow and wide widths keeps both outcomes frequent enough for
            // the checks at the end.
            const double centre = g.Between(-3.5, 3.5);
            const double width = g.Uniform() < 0.5 ? g.Between(0.0, 0.3) : g.Between(0.0, 3.0);
            below[k] = centre - width;
            above[k] = centre + g.Between(0.0, 0.3);
            // The comparison treats both zeros alike, so this records that some bracket covers
            // zero, whichever sign is in the sample.
            zeroInside = zeroInside || (below[k] <= 0.0 && 0.0 <= above[k]);
        }
        for (int k = 0; k < nq; ++k) { // does some bracket hold each value read?
            double lo, hi;
            ReadRanks(sorted, levels[k], &lo, &hi);
            if (lo != lo) continue;
            reads = true;
            for (double v : {lo, hi}) {
                bool found = false;
                // Any bracket will do, not just the level's own: a value read by level 0 counts as
                // contained when only the bracket of level 3 covers it.
                for (int j = 0; j < nq; ++j) found = found || (below[j] <= v && v <= above[j]);
                contains = contains && found;
            }
        }
        std::vector<double> plain(levels.size()), bracketed(levels.size());
        SampleQuantile(plain.data(), nq, x.data(), n, levels.data());
        const bool h = SampleQuantileBracketed(bracketed.data(), nq, x.data(), n, levels.data(),
                                               below.data(), above.data(), work);
        for (int k = 0; k < nq; ++k)
            ASSERT_TRUE(SameBits(bracketed[k], plain[k])) << "trial " << t << ", level " << k;
        // Containing the values read is what holding means (equal values are
        // interchangeable: the ranks of a tie are all inside or all outside),
        // unless a -0.0 is inside, whose place only the plain sort decides; with
        // nothing to read they hold at once.
        ASSERT_EQ(h, !reads || (contains && !(negativeZero && zeroInside))) << "trial " << t;
        held += h ? 1 : 0;
        ++trials;
    }
    // With 3000 trials, held must lie between 301 and 2699; outside that the equivalence above
    // would be tested almost on one side only.
    EXPECT_GT(held, trials / 10); // both outcomes well represented
    EXPECT_LT(held, trials - trials / 10);
}

struct KnotCase {
    std::string name;
    int n, K, m;
    double step; // how far the index moves from the one `near` was formed at
    int layout;  // 0 drawn, 1 sorted, 2 tied
    bool held;   // whether the brackets about near's knots hold (a knot that
                 // averages two values far apart has neither in its bracket)
};

void PrintTo(const KnotCase& c, std::ostream* os) { *os << c.name; }

class KnotVectorFromNear : public ::testing::TestWithParam<KnotCase> {};

// near holds the knots of u, and v is u with each value moved by at most step. The knots of v are
// formed plainly, from near and without near, and all three must agree bit for bit.
TEST_P(KnotVectorFromNear, PlainKnotVectorBits)
{
    const KnotCase& c = GetParam();
    std::vector<double> u = Draws(c.n, 9), v(u.size()), tau(static_cast<std::size_t>(c.K));
    if (c.layout == 1) std::sort(u.begin(), u.end());
    if (c.layout == 2)
        for (double& x : u) x = std::round(x * 4.0) / 4.0 + 0.0;
    SplitMix64 g{5};
    for (std::size_t i = 0; i < u.size(); ++i) {
        // Sorting was done before this move, so the sorted layout yields an index that is only
        // nearly sorted. In the tied layout a step of 0.001 is rounded away again: 0.25 moves to
        // at most 0.251, times 4 is 1.004, and rounds back to 0.25.
        v[i] = u[i] + c.step * g.Between(-1.0, 1.0);
        if (c.layout == 2) v[i] = std::round(v[i] * 4.0) / 4.0 + 0.0;
    }
    KnotLevels(tau.data(), c.K);
    // A knot vector has K + 2m entries, for example 3 + 2 * 4 = 11 for SmallStep and 4 when K is 0
    // and m is 2.
    const std::size_t nt = static_cast<std::size_t>(c.K + 2 * c.m);
    std::vector<double> near(nt), plain(nt, -1.0), fast(nt, -2.0), fresh(nt, -3.0);
    KnotVector(near.data(), u.data(), c.n, tau.data(), c.K, c.m);
    KnotVector(plain.data(), v.data(), c.n, tau.data(), c.K, c.m);
    KnotWork work;
    work.Reserve(c.n, c.K);
    EXPECT_EQ(KnotVector(fast.data(), v.data(), c.n, tau.data(), c.K, c.m, near.data(), work),
              c.held);
    // Without near there are no brackets to hold, so the call returns false, yet it must still
    // give the plain knots on work already used by the call before.
    EXPECT_FALSE(KnotVector(fresh.data(), v.data(), c.n, tau.data(), c.K, c.m, nullptr, work));
    for (std::size_t a = 0; a < nt; ++a) {
        EXPECT_TRUE(SameBits(fast[a], plain[a])) << "knot " << a;
        EXPECT_TRUE(SameBits(fresh[a], plain[a])) << "knot " << a;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KnotVectorFromNear,
                         ::testing::Values(KnotCase{"SmallStep", 500, 3, 4, 1e-4, 0, true},
                                           KnotCase{"LargeStepMisses", 500, 3, 4, 2.0, 0, false},
                                           KnotCase{"SortedIndex", 400, 5, 4, 1e-3, 1, true},
                                           KnotCase{"TiedIndex", 400, 6, 3, 1e-3, 2, true},
                                           KnotCase{"OrderOne", 300, 4, 1, 1e-3, 0, true},
                                           KnotCase{"NoInteriorKnots", 300, 0, 2, 1e-3, 0, true},
                                           KnotCase{"ManyKnots", 1000, 12, 4, 1e-3, 0, true},
                                           KnotCase{"TwoIndexValuesAveraged", 2, 1, 4, 1e-3, 0,
                                                    false}),
                         CaseName());

// The step solve on the caller's scratch: the bits and the return code of the
// plain solve, singular and negligible pivots included.
TEST(LinearSolveSymScratch, PlainBitsAndCodes)
{
    SplitMix64 g{77};
    for (int dim = 1; dim <= 7; ++dim) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::size_t n = static_cast<std::size_t>(dim);
            // A is formed as J times its transpose with two more columns than rows, which makes it
            // symmetric and, for random entries, practically always positive definite. Kind 0
            // keeps it so; the other kinds spoil the first pivot.
            std::vector<double> J(n * (n + 2)), A(n * n), b(n);
            for (double& x : J) x = g.Between(-1.0, 1.0);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    double s = 0.0;
                    for (std::size_t r = 0; r < n + 2; ++r) s += J[i + r * n] * J[j + r * n];
                    A[i + j * n] = s;
                }
            if (kind == 1) A[0] = 1e-17; // negligible first pivot
            if (kind == 2) {             // singular: first row and column zero
                // Storage is by columns, so A[i] runs down the first column and A[i * n] along the
                // first row; clearing both keeps A symmetric. At dim 1 this is the whole matrix.
                for (std::size_t i = 0; i < n; ++i) A[i] = A[i * n] = 0.0;
            }
            for (double& x : b) x = g.Between(-1.0, 1.0);
            // Each solve gets its own copies, because what it leaves in the matrix is compared as
            // well as the solution and the code.
            std::vector<double> A1 = A, A2 = A, b1 = b, b2 = b, scratch(n, -4.0);
            const int plain = LinearSolveSym(b1.data(), dim, A1.data());
            const int kept = LinearSolveSym(b2.data(), dim, A2.data(), scratch.data());
            EXPECT_EQ(kept, plain) << dim << " " << kind;
            for (std::size_t a = 0; a < n; ++a)
                EXPECT_TRUE(SameBits(b2[a], b1[a])) << dim << " " << kind;
            // The matrix contents after the call must match too, so the scratch variant has to do
            // the same arithmetic in place and not just reach the same solution.
            for (std::size_t a = 0; a < n * n; ++a)
                EXPECT_TRUE(SameBits(A2[a], A1[a])) << dim << " " << kind;
        }
    }
}

} // namespace
