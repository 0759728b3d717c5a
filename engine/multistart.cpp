// Multistart search: every start fitted at the screening knot count, the best
// few distinct fits refined at every candidate knot count, the best by the
// knot criterion refitted as the answer. The search runs on Z's columns in a
// canonical order (CanonicalOrder): Est_Newton keeps each direction's first
// entry non-negative, which makes its path depend on which column comes
// first, and the canonical order makes the path the same for every order of
// the caller's columns. Every fit is an ordinary Est_Newton call, so each
// start's result is that of a single-start fit in that order, and the answer
// is the single-start fit from its reported start in the caller's order. The
// fits run as independent units and every choice is made after the run, so
// the outcome does not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"

namespace {

// Two scores closer than this (on the log scale of the residual sum of
// squares) are a tie, settled by the direction key below.
const double kTieTolerance = 1e-10;
// Fitted directions closer than this in every entry (up to the sign of each
// link) are the same optimum; only the better one is refined.
const double kSameDirection = 1e-3;

bool Usable(double score)
{
    return !std::isnan(score) && score != std::numeric_limits<double>::infinity();
}

// Per link, the absolute entries of the direction in decreasing order: a key
// that a permutation or sign change of the index covariates leaves unchanged.
void DirectionKey(double* key, const double* theta, int p, int q)
{
    const std::size_t P = Extent(p), Q = Extent(q);
    for (std::size_t a = 0; a < P * Q; ++a) key[a] = std::fabs(theta[a]);
    for (std::size_t k = 0; k < Q; ++k)
        std::sort(key + k * P, key + (k + 1) * P, [](double a, double b) { return a > b; });
}

// Index of the best of `count` scores: the smallest usable score, and among
// the scores within kTieTolerance of it the lexicographically largest key
// (then the first). Without a usable score, the first.
std::size_t BestByScore(const double* score, const double* keys, std::size_t count,
                        std::size_t keyLength)
{
    std::size_t best = count;
    for (std::size_t s = 0; s < count; ++s)
        if (Usable(score[s]) && (best == count || score[best] > score[s])) best = s;
    if (best == count) return 0;
    const double floor = score[best];
    for (std::size_t s = 0; s < count; ++s) {
        if (s == best || !Usable(score[s])) continue;
        const bool tied = floor == score[s] || score[s] - floor <= kTieTolerance;
        if (!tied) continue;
        const double* a = keys + s * keyLength;
        const double* b = keys + best * keyLength;
        std::size_t e = 0;
        while (e < keyLength && a[e] == b[e]) ++e;
        if (e < keyLength && a[e] > b[e])
            best = s;
        else if (e == keyLength && s < best)
            best = s;
    }
    return best;
}

bool SameDirections(const double* a, const double* b, int p, int q)
{
    const std::size_t P = Extent(p), Q = Extent(q);
    for (std::size_t k = 0; k < Q; ++k) {
        double plus = 0.0, minus = 0.0;
        for (std::size_t l = 0; l < P; ++l) {
            plus = std::max(plus, std::fabs(a[k * P + l] - b[k * P + l]));
            minus = std::max(minus, std::fabs(a[k * P + l] + b[k * P + l]));
        }
        if (!(std::min(plus, minus) <= kSameDirection)) return false;
    }
    return true;
}

// Each link of v (p*q) scaled by -1 when its first entry is negative.
void FirstEntryNonNegative(double* v, int p, int q)
{
    const std::size_t P = Extent(p), Q = Extent(q);
    for (std::size_t k = 0; k < Q; ++k)
        if (P > 0 && v[k * P] < 0)
            for (std::size_t l = 0; l < P; ++l) v[k * P + l] = -v[k * P + l];
}

// Each link of v (p*q) scaled by -1 when its first non-zero entry is negative:
// one form for a direction and its negative, whatever their first entry.
void FirstNonZeroPositive(double* v, int p, int q)
{
    const std::size_t P = Extent(p), Q = Extent(q);
    for (std::size_t k = 0; k < Q; ++k) {
        std::size_t l = 0;
        while (l < P && v[k * P + l] == 0.0) ++l;
        if (l < P && v[k * P + l] < 0)
            for (std::size_t a = 0; a < P; ++a) v[k * P + a] = -v[k * P + a];
    }
}

// Direction `from` (p*q, canonical frame) in the caller's columns, each link's
// first entry non-negative.
void ToCallerFrame(double* to, const double* from, const int* order, const double* sign, int p,
                   int q)
{
    const std::size_t P = Extent(p), Q = Extent(q);
    for (std::size_t k = 0; k < Q; ++k)
        for (std::size_t l = 0; l < P; ++l)
            to[k * P + Extent(order[l])] = sign[order[l]] * from[k * P + l];
    FirstEntryNonNegative(to, p, q);
}

// Scratch of one worker: the outputs of one fit, the knot levels and the
// fit's own workspace, all taken before the run.
struct FitScratch {
    std::vector<double> theta, c, ghat, tau;
    SplineFitWork fit;
    FitScratch(const ModelView& data, std::size_t pq, std::size_t nc, std::size_t nq, int kmax,
               int rowThreads)
        : theta(pq), c(nc), ghat(nq), tau(Extent(kmax))
    {
        fit.rowThreads = rowThreads;
        fit.Reserve(data.n, data.p, data.d, data.q, kmax, data.m);
    }
};

} // namespace

