// Tests of the test drivers TestNonParam and TestNonParamBootstrap: the
// observed sums against the fitting routines composed directly, and every
// bootstrap replicate against a hand-built response refitted through
// TestNonParam with the observed knot count and bandwidths fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/engine.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"
#include "zelmor/zelmor.h"

// Data [y | X | Z | W] with p = 2, d = 1, q = 2 and W_0 = 1; link 0 is sin-shaped,
// link 1 a parabola.
struct Problem {
    int n = 0, p = 2, d = 1, q = 2;
    // data is column-major with n rows, so with these sizes it holds 6n doubles: y at 0, X at n, Z
    // from 2n and W from 4n. theta0 holds p entries for link 0, then p for link 1.
    std::vector<double> data, theta0;
};

// yScale multiplies the finished response only, so X, Z and W are the same for a given n whatever
// the scale. With n = 0 the data are empty while theta0 is still filled.
static Problem MakeProblem(int n, double yScale = 1.0)
{
    Problem pr;
    pr.n = n;
    const size_t N = n;
    // The fixed starting state makes repeated calls with the same n return identical data, which
    // the bit comparisons between separate runs rely on.
    double state = 4242.0;
    std::vector<double> u(N * 5);
    rand(u.data(), static_cast<int>(u.size()), &state);
    pr.data.assign(N * 6, 0.0);
    for (size_t i = 0; i < N; ++i) {
        const double x = 2.0 * u[i] - 1.0, z1 = u[i + N], z2 = u[i + 2 * N];
        const double w2 = 0.5 + u[i + 3 * N];
        // Both index directions have unit length (0.64 + 0.36 = 1).
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        const double y = (0.5 * x + std::sin(3.0 * u0)) + w2 * (-0.4 * x + 2.0 * u1 * u1) +
                         0.2 * (u[i + 4 * N] - 0.5);
        pr.data[i] = yScale * y;
        pr.data[i + N] = x;
        pr.data[i + 2 * N] = z1;
        pr.data[i + 3 * N] = z2;
        pr.data[i + 4 * N] = 1.0;
        pr.data[i + 5 * N] = w2;
    }
    // Neither starting direction has unit length: the squared lengths are 0.98 and 0.89. Code that
    // composes the fit by hand therefore has to normalise them as the drivers do.
    pr.theta0 = {0.7, 0.7, 0.5, 0.8};
    return pr;
}

// Everything of a call besides the data.
struct Settings {
    int m = 4, K = 2;
    // The largest candidate must come last, and K must not exceed it, because ComposeObserved
    // sizes its coefficient and knot buffers from the last entry.
    std::vector<int> cand = {1, 2, 3};
    // With selectH at zero these are the bandwidths themselves; otherwise they are factors handed
    // to the bandwidth search.
    std::vector<double> hin = {0.3, 0.35};
    std::vector<double> R;
    int J = 8, J1 = 2, J2 = 2, T = 2;
    // The two selectors are doubles tested against 0.0, so NaN also switches selection on. Null
    // types 0, 1 and 2 make the tested links zero, constant or a line in the index.
    double selectK = 0.0, selectH = 0.0, nulltype = 0.0;
    int q1 = 1;
    double tol = 1e-6;
    int maxiter = 30;
};

static Settings MakeSettings()
{
    Settings s;
    s.R.resize(static_cast<size_t>(s.J) * 2);
    // R is J x 2 and column-major. Both columns hold the same grid, from 0.5 at j = 0 to 0.5 +
    // 0.15 * 7 = 1.55 at j = 7.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < s.J; ++j) s.R[j + k * s.J] = 0.5 + 0.15 * j;
    return s;
}

static void RunTest(double* res, const Problem& pr, const Settings& s)
{
    TestNonParam(res, pr.data.data(), pr.theta0.data(), pr.n, pr.p, pr.d, pr.q, s.m, s.K,
                 s.hin.data(), s.R.data(), s.J, s.J1, s.J2, s.T, s.cand.data(),
                 static_cast<int>(s.cand.size()), s.selectK, s.selectH, s.nulltype, s.q1, s.tol,
                 s.maxiter);
}

