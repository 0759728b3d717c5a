// The bootstrap spread over worker threads (replicates, and the kernel fits
// of each replicate when threads outnumber replicates) and split into
// replicate ranges: every thread count gives the bits of the one-thread
// positional call, ranges computed apart (any thread count each) concatenate
// to the full run, and an interrupt stops the replicates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "zelmor/zelmor.h"

namespace {

// [y | X | Z | W] with p = 2, d = 1, q = 2, W_0 = 1; links sin-shaped and quadratic.
std::vector<double> MakeData(int n, std::uint64_t seed)
{
    // The generator is local and seeded by the argument, so equal n and seed give equal data. The
    // plain and threaded runs can therefore be compared bit for bit.
    SplitMix64 g{seed};
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> data(N * 6);
    for (std::size_t i = 0; i < N; ++i) {
        const double x = g.Between(-1.0, 1.0), z1 = g.Uniform(), z2 = g.Uniform();
        const double w = g.Between(0.5, 1.5);
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        data[i] =
            (0.5 * x + std::sin(3.0 * u0)) + w * (-0.4 * x + 2.0 * u1 * u1) + 0.2 * g.Normal();
        // Columns follow one another, n values each: with n = 40, z1 of row 3 is at 3 + 2 * 40 =
        // 83.
        data[i + N] = x;
        data[i + 2 * N] = z1;
        data[i + 3 * N] = z2;
        data[i + 4 * N] = 1.0;
        data[i + 5 * N] = w;
    }
    return data;
}

// One row of the parameter table. MakeCall turns it into a full argument set, and badDraw has an
// effect only when supplied is true.
struct BootCase {
    std::string name;
    int n;
    double scheme;
    bool supplied; // draws from the caller instead of the generator
    double nulltype;
    double selectKH;  // knot selection and bandwidth search on the observed data
    bool badDraw;     // one supplied row number outside the sample (a NaN replicate)
    bool nanResponse; // a NaN y: no seed is defined, every replicate NaN
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

// Owns every array whose address RunRange passes on, so it must stay alive and unchanged during a
// run.
struct Call {
    std::vector<double> data, theta0 = {0.7, 0.7, 0.5, 0.8}, hin = {0.3, 0.35}, R, draws;
    std::vector<int> cand = {1, 2, 3};
    int n = 0, p = 2, d = 1, q = 2, m = 4, K = 2, J = 8, J1 = 2, J2 = 2, T = 2, q1 = 1;
    double selectK = 0.0, selectH = 0.0, nulltype = 0.0, scheme = 0.0;
};

// B only sizes the supplied draws. A case that uses the generator may pass 0 here and give the
// real count to RunRange.
Call MakeCall(const BootCase& c, int B)
{
    Call call;
    call.n = c.n;
    call.data = MakeData(c.n, 77);
    // Index 3 lies in the first column, so this is the y of row 3 and n must be at least 4.
    if (c.nanResponse) call.data[3] = kNaN;
    call.selectK = c.selectKH;
    call.selectH = c.selectKH;
    if (c.selectKH != 0.0) call.hin = {0.9, 1.1};
    call.nulltype = c.nulltype;
    call.scheme = c.scheme;
    call.R.resize(static_cast<std::size_t>(call.J) * 2);
    // Both columns get the same grid from 0.5 to 1.55; the last entry is j = 7, k = 1 at index 15.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < call.J; ++j) call.R[j + k * call.J] = 0.5 + 0.15 * j;
    if (c.supplied) {
        SplitMix64 g{5};
        call.draws.resize(static_cast<std::size_t>(c.n) * B);
        // Scheme 0 needs row numbers, the other schemes need multipliers. For n = 40 a uniform 0.3
        // gives floor(12) + 0.5 = 12.5; the added half keeps the value away from whole numbers.
        for (double& v : call.draws)
            v = c.scheme == 0.0 ? std::floor(g.Uniform() * c.n) + 0.5 : g.Normal();
        // Draws are stored replicate by replicate, so with n = 40 this is index 84, the fifth draw
        // of replicate 2. It needs B of at least 3.
        if (c.badDraw) call.draws[static_cast<std::size_t>(c.n) * 2 + 4] = -1.0; // replicate 2
    }
    return call;
}

// Replicates [first, first + count) of the call; res and boot as the driver writes them.
void RunRange(const Call& c, std::size_t first, int count, const ZelmorExtras* extras, double* res,
              std::vector<double>* boot)
{
    // The size follows count, not the full run: the first count values are one sum per replicate
    // and the next count values the other. A count of 0 leaves boot empty.
    boot->assign(2 * static_cast<std::size_t>(count), -7.0);
    // Supplied draws are passed from the start of the range: first = 3 with n = 40 skips 120
    // values. For the empty range at 9 the pointer is one past the end, which is still valid to
    // form.
    const double* draws =
        c.draws.empty() ? nullptr : c.draws.data() + first * static_cast<std::size_t>(c.n);
    const int drawsOK = draws != nullptr ? 1 : 0;
    // A null extras picks the positional call, the reference in these tests. It has no argument
    // for a first replicate, so with generated draws it must start at 0; here first would move
    // only supplied draws.
    if (extras == nullptr)
        TestNonParamBootstrap(res, boot->data(), c.data.data(), c.theta0.data(), c.n, c.p, c.d, c.q,
                              c.m, c.K, c.hin.data(), c.R.data(), c.J, c.J1, c.J2, c.T,
                              c.cand.data(), static_cast<int>(c.cand.size()), c.selectK, c.selectH,
                              c.nulltype, c.q1, count, drawsOK, draws, c.scheme, 1e-6, 30);
    else
        BootstrapTest(
            ZelmorResults{res, boot->data()},
            ZelmorInputs{c.data.data(), c.theta0.data(), c.n, c.p, c.d, c.q, c.m,
                         FitSettings{c.K, 1e-6, 30, c.cand.data(), static_cast<int>(c.cand.size()),
                                     c.selectK != 0.0},
                         BandwidthSettings{c.hin.data(), c.R.data(), c.J, c.J1, c.J2, c.T},
                         c.selectH != 0.0, c.nulltype, c.q1},
            ZelmorBootstrap{count, drawsOK == 1, draws, c.scheme}, *extras);
}

// first has to match the one given to RunRange: this one places generated draws, the other places
// supplied draws.
ZelmorExtras Extras(int threads, std::size_t first)
{
    ZelmorExtras e;
    e.par.threads = threads;
    e.firstReplicate = first;
    return e;
}

class ThreadedBootstrap : public ::testing::TestWithParam<BootCase> {};

// The pieces in the range test are written out for 9 replicates, so a change here needs new pieces
// there.
const int kB = 9;

TEST_P(ThreadedBootstrap, AnyThreadCountGivesThePlainCallsBits)
{
    const Call call = MakeCall(GetParam(), kB);
    double plainRes[2];
    std::vector<double> plain;
    RunRange(call, 0, kB, nullptr, plainRes, &plain);
    // One thread is included because it still goes through the struct interface, which checks that
    // both entry points agree before threading matters.
    for (int threads : {1, 2, 3, 4, 16}) {
        const ZelmorExtras extras = Extras(threads, 0);
        double res[2];
        std::vector<double> boot;
        RunRange(call, 0, kB, &extras, res, &boot);
        EXPECT_TRUE(SameBits(res[0], plainRes[0]) && SameBits(res[1], plainRes[1])) << threads;
        // Some cases expect NaN replicates, which == would call unequal even when they match, so
        // the bits are compared.
        for (std::size_t i = 0; i < boot.size(); ++i)
            EXPECT_TRUE(SameBits(boot[i], plain[i]))
                << threads << " threads, element " << i << ": " << boot[i] << " vs " << plain[i];
    }
}

TEST_P(ThreadedBootstrap, RangesConcatenateToTheFullRun)
{
    const BootCase bc = GetParam();
    const Call call = MakeCall(bc, kB);
    double fullRes[2];
    std::vector<double> full;
    RunRange(call, 0, kB, nullptr, fullRes, &full);
    // [0, 2), [2, 3), [3, 9) with different thread counts, and an empty range.
    const struct {
        std::size_t first;
        int count, threads;
    } pieces[] = {{0, 2, 3}, {2, 1, 1}, {3, 6, 4}, {9, 0, 2}};
    // Each piece holds its own two halves, so joining whole boot vectors would mix the sums.
    // Replicate 3 is element 0 of the third piece, with its second sum at boot[6]; in the full run
    // that sum is full[9 + 3].
    std::vector<double> rss0, rss1;
    for (const auto& piece : pieces) {
        const ZelmorExtras extras = Extras(piece.threads, piece.first);
        double res[2];
        std::vector<double> boot;
        RunRange(call, piece.first, piece.count, &extras, res, &boot);
        // The observed sums do not depend on the range, so even the empty piece must return them.
        EXPECT_TRUE(SameBits(res[0], fullRes[0]) && SameBits(res[1], fullRes[1]));
        for (int b = 0; b < piece.count; ++b) {
            rss0.push_back(boot[b]);
            rss1.push_back(boot[piece.count + b]);
        }
    }
    // Stops the test here if the pieces do not add up to kB, since the loop below indexes both
    // vectors up to kB.
    ASSERT_EQ(rss0.size(), static_cast<std::size_t>(kB));
    for (int b = 0; b < kB; ++b) {
        EXPECT_TRUE(SameBits(rss0[b], full[b])) << "replicate " << b;
        EXPECT_TRUE(SameBits(rss1[b], full[kB + b])) << "replicate " << b;
    }
    // Replicates are distinct streams unless they are all NaN.
    if (!bc.nanResponse) {
        // NaN is unequal even to itself, so without the guard this would pass in the NaN case and
        // prove nothing.
        EXPECT_NE(full[0], full[1]);
    }
}

// The cases share data seed 77, so those with equal n run on the same rows, apart from the one NaN
// response. Between them they cover generated and supplied draws, selection on and off, and both
// kinds of NaN replicate.
INSTANTIATE_TEST_SUITE_P(
    Schemes, ThreadedBootstrap,
    ::testing::Values(BootCase{"resampling", 40, 0.0, false, 2.0, 0.0, false, false},
                      BootCase{"mammen", 40, 2.0, false, 0.0, 0.0, false, false},
                      BootCase{"normal", 40, 1.0, false, 1.0, 0.0, false, false},
                      BootCase{"normal_nan_scheme_no_null_fit", 40, kNaN, false, 3.0, 0.0, false,
                               false},
                      BootCase{"selection_on_observed", 60, 2.0, false, 2.0, 1.0, false, false},
                      BootCase{"supplied_rows", 40, 0.0, true, 2.0, 0.0, false, false},
                      BootCase{"supplied_rows_one_outside", 40, 0.0, true, 2.0, 0.0, true, false},
                      BootCase{"supplied_multipliers", 40, 2.0, true, 1.0, 0.0, false, false},
                      BootCase{"nan_response", 40, 2.0, false, 2.0, 0.0, false, true}),
    CaseName());

TEST(ThreadedBootstrap, FirstReplicateShiftsTheSeedsOnly)
{
    // Range [5, 7) alone equals rows 5 and 6 of a run of 7; the observed sums never move.
    const Call call = MakeCall(BootCase{"mammen", 40, 2.0, false, 2.0, 0.0, false, false}, 7);
    double fullRes[2], res[2];
    std::vector<double> full, part;
    RunRange(call, 0, 7, nullptr, fullRes, &full);
    // The draws are generated here, so the offset 5 reaches the driver only through extras.
    const ZelmorExtras extras = Extras(2, 5);
    RunRange(call, 5, 2, &extras, res, &part);
    EXPECT_TRUE(SameBits(res[0], fullRes[0]) && SameBits(res[1], fullRes[1]));
    for (int b = 0; b < 2; ++b) {
        EXPECT_TRUE(SameBits(part[b], full[5 + b]));
        // The second sums of the full run start at 7, so replicate 5 has its second sum at
        // full[12], while the part of two keeps it at part[2].
        EXPECT_TRUE(SameBits(part[2 + b], full[7 + 5 + b]));
    }
}

TEST(ThreadedBootstrap, FewerReplicatesThanThreadsSpreadTheKernelFitsSameBits)
{
    // The threads left over go to each replicate's kernel fits.
    for (int B : {1, 2, 3}) {
        const Call call = MakeCall(BootCase{"mammen", 120, 2.0, false, 2.0, 0.0, false, false}, B);
        double plainRes[2];
        std::vector<double> plain;
        RunRange(call, 0, B, nullptr, plainRes, &plain);
        // With B = 1 each of these counts leaves threads over, and 16 threads on 3 replicates
        // leave 13. Two threads on 3 replicates is the opposite case, with none to spare.
        for (int threads : {2, 5, 8, 16}) {
            const ZelmorExtras extras = Extras(threads, 0);
            double res[2];
            std::vector<double> boot;
            RunRange(call, 0, B, &extras, res, &boot);
            EXPECT_TRUE(SameBits(res[0], plainRes[0]) && SameBits(res[1], plainRes[1]));
            for (std::size_t i = 0; i < boot.size(); ++i)
                EXPECT_TRUE(SameBits(boot[i], plain[i]))
                    << B << " replicates, " << threads << " threads, element " << i;
        }
    }
}

TEST(ThreadedBootstrap, InterruptStopsTheReplicates)
{
    const Call call = MakeCall(BootCase{"mammen", 40, 2.0, false, 2.0, 0.0, false, false}, 0);
    ZelmorExtras extras = Extras(2, 0);
    int asked = 0;
    // Returns true on the first poll, so a single poll is enough to end the run. The counter is
    // captured by reference to be read after the throw.
    extras.par.interrupted = [&asked] { return ++asked >= 1; };
    double res[2];
    std::vector<double> boot;
    // Far more replicates than run before the first poll (about 50 ms).
    EXPECT_THROW(RunRange(call, 0, 200000, &extras, res, &boot), Interrupted);
    // Shows that the exception followed a call of the callback.
    EXPECT_GE(asked, 1);
}

} // namespace