int MultistartFit(double* theta, double* c, double* ghat, double* tau, const ModelView& data,
                  const StartSearch& search, const Parallel& par, StartReport* report)
{
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m;
    const std::size_t N = Extent(n), P = Extent(p), Qn = Extent(q);
    const std::size_t PQ = P * Qn, NQ = N * Qn;
    const std::size_t S = Extent(search.count), NK = Extent(search.nK);
    const int Kmax = search.candidates[NK - 1];
    const std::size_t Nc = Qn * (Extent(d) + Extent(m) + Extent(Kmax));
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The canonical frame: Z's columns and the starts in canonical order
    // (several starts only; a single start is fitted as given).
    // Each start's links get a positive first non-zero entry there (Est_Newton
    // keeps its directions with a non-negative first entry).
    for (std::size_t l = 0; l < P; ++l) {
        report->order[l] = static_cast<int>(l);
        report->sign[l] = 1.0;
    }
    if (S > 1)
        CanonicalOrder(report->order, report->sign,
                       ModelView{data.y, data.Z, nullptr, data.W, data.XW, n, p, d, q, 0});
    std::vector<double> Zc, startsC;
    if (S > 1) {
        Zc.resize(N * P);
        startsC.resize(S * PQ);
        for (std::size_t l = 0; l < P; ++l) {
            const std::size_t from = Extent(report->order[l]);
            const double sg = report->sign[from];
            for (std::size_t i = 0; i < N; ++i) Zc[l * N + i] = sg * data.Z[from * N + i];
            for (std::size_t s = 0; s < S; ++s)
                for (std::size_t k = 0; k < Qn; ++k)
                    startsC[s * PQ + k * P + l] = sg * search.starts[s * PQ + k * P + from];
        }
        for (std::size_t s = 0; s < S; ++s) FirstNonZeroPositive(startsC.data() + s * PQ, p, q);
    }
    const double* Zs = S > 1 ? Zc.data() : data.Z;
    const double* starts = S > 1 ? startsC.data() : search.starts;

    auto fit = [&](FitScratch& w, const double* start, int K, NewtonOutcome* outcome) {
        KnotLevels(w.tau.data(), K);
        return FitSpline(SplineFit{w.theta.data(), w.c.data(), w.ghat.data(), outcome},
                         ModelView{data.y, Zs, data.X, data.W, data.XW, n, p, d, q, m}, start,
                         w.tau.data(), FitSettings{K, search.tol, search.maxiter}, &w.fit);
    };
    // As many fits at once as par allows, the threads left over inside each.
    auto fitPar = [&](std::size_t units) {
        Parallel run = par;
        run.threads = FitWorkerCount(par, units);
        run.fitsAtOnce = 0;
        return run;
    };
    auto workspaces = [&](std::size_t units) {
        const int workers = FitWorkerCount(par, units);
        std::vector<FitScratch> spaces(
            Extent(workers), FitScratch(data, PQ, Nc, NQ, Kmax, ThreadsInside(par, workers)));
        for (FitScratch& s : spaces) s.fit.interrupted = par.interrupted;
        return spaces;
    };
    // A candidate outside 0..Kmax would overrun tau and c: it is not fitted.
    auto fits = [&](std::size_t i) {
        return search.candidates[i] >= 0 && search.candidates[i] <= Kmax;
    };

    // 1. Screening at one knot count; a single start needs none.
    std::vector<double> screened(starts, starts + S * PQ); // canonical frame
    for (std::size_t s = 0; s < S; ++s) {
        report->startRss[s] = nan;
        report->startIterations[s] = 0;
        report->startEnding[s] = kNewtonNotRun;
    }
    if (S > 1) {
        std::vector<FitScratch> work = workspaces(S);
        RunUnits(S, fitPar(S), [&](std::size_t s, int worker) {
            FitScratch& w = work[static_cast<std::size_t>(worker)];
            NewtonOutcome outcome;
            report->startRss[s] = fit(w, starts + s * PQ, search.screenK, &outcome);
            report->startIterations[s] = outcome.iterations;
            report->startEnding[s] = outcome.ending;
            for (std::size_t a = 0; a < PQ; ++a) screened[s * PQ + a] = w.theta[a];
        });
    }
    std::vector<double> logRss(S), keys(S * PQ);
    for (std::size_t s = 0; s < S; ++s) {
        logRss[s] = std::log(report->startRss[s]);
        DirectionKey(keys.data() + s * PQ, screened.data() + s * PQ, p, q);
        if (S > 1)
            ToCallerFrame(report->screened + s * PQ, screened.data() + s * PQ, report->order,
                          report->sign, p, q);
        else
            for (std::size_t a = 0; a < PQ; ++a)
                report->screened[s * PQ + a] = screened[s * PQ + a];
    }

    // 2. Refinement: the best distinct screened fits, in order of their sums
    //    (unusable sums last, ties by key), each at every candidate.
    std::size_t R = 0;
    const std::size_t Rmax = search.selectK ? Extent(search.refine) : 0;
    for (std::size_t r = 0; r < Rmax; ++r) report->refined[r] = -1;
    if (Rmax > 0) {
        std::vector<std::size_t> rank(S);
        for (std::size_t s = 0; s < S; ++s) rank[s] = s;
        std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) {
            const bool ua = Usable(logRss[a]), ub = Usable(logRss[b]);
            if (ua != ub) return ua;
            if (!ua || logRss[a] != logRss[b]) return ua && logRss[a] < logRss[b];
            return std::lexicographical_compare(keys.begin() + b * PQ, keys.begin() + (b + 1) * PQ,
                                                keys.begin() + a * PQ, keys.begin() + (a + 1) * PQ);
        });
        for (std::size_t i = 0; i < S && R < Rmax; ++i) {
            const std::size_t s = rank[i];
            if (R > 0 && !Usable(logRss[s])) break; // unusable only when nothing else
            bool seen = false;
            for (std::size_t r = 0; r < R && !seen; ++r)
                seen = SameDirections(screened.data() + s * PQ,
                                      screened.data() + Extent(report->refined[r]) * PQ, p, q);
            if (!seen) report->refined[R++] = static_cast<int>(s);
        }
    }

    // The chosen fit's direction (canonical frame) and knot count.
    std::size_t chosen = 0;
    int K = search.screenK;
    std::vector<double> answer(starts, starts + PQ);
    report->chosenRefine = -1;
    if (R > 0) {
        std::vector<double> unitTheta(R * NK * PQ);
        for (std::size_t a = 0; a < Rmax * NK; ++a) report->bic[a] = nan;
        std::vector<FitScratch> work = workspaces(R * NK);
        // A single start is refined from itself, as a one-start knot selection;
        // several from their screened directions.
        RunUnits(R * NK, fitPar(R * NK), [&](std::size_t u, int worker) {
            const std::size_t r = u / NK, i = u % NK;
            if (!fits(i)) return;
            FitScratch& w = work[static_cast<std::size_t>(worker)];
            const int Ki = search.candidates[i];
            NewtonOutcome outcome;
            const double rss =
                fit(w, screened.data() + Extent(report->refined[r]) * PQ, Ki, &outcome);
            report->bic[r * NK + i] = KnotCriterion(rss, n, m, Ki);
            for (std::size_t a = 0; a < PQ; ++a) unitTheta[u * PQ + a] = w.theta[a];
        });
        // Per refined start, the first strict minimum (as Est_BIC); then the best start.
        std::vector<std::size_t> pick(R);
        std::vector<double> score(R), pickKeys(R * PQ);
        for (std::size_t r = 0; r < R; ++r) {
            const double* crit = report->bic + r * NK;
            std::size_t best = 0;
            while (!fits(best)) ++best; // the last candidate always fits
            for (std::size_t i = best + 1; i < NK; ++i)
                if (fits(i) && crit[best] > crit[i]) best = i;
            pick[r] = best;
            score[r] = crit[best];
            DirectionKey(pickKeys.data() + r * PQ, unitTheta.data() + (r * NK + best) * PQ, p, q);
        }
        const std::size_t r = BestByScore(score.data(), pickKeys.data(), R, PQ);
        report->chosenRefine = static_cast<int>(r);
        chosen = Extent(report->refined[r]);
        K = search.candidates[pick[r]];
        // One start: its knot selection is the answer, refitted from the start.
        const double* from = S > 1 ? unitTheta.data() + (r * NK + pick[r]) * PQ : starts;
        answer.assign(from, from + PQ);
    } else if (S > 1) {
        chosen = BestByScore(logRss.data(), keys.data(), S, PQ);
        answer.assign(screened.begin() + chosen * PQ, screened.begin() + (chosen + 1) * PQ);
    }

    // 3. The answer, refitted in the caller's column order from the chosen
    //    fit's direction (a single start: from the start itself).
    if (S > 1)
        ToCallerFrame(report->finalStart, answer.data(), report->order, report->sign, p, q);
    else
        for (std::size_t a = 0; a < PQ; ++a) report->finalStart[a] = answer[a];
    report->chosen = static_cast<int>(chosen);
    report->K = K;
    KnotLevels(tau, K);
    SplineFitWork finalWork;
    finalWork.interrupted = par.interrupted;
    finalWork.rowThreads = ThreadsInside(par, 1);
    report->rss =
        FitSpline(SplineFit{theta, c, ghat, &report->outcome},
                  ModelView{data.y, data.Z, data.X, data.W, data.XW, n, p, d, q, m},
                  report->finalStart, tau, FitSettings{K, search.tol, search.maxiter}, &finalWork);
    return K;
}