static void RunBootstrap(double* res, std::vector<double>* boot, const Problem& pr,
                         const Settings& s, int B, const std::vector<double>* draws, double scheme)
{
    // Sized here, so callers may pass an empty vector. The B values of RSS0 come first, then the B
    // values of RSS1. A sum of squares cannot be -1, so an entry left unwritten shows up.
    boot->assign(2 * static_cast<size_t>(B), -1.0);
    TestNonParamBootstrap(res, boot->data(), pr.data.data(), pr.theta0.data(), pr.n, pr.p, pr.d,
                          pr.q, s.m, s.K, s.hin.data(), s.R.data(), s.J, s.J1, s.J2, s.T,
                          s.cand.data(), static_cast<int>(s.cand.size()), s.selectK, s.selectH,
                          s.nulltype, s.q1, B, draws != nullptr ? 1 : 0,
                          draws != nullptr ? draws->data() : nullptr, scheme, s.tol, s.maxiter);
}

// sum_i (y_i - sum_k W_ik (X_i' beta_k + g_ik))^2, written out once more.
static double Rss(const std::vector<double>& y, const std::vector<double>& X,
                  const std::vector<double>& W, const std::vector<double>& c,
                  const std::vector<double>& g, int n, int d, int q)
{
    // Terms are added in row order starting from zero. The result is compared bit for bit, and
    // another order could round differently.
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        const double fit = FittedValueAt(X, W, c, g, n, d, q, i);
        total += (y[i] - fit) * (y[i] - fit);
    }
    return total;
}

// The observed fits composed from the engine routines.
struct Observed {
    int K = 0;
    std::vector<double> h, yhat0, r0; // r0 centred
    // rss0 is also part of the seed in HandResponse, so its exact bits matter there and not just
    // its value.
    double rss0 = 0.0, rss1 = 0.0;
};

// Repeats the drivers' sequence: split and normalise, settle K and the directions, settle h, then
// fit the alternative and the null. Each step reads what the earlier ones produced, so the order
// cannot be changed.
static Observed ComposeObserved(const Problem& pr, const Settings& s)
{
    const int n = pr.n, p = pr.p, d = pr.d, q = pr.q;
    const size_t N = n;
    // Buffers are sized for the largest candidate. Here c has 2 * (1 + 4 + 3) = 16 entries, of
    // which a fit with K = 2 needs 2 * (1 + 4 + 2) = 14.
    const int Kmax = s.cand.back();
    std::vector<double> y(N), X(N * d), Z(N * p), W(N * q), XW(N * d * q), th0(p * q), theta(p * q),
        c(q * (d + s.m + Kmax)), ghat(N * q), U(N * q), tau(Kmax);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                pr.data.data(), pr.theta0.data(), n, d, p, q);
    NormaliseStart(th0.data(), p, q, false); // as the drivers do before the fit
    Observed ob;
    ob.K = s.K;
    if (s.selectK != 0.0) {
        // Est_BIC returns a position in cand, not a knot count, hence the lookup.
        ob.K = s.cand[Est_BIC(theta.data(), c.data(), ghat.data(), y.data(), Z.data(), X.data(),
                              W.data(), XW.data(), th0.data(), tau.data(), n, p, d, q, s.m,
                              s.cand.data(), static_cast<int>(s.cand.size()), s.tol, s.maxiter)];
        // tau has to hold the levels of the chosen count, because the bandwidth search and the
        // null fit below read it together with ob.K.
        KnotLevels(tau.data(), ob.K);
    } else {
        KnotLevels(tau.data(), ob.K);
        Est_Newton(theta.data(), c.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
                   XW.data(), th0.data(), tau.data(), n, p, d, q, ob.K, s.m, s.tol, s.maxiter);
    }
    // The index values come from the fitted directions, not from the start. They serve both as the
    // sample and as the evaluation points of the kernel fits.
    IndexMatrix(U.data(), Z.data(), theta.data(), n, p, q);
    ob.h = s.hin;
    if (s.selectH != 0.0) {
        // Room for 100 points per link, independent of n.
        std::vector<double> est(100 * q), var(100 * q);
        std::vector<int> pos(q);
        bandwidthselect(ob.h.data(), pos.data(), est.data(), var.data(), s.R.data(), s.J, s.J1,
                        s.J2, s.T, y.data(), Z.data(), X.data(), W.data(), n, p, d, q, theta.data(),
                        c.data(), ghat.data(), s.m, U.data(), s.hin.data(), tau.data(), ob.K);
    }
    std::vector<double> g(N * q);
    Est_Kernel(g.data(), y.data(), Z.data(), X.data(), W.data(), U.data(), c.data(), n, p, d, q,
               ob.h.data(), ghat.data(), U.data(), n);
    // RSS1 must be taken now, because the null fit writes into the same g.
    ob.rss1 = Rss(y, X, W, c, g, n, d, q);
    // NaN needs its own branch since converting it to int is undefined; -1 stands for no null fit.
    // Other values are truncated and must fit an int, so the huge null types are tried through
    // RunTest only.
    const int type = std::isnan(s.nulltype) ? -1 : static_cast<int>(s.nulltype);
    // For a type outside 0 to 2 this call leaves g untouched, so the alternative's estimate
    // remains and RSS0 equals RSS1.
    Est_Kernel_H0(g.data(), y.data(), Z.data(), X.data(), W.data(), theta.data(), c.data(), n, p, d,
                  q, ob.h.data(), ghat.data(), U.data(), n, type, s.q1, ob.K, s.m, tau.data());
    ob.rss0 = Rss(y, X, W, c, g, n, d, q);
    ob.yhat0.resize(N);
    ob.r0.resize(N);
    FittedValues(ob.yhat0.data(), X.data(), W.data(), c.data(), g.data(), n, d, q);
    double sum = 0.0;
    for (size_t i = 0; i < N; ++i) {
        ob.r0[i] = y[i] - ob.yhat0[i];
        sum += ob.r0[i];
    }
    // Centring keeps resampled residuals from shifting the response: residuals 1, 2, 6 have mean 3
    // and become -2, -1, 3.
    for (size_t i = 0; i < N; ++i) ob.r0[i] -= sum / n;
    return ob;
}

