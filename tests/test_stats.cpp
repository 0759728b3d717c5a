// Tests of the vector statistics and of TruncToInt.
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// ---- minx / maxx ----

TEST(MinMax, SkipsNaNAfterFirstElement)
{
    const double v[] = {3, kNaN, 1};
    EXPECT_EQ(minx(v, 3), 1.0);
    EXPECT_EQ(maxx(v, 3), 3.0);
}

TEST(MinMax, NaNFirstElementIsTheResult)
{
    const double v[] = {kNaN, 1};
    EXPECT_TRUE(std::isnan(minx(v, 2)));
    EXPECT_TRUE(std::isnan(maxx(v, 2)));
}

TEST(MinMax, SingleElement)
{
    const double v[] = {-2.5};
    EXPECT_EQ(minx(v, 1), -2.5);
    EXPECT_EQ(maxx(v, 1), -2.5);
}

TEST(MinMax, EarliestOfEqualElementsStays)
{
    const double a[] = {0.0, -0.0};
    const double b[] = {-0.0, 0.0};
    EXPECT_FALSE(std::signbit(minx(a, 2)));
    EXPECT_TRUE(std::signbit(minx(b, 2)));
    EXPECT_FALSE(std::signbit(maxx(a, 2)));
    EXPECT_TRUE(std::signbit(maxx(b, 2)));
}

TEST(MinMax, OrdinaryVector)
{
    const double v[] = {4, -1, 7, 2, 7, -1};
    EXPECT_EQ(minx(v, 6), -1.0);
    EXPECT_EQ(maxx(v, 6), 7.0);
}

// The one-pass pair against minx and maxx bit for bit: NaN first and later,
// signed zeros in both orders, infinities, ties, one element, none, and drawn
// vectors.
TEST(MinMax, OnePassHasTheBitsOfMinxAndMaxx)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> cases = {{3, kNaN, 1},     {kNaN, 1},
                                              {-2.5},           {0.0, -0.0},
                                              {-0.0, 0.0},      {4, -1, 7, 2, 7, -1},
                                              {inf, -inf, 0.0}, {-inf, kNaN, inf},
                                              {1, 1, 1},        {}};
    std::mt19937 gen(5);
    std::normal_distribution<double> z(0.0, 1.0);
    for (int r = 0; r < 20; ++r) {
        std::vector<double> v(static_cast<std::size_t>(1 + r * 37));
        for (double& x : v) x = z(gen);
        cases.push_back(v);
    }
    for (const std::vector<double>& v : cases) {
        const int n = static_cast<int>(v.size());
        const double* p = n > 0 ? v.data() : nullptr;
        double lo = 7.0, hi = 7.0;
        MinMax(p, n, &lo, &hi);
        EXPECT_TRUE(SameBits(lo, minx(p, n)) || (std::isnan(lo) && std::isnan(minx(p, n))));
        EXPECT_TRUE(SameBits(hi, maxx(p, n)) || (std::isnan(hi) && std::isnan(maxx(p, n))));
    }
}

TEST(MinMax, EmptyGivesNaNWithoutReading)
{
    EXPECT_TRUE(std::isnan(minx(nullptr, 0)));
    EXPECT_TRUE(std::isnan(maxx(nullptr, 0)));
    EXPECT_TRUE(std::isnan(minx(nullptr, -3)));
    EXPECT_TRUE(std::isnan(maxx(nullptr, -3)));
}

// ---- QSort ----

// The plain algorithm verbatim, recursing into both parts (reference for the order).
static void ReferenceQSort(double* a, int first, int last)
{
    if (first >= last) return;
    const double pivot = a[first];
    int i = first, j = last;
    while (i < j) {
        while (i < j && a[j] > pivot) j = j - 1;
        if (i < j) {
            a[i] = a[j];
            i = i + 1;
        }
        while (i < j && a[i] < pivot) i = i + 1;
        if (i < j) {
            a[j] = a[i];
            j = j - 1;
        }
    }
    a[i] = pivot;
    ReferenceQSort(a, first, i - 1);
    ReferenceQSort(a, i + 1, last);
}

