// The memory budget: checked 64-bit products and sums, the whole-call items
// plus the largest stage, the item named in a refusal, and the per-plug-in
// item lists growing with the counts that drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "gateway/memory_budget.h"
#include "gateway/process_limits.h"
#include "kavrel/kavrel_budget.h"
#include "zelmor/zelmor_budget.h"

namespace {

const std::uint64_t kMax = UINT64_MAX;

TEST(MemoryBudget, ProductsAndSumsSaturateInsteadOfWrapping)
{
    struct Case {
        std::uint64_t a, b, product, sum;
    };
    const Case cases[] = {
        {0, kMax, 0, kMax},
        {1, kMax, kMax, kMax},
        {2, kMax / 2, kMax - 1, kMax / 2 + 2},
        {2, kMax / 2 + 1, kMax, kMax / 2 + 3},
        {kMax - 1, 2, kMax, kMax},
        {kMax - 1, 1, kMax - 1, kMax},
        {4294967296u, 4294967296u, kMax, 8589934592u}, // 2^32 * 2^32 = 2^64
        {4294967295u, 4294967297u, kMax, 8589934592u}, // (2^32 - 1)(2^32 + 1) = 2^64 - 1
        {3, 5, 15, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaturatedProduct(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(SaturatedProduct(c.b, c.a), c.product) << c.b << " * " << c.a;
        EXPECT_EQ(SaturatedSum(c.a, c.b), c.sum) << c.a << " + " << c.b;
    }
}

TEST(MemoryBudget, CountsFromDoubles)
{
    const double values[] = {-1.0, 0.0, 0.5, 7.9, 1e19, 2e19, std::nan("")};
    const std::uint64_t expected[] = {0, 0, 0, 7, 10000000000000000000u, kMax, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(CountOf(values[i]), expected[i]) << values[i];
}

TEST(MemoryBudget, WholeCallPlusLargestStage)
{
    MemoryBudget b;
    b.Add(0, "whole", "input 1", 10);  // 80 bytes
    b.Add(1, "fit a", "input 2", 100); // stage 1: 800 + 8 = 808
    b.Add(1, "fit b", "input 2", 1);
    b.Add(2, "search", "input 3", 50, 2, 1, 1, 4); // stage 2: 400
    EXPECT_EQ(b.Total(), 80u + 808u);
    EXPECT_STREQ(b.LargestWhat(), "fit a");
    EXPECT_EQ(b.LargestBytes(), 800u);
    b.Add(3, "variance", "input 4", 200); // stage 3: 1600 is now the peak
    EXPECT_EQ(b.Total(), 80u + 1600u);
    EXPECT_STREQ(b.LargestDrivenBy(), "input 4");
}

TEST(MemoryBudget, OverflowingItemSaturatesTheTotal)
{
    MemoryBudget b;
    b.Add(0, "small", "input 1", 1);
    b.Add(1, "huge", "input 5", 1u << 31, 1u << 31, 1u << 31); // 2^93 elements
    EXPECT_EQ(b.Total(), kMax);
    char message[400];
    ASSERT_TRUE(BudgetExceeded(b, 1000, "the limit", message, sizeof message));
    const std::string text(message);
    EXPECT_NE(text.find("more than 2^64 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("huge"), std::string::npos) << text;
    EXPECT_NE(text.find("input 5"), std::string::npos) << text;
}

TEST(MemoryBudget, RefusalOnlyAboveTheLimit)
{
    MemoryBudget b;
    b.Add(0, "store", "input 4 (K_max)", 125000000); // 1 GB
    char message[400];
    EXPECT_FALSE(BudgetExceeded(b, 1000000000u, "the limit", message, sizeof message));
    ASSERT_TRUE(BudgetExceeded(b, 999999999u, "the limit", message, sizeof message));
    const std::string text(message);
    EXPECT_NE(text.find("needs 1 GB"), std::string::npos) << text;
    EXPECT_NE(text.find("input 4 (K_max)"), std::string::npos) << text;
}

TEST(MemoryBudget, MoreItemsThanSlotsStillCount)
{
    MemoryBudget b;
    for (int i = 0; i < MemoryBudget::kMaxItems + 5; ++i) b.Add(0, "item", "input 1", 1);
    EXPECT_TRUE(b.Dropped());
    EXPECT_EQ(b.Total(), 8u * (MemoryBudget::kMaxItems + 5));
}

TEST(MemoryBudget, FreeMemoryIsKnownHere)
{
    const ProcessMemory m = ReadProcessMemory();
    EXPECT_GT(m.physical, 1000000u);
    EXPECT_GT(m.resident, 0u);
    EXPECT_GE(m.addressUsed, m.resident);
    const std::uint64_t free = FreeToProcess(m);
    EXPECT_GT(free, 1000000u);
    EXPECT_LE(free, m.physical - m.resident);
}

TEST(MemoryBudget, FreeMemoryIsTheTightestCapLessWhatItHolds)
{
    struct Case {
        ProcessMemory m;
        std::uint64_t free;
    };
    // physical, resident, address limit, mapped, data limit, data used
    const Case cases[] = {
        {{1000, 100, 0, 400, 0, 50}, 900},   // physical only
        {{1000, 100, 600, 400, 0, 50}, 200}, // the address space is tighter
        {{1000, 100, 0, 400, 300, 50}, 250}, // the data limit is tighter
        {{1000, 100, 300, 400, 0, 50}, 1},   // a cap already passed: nothing fits
        {{0, 100, 0, 400, 0, 50}, 0},        // nothing known
    };
    for (const Case& c : cases) EXPECT_EQ(FreeToProcess(c.m), c.free);
}

#if !defined(_WIN32)
// An address-space limit below the machine's memory caps what the process may
// still take, less what it maps; the limit is lowered only around the reading
// (which allocates nothing).
TEST(MemoryBudget, AddressSpaceLimitCapsTheAvailableMemory)
{
    const ProcessMemory machine = ReadProcessMemory();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    // Above what this process maps (sanitizers reserve terabytes of address
    // space, but only new mappings are refused) and below the machine.
    const std::uint64_t cap = machine.addressUsed + machine.physical / 2;
    if (saved.rlim_max != RLIM_INFINITY && static_cast<std::uint64_t>(saved.rlim_max) < cap)
        GTEST_SKIP() << "hard address-space limit below what the test needs";
    struct rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(cap);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    const ProcessMemory capped = ReadProcessMemory();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(capped.addressLimit, cap);
    const std::uint64_t free = FreeToProcess(capped);
    EXPECT_LE(free, cap - capped.addressUsed);
    EXPECT_GT(free, 0u);
}
#endif

KavrelSizes SmallKavrel()
{
    KavrelSizes s;
    s.n = 200;
    s.p = 2;
    s.d = 1;
    s.q = 2;
    s.m = 4;
    s.K = 3;
    s.Kmax = 5;
    s.G = 50;
    s.nK = 3;
    s.J = 8;
    s.J1 = 2;
    s.J2 = 2;
    s.T = 2;
    return s;
}

std::uint64_t KavrelTotal(const KavrelSizes& s)
{
    MemoryBudget b;
    AddKavrelBudget(&b, s);
    return b.Total();
}

ZelmorSizes SmallZelmor()
{
    ZelmorSizes s;
    s.n = 200;
    s.p = 2;
    s.d = 1;
    s.q = 2;
    s.q1 = 1;
    s.m = 4;
    s.K = 3;
    s.Kmax = 5;
    s.nK = 3;
    s.J = 8;
    s.J1 = 2;
    s.J2 = 2;
    s.B = 10;
    return s;
}

std::uint64_t ZelmorTotal(const ZelmorSizes& s)
{
    MemoryBudget b;
    AddZelmorBudget(&b, s);
    return b.Total();
}

// Every count that sizes an array raises the budget when it grows (the
// thread count and the search where their stage is the largest: a long grid).
TEST(PluginBudgets, GrowWithEveryCountThatSizesAnArray)
{
    const char* names[] = {"n", "Kmax", "G", "K", "workers", "p", "q", "m"};
    for (int i = 0; i < 8; ++i) {
        KavrelSizes base = SmallKavrel();
        if (i == 4) base.G = 1000000;
        KavrelSizes s = base;
        std::uint64_t* field[] = {&s.n, &s.Kmax, &s.G, &s.K, &s.workers, &s.p, &s.q, &s.m};
        *field[i] *= 10;
        if (i == 3) s.Kmax = s.K;
        EXPECT_GT(KavrelTotal(s), KavrelTotal(base)) << "kavrel, " << names[i] << " x 10";
    }
    KavrelSizes longGrid = SmallKavrel();
    longGrid.G = 1000000;
    longGrid.J1 = 20;
    longGrid.J2 = 40; // a search window longer than the bias window
    longGrid.J = 62;  // the search keeps every candidate row: J > J1 + J2 + 1
    KavrelSizes searching = longGrid;
    searching.selectH = true;
    EXPECT_GT(KavrelTotal(searching), KavrelTotal(longGrid));

    const std::uint64_t zelmor = ZelmorTotal(SmallZelmor());
    ZelmorSizes boot = SmallZelmor();
    boot.bootstrap = true;
    const std::uint64_t withBoot = ZelmorTotal(boot);
    EXPECT_GT(withBoot, zelmor);
    boot.workers = 8;
    EXPECT_GT(ZelmorTotal(boot), withBoot);
    boot.B = 1000000000; // output 2 alone: 16 GB
    EXPECT_GE(ZelmorTotal(boot), 16000000000u);
}

// The knot selection takes the scratch of one fit per worker, up to one per
// candidate.
TEST(PluginBudgets, KnotSelectionFitsOnEveryWorker)
{
    KavrelSizes s = SmallKavrel();
    s.n = 100000;
    s.selectK = true;
    const std::uint64_t one = KavrelTotal(s);
    s.workers = 3;
    const std::uint64_t three = KavrelTotal(s);
    s.workers = 64; // only nK = 3 candidates to run
    EXPECT_GT(three, one);
    EXPECT_EQ(KavrelTotal(s), three);
}

// The largest array of K_max = 10^8 with the selection off is output 2.
TEST(PluginBudgets, UnusedLargestCandidateIsPaidForInOutputTwo)
{
    KavrelSizes s = SmallKavrel();
    s.Kmax = 100000000;
    MemoryBudget b;
    AddKavrelBudget(&b, s);
    EXPECT_GE(b.Total(), 8u * 2u * 100000000u);
    EXPECT_NE(std::string(b.LargestWhat()).find("output 2"), std::string::npos);
    EXPECT_NE(std::string(b.LargestDrivenBy()).find("input 4"), std::string::npos);
}

// Output 9's items count only when it is asked for, and then grow with what
// it carries (bootstrap replicates, index quantiles, new rows, profile
// scores); zelmor's row flags only with trimming or output 3.
TEST(PluginBudgets, OptionalOutputsCountOnlyWhenAskedFor)
{
    const std::uint64_t plain = KavrelTotal(SmallKavrel());
    KavrelSizes carried = SmallKavrel();
    carried.B = 50;
    carried.levels = 9;
    carried.newRowsGiven = true;
    carried.newRows = 1000;
    carried.profileScores = true;
    EXPECT_EQ(KavrelTotal(carried), plain);
    KavrelSizes diag = SmallKavrel();
    diag.diagnostics = true;
    const std::uint64_t bare = KavrelTotal(diag);
    EXPECT_GT(bare, plain);
    const char* names[] = {"B", "levels", "newRows", "profileScores"};
    for (int i = 0; i < 4; ++i) {
        KavrelSizes s = diag;
        if (i == 0) s.B = 50;
        if (i == 1) s.levels = 9;
        if (i == 2) {
            s.newRowsGiven = true;
            s.newRows = 1000;
        }
        if (i == 3) s.profileScores = true;
        EXPECT_GT(KavrelTotal(s), bare) << names[i];
    }
    ZelmorSizes z = SmallZelmor();
    const std::uint64_t zelmor = ZelmorTotal(z);
    z.rowFlags = true;
    EXPECT_EQ(ZelmorTotal(z), zelmor + 8u * 2u * z.n);
}

// Without the FitsAtOnce option the fits at once keep their scratch within
// kDefaultFitScratch: as many as fit (two at n = 10^6 in kavrel_fit's default
// shape, p = 3, d = 2, q = 2, m = 4, knots up to 6, searched), at least one
// where one fit alone is larger, at most 1024; sized by the largest knot count
// fitted.
TEST(PluginBudgets, DefaultFitsAtOnceKeepTheirScratchWithinTheCap)
{
    KavrelSizes s;
    s.p = 3;
    s.d = 2;
    s.q = 2;
    s.m = 4;
    s.K = 6;
    s.Kmax = 6;
    s.nK = 6;
    s.selectK = true;
    s.searched = true;
    auto perFit = [](const KavrelSizes& z) {
        MemoryBudget b;
        AddSplineFitBudget(&b, kStageFit, 1, z.n, z.p, z.d, z.q, z.Kmax + z.m);
        return b.Total();
    };
    const struct {
        std::uint64_t n;
        int fits;
    } table[] = {{1000000, 2}, {2000000, 1}, {10000000, 1}, {100000, 23}, {100, 1024}};
    for (const auto& row : table) {
        s.n = row.n;
        EXPECT_EQ(DefaultFitsAtOnce(s), row.fits) << "n = " << row.n;
        const std::uint64_t f = static_cast<std::uint64_t>(DefaultFitsAtOnce(s));
        if (f > 1 && f < 1024) {
            EXPECT_LE(f * perFit(s), kDefaultFitScratch) << "n = " << row.n;
            EXPECT_GT((f + 1) * perFit(s), kDefaultFitScratch) << "n = " << row.n;
        }
    }
    // More knots, larger fits, fewer at once; the plain fit sizes by K.
    s.n = 1000000;
    s.Kmax = 12;
    EXPECT_EQ(DefaultFitsAtOnce(s), 1);
    s.selectK = false;
    s.searched = false;
    s.K = 3;
    EXPECT_EQ(DefaultFitsAtOnce(s), 3);
}

} // namespace