// Replicate sums [RSS0, RSS1] of the response ystar: TestNonParam on the data
// with y replaced, the observed K and bandwidths fixed.
static void RefitReplicate(double* res, const Problem& pr, const Settings& s, const Observed& ob,
                           const std::vector<double>& ystar)
{
    Problem star = pr;
    // y is the first column of data, so overwriting the first n entries replaces the response and
    // leaves the covariates alone.
    for (int i = 0; i < pr.n; ++i) star.data[i] = ystar[i];
    Settings fixed = s;
    // Selection has to be off here: with selectH set, the bandwidths stored in hin below would be
    // read as factors and searched again.
    fixed.selectK = 0.0;
    fixed.selectH = 0.0;
    fixed.K = ob.K;
    fixed.hin = ob.h;
    RunTest(res, star, fixed);
}

// The bootstrap response of replicate b, built by hand.
static std::vector<double> HandResponse(const Observed& ob, int n, int b, double scheme,
                                        const std::vector<double>* draws)
{
    std::vector<double> xi(n), ystar(n);
    if (draws != nullptr) {
        // Supplied draws form an n x B matrix by columns, and replicate b reads column b.
        for (int i = 0; i < n; ++i) xi[i] = (*draws)[i + static_cast<size_t>(b) * n];
    } else {
        // Each replicate has its own seed, the observed RSS0 plus its number: an RSS0 of 2.5 gives
        // 3.5 for b = 1.
        double state = b + ob.rss0;
        if (scheme == 0.0 || scheme == 2.0)
            rand(xi.data(), n, &state);
        else
            randn(xi.data(), n, 0.0, 1.0, &state);
    }
    for (int i = 0; i < n; ++i) {
        if (scheme == 0.0) {
            // Rows count from zero and fractions are cut off. A supplied 3.75 means row 3; a
            // generated 0.5 with n = 36 means row 18.
            const int row = draws != nullptr ? static_cast<int>(xi[i])
                                             : static_cast<int>(static_cast<double>(n) * xi[i]);
            ystar[i] = ob.yhat0[i] + ob.r0[row];
        } else {
            double mult = xi[i];
            // The two-point multiplier has mean 0 and variance 1: -0.618 with probability 0.7236,
            // otherwise 1.618. Supplied multipliers are used as they are, under scheme 2 as well.
            if (scheme == 2.0 && draws == nullptr)
                mult = xi[i] < 0.7236067977499789 ? -0.6180339887498949 : 1.618033988749895;
            ystar[i] = mult * ob.r0[i] + ob.yhat0[i];
        }
    }
    return ystar;
}

// ---- Observed sums ----