TEST(QSort, EmptyRangeLeavesArrayUnchanged)
{
    double v[] = {5, 4, 3, 2, 1};
    const double orig[] = {5, 4, 3, 2, 1};
    QSort(v, 3, 3);
    QSort(v, 4, 1);
    QSort(v, 0, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], orig[i]);
}

TEST(QSort, OnlyTheRangeIsReordered)
{
    double v[] = {9, 8, 7, 6, 5, 4, 3};
    QSort(v, 2, 4);
    const double expect[] = {9, 8, 5, 6, 7, 4, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], expect[i]) << i;
}

TEST(QSort, RangeInsideALargerArrayTouchesNothingOutside)
{
    // Guard values around the range would be reordered if read.
    double v[] = {-100, 3, 1, 2, 100};
    QSort(v + 1, 0, 2);
    EXPECT_EQ(v[0], -100.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], 2.0);
    EXPECT_EQ(v[3], 3.0);
    EXPECT_EQ(v[4], 100.0);
}

TEST(QSort, AgreesWithStdSortOnRandomData)
{
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> len(0, 300), val(-20, 20);
    for (int rep = 0; rep < 200; ++rep) {
        std::vector<double> v(static_cast<std::size_t>(len(gen)));
        for (double& x : v) x = val(gen) * 0.5; // many ties
        std::vector<double> w = v;
        if (!v.empty()) QSort(v.data(), 0, static_cast<int>(v.size()) - 1);
        std::sort(w.begin(), w.end());
        ASSERT_EQ(v, w);
    }
}

TEST(QSort, SameOrderAsTheRecursionIntoBothParts)
{
    // With NaN and signed zeros the order depends on the partition; it must be the
    // order of the plain algorithm, element for element and bit for bit.
    std::mt19937 gen(777);
    std::uniform_int_distribution<int> len(1, 200), kind(0, 9), val(-5, 5);
    for (int rep = 0; rep < 300; ++rep) {
        std::vector<double> v(static_cast<std::size_t>(len(gen)));
        for (double& x : v) {
            const int k = kind(gen);
            x = k == 0 ? kNaN : k == 1 ? -0.0 : k == 2 ? 0.0 : static_cast<double>(val(gen));
        }
        std::vector<double> w = v;
        const int n = static_cast<int>(v.size());
        QSort(v.data(), 0, n - 1);
        ReferenceQSort(w.data(), 0, n - 1);
        for (int i = 0; i < n; ++i) ASSERT_TRUE(SameBits(v[i], w[i])) << rep << " " << i;
    }
}

struct SortedRunArgs {
    std::vector<double>* v;
    bool descending;
};

static void* SortOnSmallStack(void* p)
{
    SortedRunArgs* a = static_cast<SortedRunArgs*>(p);
    QSort(a->v->data(), 0, static_cast<int>(a->v->size()) - 1);
    return nullptr;
}

// An already ordered sample drives the first-element pivot to depth n if both parts
// are recursed into; with the smaller-part recursion the depth is about log2 n, so a
// 20000-element sorted range sorts on a 128 KiB thread stack.
static void RunOnSmallStack(bool descending)
{
    const int n = 20000;
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = descending ? n - i : i;
    SortedRunArgs args{&v, descending};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, SortOnSmallStack, &args), 0);
    ASSERT_EQ(pthread_join(th, nullptr), 0);
    pthread_attr_destroy(&attr);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[static_cast<std::size_t>(i)], descending ? i + 1 : i);
}

TEST(QSort, SortedInputOnASmallStack) { RunOnSmallStack(false); }
TEST(QSort, ReverseSortedInputOnASmallStack) { RunOnSmallStack(true); }

// ---- SampleQuantile ----

