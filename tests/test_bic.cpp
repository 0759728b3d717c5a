// Knot-count selection by BIC: positions in list order, first strict minimum,
// the chosen fit copied back, candidates that cannot be stored left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "tests/test_support.h"

namespace {

// y = sum_k W_k (X' beta_k + g_k(Z' theta_k)) + sd * e with q = 2, p = 3, d = 2.
IndexProblem Simulate(int n, uint64_t seed, double sd)
{
    const std::vector<double> theta = {2 / std::sqrt(6.0), 1 / std::sqrt(6.0),  -1 / std::sqrt(6.0),
                                       1 / std::sqrt(3.0), -1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    const std::vector<double> beta = {1.0, -0.5, 0.5, 1.0};
    return SimulateIndexModel(n, 3, 2, 2, seed, theta, beta, sd);
}

const int kM = 4;
const double kTol = 1e-8;
const int kMaxIter = 30;
const double kSentinel = -123.456;
const std::vector<double> kStart = {0.8 / std::sqrt(0.93),  0.5 / std::sqrt(0.93),
                                    -0.2 / std::sqrt(0.93), 0.5 / std::sqrt(0.86),
                                    -0.6 / std::sqrt(0.86), 0.5 / std::sqrt(0.86)};

struct Outputs {
    std::vector<double> theta, c, ghat;
};

Outputs Fresh(const IndexProblem& pr, int Kmax)
{
    return Outputs{std::vector<double>(pr.p * pr.q, kSentinel),
                   std::vector<double>(pr.q * (pr.d + kM + Kmax), kSentinel),
                   std::vector<double>(pr.n * pr.q, kSentinel)};
}

// One fit with K knots into o (whose c is sized for a larger K_max); returns rss.
double FitInto(const IndexProblem& pr, int K, Outputs* o)
{
    std::vector<double> tau(K + 1);
    KnotLevels(tau.data(), K);
    return Est_Newton(o->theta.data(), o->c.data(), o->ghat.data(), pr.y.data(), pr.Z.data(),
                      pr.X.data(), pr.W.data(), pr.XW.data(), kStart.data(), tau.data(), pr.n, pr.p,
                      pr.d, pr.q, K, kM, kTol, kMaxIter);
}

int Select(const IndexProblem& pr, const std::vector<int>& cand, Outputs* o,
           std::vector<double>* tau)
{
    return Est_BIC(o->theta.data(), o->c.data(), o->ghat.data(), pr.y.data(), pr.Z.data(),
                   pr.X.data(), pr.W.data(), pr.XW.data(), kStart.data(), tau->data(), pr.n, pr.p,
                   pr.d, pr.q, kM, cand.data(), static_cast<int>(cand.size()), kTol, kMaxIter);
}

const IndexProblem& Data()
{
    static const IndexProblem pr = Simulate(200, 1, 0.05);
    return pr;
}

struct BicCase {
    const char* name;
    std::vector<int> candidates;
    int position; // known for this data set: the criterion is smallest at K = 3
};

class Selection : public ::testing::TestWithParam<BicCase> {};

// The criterion of every candidate is formed from a separate fit; the selection
// must be its first strict minimum, as a position in the list, and the outputs
// must be that candidate's fit. The entries of c beyond that fit are whatever
// the fits up to the chosen one left there, in list order.
TEST_P(Selection, ChoosesFirstSmallestCriterionByPosition)
{
    const BicCase& cs = GetParam();
    const IndexProblem& pr = Data();
    const int nK = static_cast<int>(cs.candidates.size());
    const int Kmax = cs.candidates.back();

    std::vector<double> crit(nK);
    std::vector<Outputs> direct;
    for (int i = 0; i < nK; ++i) {
        direct.push_back(Fresh(pr, Kmax));
        const int Ki = cs.candidates[i];
        const double rss = FitInto(pr, Ki, &direct.back());
        crit[i] = std::log(rss / pr.n) + std::log(static_cast<double>(pr.n)) * (kM + Ki) / pr.n;
    }
    int best = 0;
    for (int i = 1; i < nK; ++i)
        if (crit[best] > crit[i]) best = i;
    ASSERT_EQ(best, cs.position);

    Outputs replay = Fresh(pr, Kmax);
    for (int i = 0; i <= best; ++i) FitInto(pr, cs.candidates[i], &replay);

    Outputs out = Fresh(pr, Kmax);
    std::vector<double> tau(Kmax);
    EXPECT_EQ(Select(pr, cs.candidates, &out, &tau), cs.position);
    EXPECT_EQ(out.theta, direct[best].theta);
    EXPECT_EQ(out.ghat, direct[best].ghat);
    const size_t used = static_cast<size_t>(pr.q) * (pr.d + kM + cs.candidates[best]);
    for (size_t a = 0; a < used; ++a) ASSERT_EQ(out.c[a], direct[best].c[a]) << a;
    EXPECT_EQ(out.c, replay.c);
    // tau keeps the levels of the last candidate.
    std::vector<double> last(Kmax);
    KnotLevels(last.data(), Kmax);
    EXPECT_EQ(tau, last);
}

INSTANTIATE_TEST_SUITE_P(Lists, Selection,
                         ::testing::Values(BicCase{"OneCandidate", {4}, 0},
                                           BicCase{"EqualCriteriaTakeTheEarlier", {3, 3}, 0},
                                           BicCase{"EqualCriteriaAfterTheFirst", {5, 3, 3, 5}, 1},
                                           BicCase{"ScoredInListOrder", {5, 2, 8}, 0},
                                           BicCase{"PositionNotKnotCount", {1, 3, 6}, 1},
                                           BicCase{"LastWins", {0, 1, 3}, 2}),
                         CaseName());

// Candidates that the K_max-sized arrays cannot hold (above the last entry, or
// negative) are not fitted and never chosen.
TEST(EstBIC, CandidatesOutsideTheStorageAreSkipped)
{
    const IndexProblem& pr = Data();
    Outputs alone = Fresh(pr, 3);
    FitInto(pr, 3, &alone);
    for (const std::vector<int>& cand : {std::vector<int>{9, 3}, std::vector<int>{-1, 3}}) {
        Outputs out = Fresh(pr, 3);
        std::vector<double> tau(3);
        EXPECT_EQ(Select(pr, cand, &out, &tau), 1);
        EXPECT_EQ(out.theta, alone.theta);
        EXPECT_EQ(out.c, alone.c);
        EXPECT_EQ(out.ghat, alone.ghat);
    }
}

TEST(EstBIC, EmptyListTouchesNothing)
{
    const IndexProblem& pr = Data();
    Outputs out = Fresh(pr, 2);
    std::vector<double> tau(2, kSentinel);
    EXPECT_EQ(Select(pr, {}, &out, &tau), -1);
    const Outputs untouched = Fresh(pr, 2);
    EXPECT_EQ(out.theta, untouched.theta);
    EXPECT_EQ(out.c, untouched.c);
    EXPECT_EQ(out.ghat, untouched.ghat);
    EXPECT_EQ(tau, std::vector<double>(2, kSentinel));
}

} // namespace