struct ObservedCase {
    double selectK, selectH, nulltype;
    int q1;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter when a
// case fails.
static void PrintTo(const ObservedCase& c, std::ostream* os)
{
    *os << "selectK " << c.selectK << ", selectH " << c.selectH << ", null type " << c.nulltype
        << ", q1 " << c.q1;
}

class ObservedSums : public ::testing::TestWithParam<ObservedCase> {};

TEST_P(ObservedSums, MatchTheComposedFits)
{
    // n = 40 < 100: the bandwidth search still scores 100 points per link.
    const Problem pr = MakeProblem(40);
    Settings s = MakeSettings();
    const ObservedCase oc = GetParam();
    s.selectK = oc.selectK;
    s.selectH = oc.selectH;
    s.nulltype = oc.nulltype;
    s.q1 = oc.q1;
    if (s.selectH != 0.0) s.hin = {0.9, 1.1}; // factors of the rule-of-thumb scale
    const Observed ob = ComposeObserved(pr, s);
    double res[2] = {-1.0, -1.0};
    RunTest(res, pr, s);
    EXPECT_TRUE(SameBits(res[0], ob.rss0)) << res[0] << " vs " << ob.rss0;
    EXPECT_TRUE(SameBits(res[1], ob.rss1)) << res[1] << " vs " << ob.rss1;
    // Matching NaNs could pass a bit comparison, so finiteness is checked separately.
    EXPECT_TRUE(std::isfinite(res[0]) && std::isfinite(res[1]));
    double boot0[2] = {-1.0, -1.0};
    std::vector<double> none;
    RunBootstrap(boot0, &none, pr, s, 0, nullptr, 0.0);
    EXPECT_TRUE(SameBits(boot0[0], res[0]) && SameBits(boot0[1], res[1]))
        << "B = 0 must give the sums of TestNonParam";
}

// Between them the cases cover the three null types, each selector alone, NaN as a selector, and
// q1 at 0 (no link tested) and at 2 (both tested).
INSTANTIATE_TEST_SUITE_P(Paths, ObservedSums,
                         ::testing::Values(ObservedCase{0, 0, 0, 1}, ObservedCase{0, 0, 2, 1},
                                           ObservedCase{1, 0, 1, 2}, ObservedCase{0, 1, 2, 1},
                                           ObservedCase{kNaN, kNaN, 0, 2},
                                           ObservedCase{0, 0, 1, 0}));

TEST(ObservedSums, NullTypeIsTruncatedAndOthersMeanNoNullFit)
{
    const Problem pr = MakeProblem(40);
    Settings s = MakeSettings();
    double one[2], frac[2];
    s.nulltype = 1.0;
    RunTest(one, pr, s);
    // Truncation gives type 1, where rounding would give the line of type 2.
    s.nulltype = 1.9;
    RunTest(frac, pr, s);
    EXPECT_TRUE(SameBits(one[0], frac[0]) && SameBits(one[1], frac[1]));
    EXPECT_NE(one[0], one[1]);
    // The value -2.9 truncates to -2, still outside 0 to 2, while 1e12 and infinity do not fit an
    // int. Without a null fit both sums must agree.
    for (double type :
         {3.0, -1.0, -0.9 - 2.0, kNaN, 1e12, -1e12, std::numeric_limits<double>::infinity()}) {
        double res[2];
        s.nulltype = type;
        RunTest(res, pr, s);
        EXPECT_TRUE(SameBits(res[0], res[1])) << "null type " << type;
        EXPECT_TRUE(SameBits(res[1], one[1])) << "RSS1 does not depend on the null type";
    }
}

TEST(ObservedSums, NoObservationsGiveZeros)
{
    Problem pr = MakeProblem(0);
    const Settings s = MakeSettings();
    // Starting from 5 shows that the zeros are written by the call and not left over.
    double res[2] = {5.0, 5.0};
    RunTest(res, pr, s);
    EXPECT_EQ(res[0], 0.0);
    EXPECT_EQ(res[1], 0.0);
    std::vector<double> boot;
    double bres[2] = {5.0, 5.0};
    RunBootstrap(bres, &boot, pr, s, 3, nullptr, 1.0);
    EXPECT_EQ(bres[0], 0.0);
    EXPECT_EQ(bres[1], 0.0);
    for (double v : boot) EXPECT_EQ(v, 0.0);
}

// ---- Bootstrap replicates ----

struct ReplicateCase {
    double scheme;
    int draws; // 0 generator, 1 supplied row numbers / multipliers
    // Sets selectK and selectH together.
    double selectKH;
    double yScale;
};

static void PrintTo(const ReplicateCase& c, std::ostream* os)
{
    *os << "scheme " << c.scheme << (c.draws ? ", supplied draws" : ", generator") << ", selection "
        << c.selectKH << ", y scale " << c.yScale;
}

class Replicates : public ::testing::TestWithParam<ReplicateCase> {};

// The observed K, bandwidths, null fit and centred residuals come from ComposeObserved. Each
// replicate's response is rebuilt from them and refitted with selection off, so a mismatch points
// at the draws, the response or the refit.
TEST_P(Replicates, MatchHandBuiltResponsesRefitted)
{
    const ReplicateCase rc = GetParam();
    const Problem pr = MakeProblem(36, rc.yScale);
    Settings s = MakeSettings();
    s.nulltype = 2.0;
    s.selectK = rc.selectKH;
    s.selectH = rc.selectKH;
    if (s.selectH != 0.0) s.hin = {0.9, 1.1};
    const int n = pr.n, B = 3;
    std::vector<double> draws;
    if (rc.draws) {
        draws.resize(static_cast<size_t>(n) * B);
        // For scheme 0 with n = 36, i = 0 gives 3.75 and i = 5 gives 2.75, meaning rows 3 and 2;
        // the largest, 35.75, still lands in the sample. The other schemes get multipliers of both
        // signs, such as -1.5 and 0.51.
        for (size_t i = 0; i < draws.size(); ++i)
            draws[i] = rc.scheme == 0.0 ? static_cast<double>((i * 7 + 3) % n) + 0.75
                                        : (i % 3 == 0 ? -1.5 : 0.5 + 0.01 * (i % 11));
    }
    const Observed ob = ComposeObserved(pr, s);
    double res[2];
    std::vector<double> boot;
    RunBootstrap(res, &boot, pr, s, B, rc.draws ? &draws : nullptr, rc.scheme);
    EXPECT_TRUE(SameBits(res[0], ob.rss0));
    EXPECT_TRUE(SameBits(res[1], ob.rss1));
    for (int b = 0; b < B; ++b) {
        double want[2];
        RefitReplicate(want, pr, s, ob,
                       HandResponse(ob, n, b, rc.scheme, rc.draws ? &draws : nullptr));
        EXPECT_TRUE(SameBits(boot[b], want[0]))
            << "replicate " << b << " RSS0 " << boot[b] << " vs " << want[0];
        // RSS1 of replicate b sits B entries after its RSS0: with B = 3, replicate 1 uses entries
        // 1 and 4.
        EXPECT_TRUE(SameBits(boot[B + b], want[1]))
            << "replicate " << b << " RSS1 " << boot[B + b] << " vs " << want[1];
        EXPECT_TRUE(std::isfinite(boot[b]) && std::isfinite(boot[B + b]));
    }
}

// y scaled by 1e6 puts RSS0 far above 6.9e10, beyond the generator's 32-bit quotient.
INSTANTIATE_TEST_SUITE_P(
    Schemes, Replicates,
    ::testing::Values(ReplicateCase{0.0, 0, 0.0, 1.0}, ReplicateCase{2.0, 0, 0.0, 1.0},
                      ReplicateCase{1.0, 0, 0.0, 1.0}, ReplicateCase{0.0, 1, 0.0, 1.0},
                      ReplicateCase{2.0, 1, 0.0, 1.0}, ReplicateCase{5.0, 1, 0.0, 1.0},
                      ReplicateCase{2.0, 0, 1.0, 1.0}, ReplicateCase{0.0, 0, 0.0, 1e6}));

TEST(Replicates, EveryOtherSchemeIsTheNormalWildBootstrap)
{
    const Problem pr = MakeProblem(30);
    const Settings s = MakeSettings();
    double res[2];
    std::vector<double> one, minusThree, nan, two;
    RunBootstrap(res, &one, pr, s, 2, nullptr, 1.0);
    RunBootstrap(res, &minusThree, pr, s, 2, nullptr, -3.0);
    RunBootstrap(res, &nan, pr, s, 2, nullptr, kNaN);
    RunBootstrap(res, &two, pr, s, 2, nullptr, 2.0);
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_TRUE(SameBits(one[i], minusThree[i]));
        EXPECT_TRUE(SameBits(one[i], nan[i]));
    }
    // Guards the comparisons above: if the scheme argument had no effect, they would hold
    // trivially.
    EXPECT_NE(one[0], two[0]);
}