// A sample whose k-th smallest value (1-based) is 10 k, in a scrambled order.
static std::vector<double> Scrambled(int nx)
{
    std::vector<double> v(static_cast<std::size_t>(nx));
    for (int i = 0; i < nx; ++i) v[static_cast<std::size_t>(i)] = 10.0 * (i + 1);
    std::mt19937 gen(static_cast<unsigned>(nx));
    std::shuffle(v.begin(), v.end(), gen);
    return v;
}

struct QuantileCase {
    int nx;
    double level;
    bool whole; // nx * level rounds to a whole number
    int j;      // floor(nx * level) in exact arithmetic of the rounded product
};

class QuantileTable : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(QuantileTable, OrderStatistics)
{
    const QuantileCase c = GetParam();
    const std::vector<double> sample = Scrambled(c.nx);
    const std::vector<double> copy = sample;
    // The premise of the case: whether the rounded product is a whole number.
    const double h = static_cast<double>(c.nx) * c.level;
    ASSERT_EQ(h == std::floor(h), c.whole);
    ASSERT_EQ(static_cast<int>(std::floor(h)), c.j);
    double r = -1;
    SampleQuantile(&r, 1, sample.data(), c.nx, &c.level);
    // x(j) = 10 j: whole -> mean of x(j), x(j+1); otherwise x(j+1).
    const double expect = c.whole ? (10.0 * c.j + 10.0 * (c.j + 1)) * 0.5 : 10.0 * (c.j + 1);
    EXPECT_EQ(r, expect);
    EXPECT_EQ(sample, copy); // the caller's sample is not reordered
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceExamples, QuantileTable,
    ::testing::Values(QuantileCase{100, 0.25, true, 25},     // mean of s[24], s[25]
                      QuantileCase{100, 1.0 / 3, false, 33}, // s[33]
                      QuantileCase{99, 1.0 / 3, true, 33},   // rounds to exactly 33
                      QuantileCase{49, 1.0 / 7, true, 7}, QuantileCase{49, 2.0 / 7, true, 14},
                      QuantileCase{49, 3.0 / 7, true, 21}, QuantileCase{49, 4.0 / 7, true, 28},
                      QuantileCase{49, 5.0 / 7, true, 35}, QuantileCase{49, 6.0 / 7, true, 42},
                      QuantileCase{1, 0.5, false, 0}, QuantileCase{2, 0.5, true, 1},
                      QuantileCase{10, 0.05, false, 0}, QuantileCase{10, 0.999, false, 9}));

TEST(SampleQuantile, SeveralLevelsInOneCall)
{
    const std::vector<double> s = Scrambled(100);
    const double levels[] = {0.25, 1.0 / 3, 0.5, 0.9, 0.01};
    double r[5];
    SampleQuantile(r, 5, s.data(), 100, levels);
    EXPECT_EQ(r[0], 255.0); // (250 + 260) / 2
    EXPECT_EQ(r[1], 340.0); // s[33]
    EXPECT_EQ(r[2], 505.0); // (500 + 510) / 2
    EXPECT_EQ(r[3], 905.0); // 100 * 0.9 = 90 exactly as a double
    EXPECT_EQ(r[4], 15.0);  // 100 * 0.01 = 1 exactly as a double
}

TEST(SampleQuantile, TiesAndUnsortedInput)
{
    const double s[] = {3, 1, 2, 2, 5, 1};
    const double levels[] = {0.5, 0.1, 0.8};
    double r[3];
    SampleQuantile(r, 3, s, 6, levels);
    // sorted: 1 1 2 2 3 5
    EXPECT_EQ(r[0], 2.0); // 3 -> (s[2] + s[3]) / 2
    EXPECT_EQ(r[1], 1.0); // 0.6 -> s[0]
    EXPECT_EQ(r[2], 3.0); // 4.8 -> s[4]
}

TEST(SampleQuantile, EmptySampleWritesNaN)
{
    const double levels[] = {0.5, 0.25};
    double r[2] = {1, 2};
    SampleQuantile(r, 2, nullptr, 0, levels);
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_TRUE(std::isnan(r[1]));
}

TEST(SampleQuantile, NoLevelsWritesNothing)
{
    const double s[] = {1, 2};
    SampleQuantile(nullptr, 0, s, 2, nullptr);
}

