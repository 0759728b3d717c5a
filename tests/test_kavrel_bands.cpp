// Bootstrap of the whole estimation inside the kavrel driver: each replicate
// against a plain fit of its own response, thread counts, the seeding of the
// multipliers, supplied multipliers, and the profile scores.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "kavrel/kavrel.h"
#include "tests/test_kavrel_data.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

namespace {

struct Case {
    const char* name;
    int n, p, d, q, m, K;
    double selectH; // bandwidth search on or off
    int B;
    double seed;
};

struct Problem {
    Case t;
    std::vector<double> data, theta0, grid, f, R;
    int G = 9, J = 8, J1 = 1, J2 = 2, T = 1;
    std::vector<int> cand;
};

Problem MakeProblem(const Case& t)
{
    Problem s;
    s.t = t;
    s.data = KavrelData(t.n, t.p, t.d, t.q, 0.2, 4242.0 + t.n);
    s.theta0.assign(static_cast<std::size_t>(t.p) * t.q, 1.0);
    for (int k = 0; k < t.q; ++k)
        for (int i = 0; i < s.G; ++i) s.grid.push_back(-0.7 + 1.4 * i / (s.G - 1));
    for (int k = 0; k < t.q; ++k) s.f.push_back(0.6);
    for (int k = 0; k < t.q; ++k)
        for (int j = 0; j < s.J; ++j) s.R.push_back(0.4 + 0.2 * j);
    s.cand = {t.K};
    return s;
}

struct FitResult {
    std::vector<double> theta, c, est, cp, bias, var, links, h, scores;
    double sigma2 = 0.0, K = 0.0;
};

FitResult Fit(const Problem& s, int threads, const double* multipliers = nullptr,
              bool scores = false, int fitsAtOnce = 0)
{
    const Case& t = s.t;
    const std::size_t G = s.G, Q = t.q, N = t.n;
    FitResult r;
    r.theta.resize(t.p * Q);
    r.c.resize(Q * (t.d + t.m + t.K));
    r.est.resize(G * Q);
    r.cp.resize(Q * (t.p + t.d) * Q * (t.p + t.d));
    r.bias.resize(G * Q);
    r.var.resize(G * Q);
    r.links.assign(G * Q * t.B, -99.0);
    r.h.resize(Q);
    KavrelExtras x;
    x.par.threads = threads;
    x.par.fitsAtOnce = fitsAtOnce;
    x.bands.replicates = t.B;
    x.bands.seed = t.seed;
    x.bands.multipliers = multipliers;
    KavrelResults out{r.theta.data(), r.c.data(),   r.est.data(), r.cp.data(),
                      r.bias.data(),  r.var.data(), &r.sigma2};
    out.bandwidths = r.h.data();
    out.bands.links = r.links.data();
    if (scores) {
        r.scores.resize(N * Q * (t.p + t.d));
        out.profileScores = r.scores.data();
    }
    r.K = Estimate(out,
                   KavrelInputs{s.data.data(), s.theta0.data(), t.n, t.p, t.d, t.q, t.m,
                                FitSettings{t.K, 1e-6, 50, s.cand.data(), 1, false},
                                BandwidthSettings{s.f.data(), s.R.data(), s.J, s.J1, s.J2, s.T},
                                t.selectH != 0.0, s.grid.data(), s.G},
                   x);
    return r;
}

// Model blocks of the data matrix, formed here.
struct Blocks {
    std::vector<double> y, X, Z, W, XW;
};

Blocks Split(const Problem& s)
{
    const Case& t = s.t;
    const std::size_t N = t.n;
    Blocks b;
    b.y.resize(N);
    b.X.resize(N * t.d);
    b.Z.resize(N * t.p);
    b.W.resize(N * t.q);
    b.XW.resize(N * t.d * t.q);
    for (std::size_t i = 0; i < N; ++i) {
        b.y[i] = s.data[i];
        for (int j = 0; j < t.d; ++j) b.X[i + j * N] = s.data[i + (1 + j) * N];
        for (int l = 0; l < t.p; ++l) b.Z[i + l * N] = s.data[i + (1 + t.d + l) * N];
        for (int k = 0; k < t.q; ++k) b.W[i + k * N] = s.data[i + (1 + t.d + t.p + k) * N];
        for (int k = 0; k < t.q; ++k)
            for (int j = 0; j < t.d; ++j)
                b.XW[i + (k * t.d + j) * N] = b.X[i + j * N] * b.W[i + k * N];
    }
    return b;
}

// The observed spline fit again: knot count given, so Est_Newton from theta0.
struct SplineRefit {
    std::vector<double> tau, theta, c, ghat;
};

SplineRefit RefitObserved(const Problem& s, const Blocks& b, std::size_t coefficients)
{
    const Case& t = s.t;
    SplineRefit f;
    f.tau.resize(t.K);
    f.theta.resize(t.p * t.q);
    f.c.resize(coefficients);
    f.ghat.resize(static_cast<std::size_t>(t.n) * t.q);
    KnotLevels(f.tau.data(), t.K);
    std::vector<double> start = s.theta0; // in unit form, as the driver makes it
    NormaliseStart(start.data(), t.p, t.q, false);
    Est_Newton(f.theta.data(), f.c.data(), f.ghat.data(), b.y.data(), b.Z.data(), b.X.data(),
               b.W.data(), b.XW.data(), start.data(), f.tau.data(), t.n, t.p, t.d, t.q, t.K, t.m,
               1e-6, 50);
    return f;
}

class BandsCase : public ::testing::TestWithParam<Case> {};

// Replicate b is the plain fit of ystar_b = yhat + v_b .* r: Est_Newton from the
// observed directions with the observed knots, then the kernel estimates at
// the observed bandwidths, bit for bit.
TEST_P(BandsCase, EachReplicateIsAPlainFitOfItsResponse)
{
    const Case& t = GetParam();
    const Problem s = MakeProblem(t);
    const FitResult run = Fit(s, 1);
    const Blocks b = Split(s);
    const std::size_t N = t.n, Q = t.q, G = s.G;

    SplineRefit f = RefitObserved(s, b, run.c.size());
    std::vector<double>&tau = f.tau, &theta = f.theta, &c = f.c, &ghat = f.ghat;
    ASSERT_TRUE(SameBits(theta.data(), run.theta.data(), theta.size()));
    std::vector<double> yhat(N), r(N);
    FittedValues(yhat.data(), b.X.data(), b.W.data(), c.data(), ghat.data(), t.n, t.d, t.q);
    Residuals(r.data(),
              ModelView{b.y.data(), nullptr, b.X.data(), b.W.data(), nullptr, t.n, 0, t.d, t.q, 0},
              c.data(), ghat.data());

    std::vector<double> v(N), ystar(N), thetaB(theta.size()), cB(c.size()), ghatB(N * Q), UB(N * Q),
        rB(N), est(G * Q);
    for (int rep = 0; rep < t.B; ++rep) {
        MammenMultipliers(v.data(), t.n, t.seed + rep);
        for (std::size_t i = 0; i < N; ++i) ystar[i] = yhat[i] + v[i] * r[i];
        Est_Newton(thetaB.data(), cB.data(), ghatB.data(), ystar.data(), b.Z.data(), b.X.data(),
                   b.W.data(), b.XW.data(), theta.data(), tau.data(), t.n, t.p, t.d, t.q, t.K, t.m,
                   1e-6, 50);
        IndexMatrix(UB.data(), b.Z.data(), thetaB.data(), t.n, t.p, t.q);
        Residuals(
            rB.data(),
            ModelView{ystar.data(), nullptr, b.X.data(), b.W.data(), nullptr, t.n, 0, t.d, t.q, 0},
            cB.data(), ghatB.data());
        Est_Kernel(est.data(), ystar.data(), b.Z.data(), b.X.data(), b.W.data(), rB.data(),
                   UB.data(), cB.data(), t.n, t.p, t.d, t.q, run.h.data(), ghatB.data(),
                   s.grid.data(), s.G);
        EXPECT_TRUE(SameBits(est.data(), run.links.data() + rep * G * Q, G * Q))
            << "replicate " << rep;
    }
}

// Any thread count gives the same replicates, bit for bit, and the bootstrap
// leaves every estimation output as the call without it.
TEST_P(BandsCase, SameBitsForAnyThreadCount)
{
    const Case& t = GetParam();
    const Problem s = MakeProblem(t);
    const FitResult one = Fit(s, 1);
    for (int threads : {2, 3, 8}) {
        const FitResult many = Fit(s, threads);
        EXPECT_TRUE(SameBits(one.links.data(), many.links.data(), one.links.size())) << threads;
    }
    // Fewer replicates at once than threads, the rest inside them.
    for (int fits : {1, 3}) {
        const FitResult capped = Fit(s, 8, nullptr, false, fits);
        EXPECT_TRUE(SameBits(one.links.data(), capped.links.data(), one.links.size())) << fits;
        EXPECT_TRUE(SameBits(one.c.data(), capped.c.data(), one.c.size())) << fits;
    }
    Case none = t;
    none.B = 0;
    const FitResult plain = Fit(MakeProblem(none), 1);
    EXPECT_TRUE(SameBits(plain.est.data(), one.est.data(), one.est.size()));
    EXPECT_TRUE(SameBits(plain.cp.data(), one.cp.data(), one.cp.size()));
    EXPECT_TRUE(SameBits(plain.var.data(), one.var.data(), one.var.size()));
    EXPECT_TRUE(SameBits(plain.c.data(), one.c.data(), one.c.size()));
    EXPECT_TRUE(SameBits(&plain.sigma2, &one.sigma2, 1));
    for (double v : one.links) EXPECT_NE(v, -99.0);
}

// Supplied multipliers equal to the generator's give the generator's replicates.
TEST_P(BandsCase, SuppliedMultipliersMatchTheSeededOnes)
{
    const Case& t = GetParam();
    const Problem s = MakeProblem(t);
    std::vector<double> V(static_cast<std::size_t>(t.n) * t.B);
    for (int rep = 0; rep < t.B; ++rep) MammenMultipliers(V.data() + rep * t.n, t.n, t.seed + rep);
    const FitResult seeded = Fit(s, 3), supplied = Fit(s, 3, V.data());
    EXPECT_TRUE(SameBits(seeded.links.data(), supplied.links.data(), seeded.links.size()));
}

const Case kCases[] = {
    {"single_rule", 160, 2, 1, 1, 4, 2, 0.0, 7, 0.0},
    {"varying_search", 180, 3, 1, 2, 4, 2, 1.0, 5, 11.0},
    {"noLinear_order3", 150, 2, 0, 1, 3, 3, 0.0, 4, 65530.0},
};

INSTANTIATE_TEST_SUITE_P(Kavrel, BandsCase, ::testing::ValuesIn(kCases), CaseName());

// The seeding: replicate b draws its multipliers from the generator started at
// state seed + b, one uniform each: below (sqrt5 + 1)/(2 sqrt5) gives
// -(sqrt5 - 1)/2, else (sqrt5 + 1)/2. States by hand: s' = (2053 s + 13849) mod 65536.
TEST(MammenMultipliers, FollowTheDocumentedSeeding)
{
    const double lo = -0.6180339887498949, hi = 1.618033988749895;
    const struct {
        double seed;
        std::vector<double> expected;
    } table[] = {
        {0.0, {lo, lo, lo}},     // states 13849, 3222, 9479
        {5.0, {lo, lo, hi}},     // 24114, 40211, 57208 (u 0.873)
        {20.0, {hi, lo, lo}},    // 54909 (u 0.838), 20106, 3787
        {60000.0, {hi, hi, lo}}, // 51705, 61430, 38375 (u 0.586)
    };
    for (const auto& row : table) {
        std::vector<double> v(6);
        MammenMultipliers(v.data(), 6, row.seed);
        double s = row.seed;
        for (int i = 0; i < 6; ++i) {
            s = std::fmod(2053.0 * s + 13849.0, 65536.0);
            const double u = s / 65536.0;
            EXPECT_EQ(v[i], u < 0.7236067977499789 ? lo : hi) << row.seed << " draw " << i;
        }
        for (std::size_t i = 0; i < row.expected.size(); ++i) EXPECT_EQ(v[i], row.expected[i]);
    }
    // Mean 0 and variance 1 over the generator's whole cycle.
    std::vector<double> cycle(65536);
    MammenMultipliers(cycle.data(), 65536, 0.0);
    double sum = 0.0, sq = 0.0;
    for (double v : cycle) {
        sum += v;
        sq += v * v;
    }
    EXPECT_NEAR(sum / 65536.0, 0.0, 1e-4);
    EXPECT_NEAR(sq / 65536.0, 1.0, 1e-4);
}

// Profile scores: every column is orthogonal to the weighted spline columns of
// every link, and for beta they are the projected X_j .* W_k; thread count and
// bootstrap leave them alone.
TEST(ProfileScores, OrthogonalToTheSplineSpace)
{
    const Case t = {"scores", 200, 2, 2, 2, 4, 2, 0.0, 3, 0.0};
    const Problem s = MakeProblem(t);
    const FitResult run = Fit(s, 2, nullptr, true);
    const Blocks b = Split(s);
    const std::size_t N = t.n, Q = t.q, L = t.K + t.m, NS = Q * (t.p + t.d);
    std::vector<double> U(N * Q), tau(t.K), knot(L + t.m), B(N * L), u(N);
    IndexMatrix(U.data(), b.Z.data(), run.theta.data(), t.n, t.p, t.q);
    KnotLevels(tau.data(), t.K);
    double scale = 0.0;
    for (double v : run.scores) scale = std::fmax(scale, std::fabs(v));
    ASSERT_GT(scale, 0.0);
    for (std::size_t k = 0; k < Q; ++k) {
        for (std::size_t i = 0; i < N; ++i) u[i] = U[i + k * N];
        KnotVector(knot.data(), u.data(), t.n, tau.data(), t.K, t.m);
        BsplineMatrix(t.m, knot.data(), static_cast<int>(knot.size()), u.data(), t.n, B.data());
        for (std::size_t l = 0; l < L; ++l)
            for (std::size_t col = 0; col < NS; ++col) {
                double dot = 0.0;
                for (std::size_t i = 0; i < N; ++i)
                    dot += B[i + l * N] * b.W[i + k * N] * run.scores[i + col * N];
                EXPECT_NEAR(dot, 0.0, 1e-9 * scale * N) << "link " << k << " column " << col;
            }
    }
    // Scores of beta_k,j: X_j .* W_k minus a combination of spline columns, so the
    // difference is orthogonal to any vector orthogonal to the spline space; here
    // its cross product with the score of the same column equals the score's square norm.
    for (std::size_t k = 0; k < Q; ++k)
        for (int j = 0; j < t.d; ++j) {
            const std::size_t col = k * t.d + j;
            double cross = 0.0, norm = 0.0;
            for (std::size_t i = 0; i < N; ++i) {
                const double sc = run.scores[i + col * N];
                cross += b.X[i + j * N] * b.W[i + k * N] * sc;
                norm += sc * sc;
            }
            EXPECT_NEAR(cross, norm, 1e-9 * norm) << col;
        }
    const FitResult again = Fit(s, 1, nullptr, true);
    EXPECT_TRUE(SameBits(again.scores.data(), run.scores.data(), run.scores.size()));
}

} // namespace