TEST(Replicates, NonFiniteObservedRss0GivesNaNReplicates)
{
    Problem pr = MakeProblem(30);
    pr.data[4] = kNaN; // y_4
    const Settings s = MakeSettings();
    // Covers both generators, uniform draws for schemes 0 and 2 and normal draws for 1.
    for (double scheme : {0.0, 2.0, 1.0}) {
        double res[2];
        std::vector<double> boot;
        RunBootstrap(res, &boot, pr, s, 2, nullptr, scheme);
        EXPECT_TRUE(std::isnan(res[0]));
        for (double v : boot) EXPECT_TRUE(std::isnan(v)) << "scheme " << scheme;
    }
}

TEST(Replicates, SuppliedRowNumberOutsideTheSampleGivesANaNReplicate)
{
    const Problem pr = MakeProblem(30);
    const Settings s = MakeSettings();
    const int n = pr.n, B = 2;
    std::vector<double> good(static_cast<size_t>(n) * B, 1.0);
    // Valid rows are 0 to 29, so n is the first one past the end; 1e300 cannot be converted to an
    // int.
    for (double bad : {-1.0, static_cast<double>(n), kNaN, 1e300}) {
        std::vector<double> draws = good;
        draws[n + 5] = bad; // replicate 1
        double res[2];
        std::vector<double> boot, ref;
        RunBootstrap(res, &boot, pr, s, B, &draws, 0.0);
        RunBootstrap(res, &ref, pr, s, B, &good, 0.0);
        // Only the replicate holding the bad draw may change. Replicate 0, at entries 0 and B,
        // must keep the bits it has with good draws.
        EXPECT_TRUE(SameBits(boot[0], ref[0]) && SameBits(boot[B], ref[B]));
        EXPECT_TRUE(std::isnan(boot[1]) && std::isnan(boot[B + 1])) << "draw " << bad;
    }
}