TEST(SampleQuantile, LevelsOutsideTheOpenIntervalGiveNaN)
{
    // Outside the contract: no read beyond the sorted copy, NaN instead.
    const double s[] = {1, 2, 3, 4};
    const double levels[] = {0.0, 1.0, 1.5, -0.5, kNaN};
    double r[5];
    SampleQuantile(r, 5, s, 4, levels);
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isnan(r[k])) << k;
}

// ---- Std ----

TEST(Std, PopulationAndSampleDivisor)
{
    const double v[] = {1, 2, 3, 4};
    EXPECT_EQ(Std(v, 4, 1), std::sqrt(1.25));
    EXPECT_EQ(Std(v, 4, 0), std::sqrt(1.25 * 4 / 3));
    EXPECT_EQ(Std(v, 4, 7), std::sqrt(1.25)); // any nonzero flag
}

TEST(Std, ConstantVectorRoundingResidue)
{
    const double three[] = {0.1, 0.1, 0.1};
    EXPECT_TRUE(std::isnan(Std(three, 3, 1))); // negative residue, not clamped
    const double seven[] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    const double s7 = Std(seven, 7, 1);
    EXPECT_GT(s7, 1.2e-9);
    EXPECT_LT(s7, 1.4e-9);
    const double twos[] = {2, 2, 2, 2};
    EXPECT_EQ(Std(twos, 4, 1), 0.0);
}

TEST(Std, SinglePassMomentFormulaBits)
{
    // Independent evaluation of S2/n - (S1/n)^2 in long double agrees to rounding;
    // the bits are those of the double formula.
    std::mt19937 gen(5);
    std::normal_distribution<double> nd(3.0, 2.0);
    std::vector<double> v(1000);
    for (double& x : v) x = nd(gen);
    double s1 = 0, s2 = 0;
    long double l1 = 0, l2 = 0;
    for (double x : v) {
        s1 += x;
        s2 += x * x;
        l1 += x;
        l2 += static_cast<long double>(x) * x;
    }
    const double m = s1 / 1000.0;
    EXPECT_TRUE(SameBits(Std(v.data(), 1000, 1), std::sqrt(s2 / 1000.0 - m * m)));
    const long double lm = l1 / 1000;
    const double ref = static_cast<double>(std::sqrt(l2 / 1000 - lm * lm));
    EXPECT_NEAR(Std(v.data(), 1000, 1), ref, 1e-12 * ref);
}

TEST(Std, DegenerateCountsGiveNaN)
{
    const double one[] = {5};
    EXPECT_TRUE(std::isnan(Std(nullptr, 0, 1)));
    EXPECT_TRUE(std::isnan(Std(one, 1, 0)));
    EXPECT_EQ(Std(one, 1, 1), 0.0);
}

// ---- TruncToInt ----

struct TruncCase {
    double x;
    int expect;
};

class TruncTable : public ::testing::TestWithParam<TruncCase> {};