// The refit of every replicate asks the interrupt query before each of its
// iterations, on the worker that runs it, like the other spline fits: a query
// that answers true off the calling thread stops the first refit of every
// worker (no replicate written), while the calling thread's own polls answer
// false. A query that always answers false is asked at least once per
// replicate on the workers and changes no bit.
TEST(BandsInterrupt, ReplicateRefitsAskTheQueryEveryIteration)
{
    const Case t = kCases[0];
    const Problem s = MakeProblem(t);
    const FitResult run = Fit(s, 1);
    const Blocks b = Split(s);
    const std::size_t Q = t.q, G = s.G;
    SplineRefit f = RefitObserved(s, b, run.c.size());
    std::vector<double>&tau = f.tau, &theta = f.theta, &c = f.c, &ghat = f.ghat;
    const std::thread::id caller = std::this_thread::get_id();
    struct Row {
        int threads;
        bool stop; // the answer off the calling thread
    };
    for (const Row& row : {Row{1, true}, Row{3, true}, Row{1, false}, Row{3, false}}) {
        std::atomic<int> workerAsks(0);
        Parallel par;
        par.threads = row.threads;
        par.interrupted = [&]() {
            if (std::this_thread::get_id() == caller) return false;
            ++workerAsks;
            return row.stop;
        };
        std::vector<double> links(G * Q * t.B, -99.0);
        KavrelBandsSettings bands;
        bands.replicates = t.B;
        bands.seed = t.seed;
        KavrelBandsResults out;
        out.links = links.data();
        auto call = [&]() {
            const ModelView view{b.y.data(), b.Z.data(), b.X.data(), b.W.data(), b.XW.data(),
                                 t.n,        t.p,        t.d,        t.q,        t.m};
            const ObservedFit observed{view, theta.data(),
                                       LinkFit{nullptr, c.data(), ghat.data(), nullptr},
                                       FitKnots{t.K, tau.data()}};
            BootstrapLinks(out, bands, observed, KernelPoints{s.grid.data(), s.G, run.h.data()},
                           FitSettings{t.K, 1e-6, 50}, par);
        };
        if (row.stop) {
            EXPECT_THROW(call(), Interrupted) << row.threads;
            for (double v : links) ASSERT_EQ(v, -99.0) << row.threads;
        } else {
            call();
            EXPECT_GE(workerAsks.load(), t.B) << row.threads;
            EXPECT_TRUE(SameBits(links.data(), run.links.data(), links.size())) << row.threads;
        }
    }
}