// A start the first step search never leaves (the fitted directions negated or
// lengthened) came back as given while the links were fitted at its normalised
// trials: RSS1 described another model. Both sums, and the replicates that start
// from the same point, now match the fit from the fitted directions.
TEST(ObservedSums, StartOffUnitLengthMatchesTheFit)
{
    Problem pr = MakeProblem(200);
    const Settings s = MakeSettings();
    const int n = pr.n, p = pr.p, d = pr.d, q = pr.q;
    std::vector<double> y(n), X(n * d), Z(n * p), W(n * q), XW(n * d * q), th0(p * q);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                pr.data.data(), pr.theta0.data(), n, d, p, q);
    std::vector<double> tau(s.K), fitted(p * q), c(q * (d + s.m + 3)), g(n * q);
    KnotLevels(tau.data(), s.K);
    Est_Newton(fitted.data(), c.data(), g.data(), y.data(), Z.data(), X.data(), W.data(), XW.data(),
               th0.data(), tau.data(), n, p, d, q, s.K, s.m, s.tol, s.maxiter);
    // The reference run starts from the fitted directions themselves, and the loop below starts
    // from multiples of them.
    pr.theta0 = fitted;
    double ref[2], refBoot[2];
    std::vector<double> boot(4);
    // Supplied row numbers: the generator's seeds (from RSS0's bits) play no part.
    std::vector<double> rows(2 * static_cast<size_t>(n));
    // 7 and 200 share no factor, so each replicate uses each of the 200 rows exactly once;
    // replicate 1 begins at row 3.
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < n; ++i) rows[i + b * n] = (7 * i + 3 * b) % n;
    RunTest(ref, pr, s);
    RunBootstrap(refBoot, &boot, pr, s, 2, &rows, 0.0);
    // Copied because boot is refilled by the runs in the loop.
    const std::vector<double> bootRef = boot;
    for (double factor : {-1.0, 3.0}) {
        Problem moved = pr;
        for (double& v : moved.theta0) v *= factor;
        double res[2], resBoot[2];
        RunTest(res, moved, s);
        // The tolerance is relative to the reference sum. Bits are not compared, since normalising
        // a rescaled start can round differently.
        EXPECT_NEAR(res[0], ref[0], 1e-9 * ref[0]) << factor;
        EXPECT_NEAR(res[1], ref[1], 1e-9 * ref[1]) << factor;
        RunBootstrap(resBoot, &boot, moved, s, 2, &rows, 0.0);
        for (int b = 0; b < 4; ++b) EXPECT_NEAR(boot[b], bootRef[b], 1e-8 * bootRef[b]) << factor;
    }
}