TEST_P(TruncTable, TowardZeroOrOutside)
{
    EXPECT_EQ(TruncToInt(GetParam().x, -777), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TruncTable,
    ::testing::Values(TruncCase{2.9, 2}, TruncCase{-2.9, -2}, TruncCase{0.0, 0}, TruncCase{-0.0, 0},
                      TruncCase{-0.5, 0}, TruncCase{7.0, 7}, TruncCase{2147483647.0, INT_MAX},
                      TruncCase{2147483647.9, INT_MAX}, TruncCase{-2147483648.0, INT_MIN},
                      TruncCase{-2147483648.9, INT_MIN}, TruncCase{2147483648.0, -777},
                      TruncCase{-2147483649.0, -777}, TruncCase{1e300, -777},
                      TruncCase{-1e300, -777},
                      TruncCase{std::numeric_limits<double>::infinity(), -777},
                      TruncCase{-std::numeric_limits<double>::infinity(), -777},
                      TruncCase{kNaN, -777}));

// ---- Sort and selection fast paths against the plain quicksort ----

// Inputs with every shape the partition meets: ordered, reversed, constant, organ
// pipe, few distinct values, and the ones the plain algorithm alone can place
// (NaN, -0.0 among +0.0).
static std::vector<std::vector<double>> OrderingTable()
{
    std::vector<std::vector<double>> t;
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 3, 7, 64, 501}) {
        std::vector<double> up(n), down(n), pipe(n), few(n), rnd(n);
        for (int i = 0; i < n; ++i) {
            up[i] = 0.5 * i - 3.0;
            down[i] = -up[i];
            pipe[i] = std::min(i, n - 1 - i);
            few[i] = static_cast<double>((i * 7) % 3) - 1.0;
            rnd[i] = u(gen);
        }
        t.push_back(up);
        t.push_back(down);
        t.push_back(std::vector<double>(n, 2.5));
        t.push_back(pipe);
        t.push_back(few);
        t.push_back(rnd);
        std::vector<double> withNaN = rnd, zeros = few, negZeros(n, -0.0), inf = rnd;
        withNaN[n / 2] = kNaN;
        for (int i = 0; i < n; i += 3) zeros[i] = (i % 2) ? -0.0 : 0.0;
        inf[0] = std::numeric_limits<double>::infinity();
        inf[n - 1] = -std::numeric_limits<double>::infinity();
        t.push_back(withNaN);
        t.push_back(zeros);
        t.push_back(negZeros);
        t.push_back(inf);
    }
    return t;
}

static bool SameArray(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(QSort, EveryOrderingHasThePlainBits)
{
    for (const std::vector<double>& v : OrderingTable()) {
        const int n = static_cast<int>(v.size());
        // Whole array and an inner range.
        for (int first : {0, n / 3}) {
            const int last = first == 0 ? n - 1 : n - 1 - n / 4;
            std::vector<double> a = v, b = v;
            QSort(a.data(), first, last);
            ReferenceQSort(b.data(), first, last);
            EXPECT_TRUE(SameArray(a, b)) << "n=" << n << " first=" << first;
        }
    }
}

// Quantiles answered from the order statistics they need against a full plain sort:
// knot levels of many knot counts, the 100 scoring levels, whole-number products.
TEST(SampleQuantile, SelectedOrderStatisticsHaveTheSortedBits)
{
    std::vector<std::vector<double>> levelSets;
    for (int K : {1, 2, 5, 16, 31, 40}) {
        std::vector<double> tau(K);
        for (int i = 0; i < K; ++i) tau[i] = (i + 1.0) / (K + 1.0);
        levelSets.push_back(tau);
    }
    std::vector<double> scoring(100);
    for (int i = 0; i < 100; ++i) scoring[i] = (i + 100.0) / 300.0;
    levelSets.push_back(scoring);
    levelSets.push_back({1.0 / 3, 0.5, 0.999, 0.25, 0.25, 0.001});
    for (const std::vector<double>& v : OrderingTable()) {
        const int n = static_cast<int>(v.size());
        std::vector<double> sorted = v;
        ReferenceQSort(sorted.data(), 0, n - 1);
        for (const std::vector<double>& lv : levelSets) {
            const int nq = static_cast<int>(lv.size());
            std::vector<double> got(nq, -7.0), expect(nq);
            for (int k = 0; k < nq; ++k) {
                const double h = static_cast<double>(n) * lv[k];
                const double fl = std::floor(h);
                const int f = static_cast<int>(fl);
                if (h == fl)
                    expect[k] = (f >= 1 && f <= n - 1) ? (sorted[f - 1] + sorted[f]) * 0.5 : kNaN;
                else
                    expect[k] = sorted[f];
            }
            const std::vector<double> copy = v;
            SampleQuantile(got.data(), nq, v.data(), n, lv.data());
            EXPECT_TRUE(SameArray(got, expect)) << "n=" << n << " nq=" << nq;
            EXPECT_TRUE(SameArray(v, copy));
        }
    }
}
