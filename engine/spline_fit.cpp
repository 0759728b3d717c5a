// The spline single-index fit on reserved scratch: least squares for the
// coefficients at fixed directions, then one damped Gauss-Newton step on all
// directions at once. And the knot-count selection: one fit per candidate,
// all from the same starting directions, scored by KnotCriterion; the
// candidate fits are independent units and may run on several workers, the
// stored fits and the choice put together after the run in candidate order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "toolkit/toolkit.h"

// The row blocks of one fit: one per inside thread, each of at least `least`
// rows (a single block runs on the calling thread).
static Ranges RowBlocks(size_t n, int threads, int least)
{
    return Ranges(n, threads > 1 ? static_cast<size_t>(threads) : 1,
                  least > 1 ? static_cast<size_t>(least) : 1);
}

void SplineFitWork::Reserve(int n, int p, int d, int q, int Kmax, int m)
{
    const size_t N = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t P = p > 0 ? static_cast<size_t>(p) : 0;
    const size_t Q = q > 0 ? static_cast<size_t>(q) : 0;
    const size_t Dq = (d > 0 ? static_cast<size_t>(d) : 0) * Q;
    const size_t Km = Kmax > 0 ? static_cast<size_t>(Kmax) : 0;
    const size_t M = m > 0 ? static_cast<size_t>(m) : 0;
    const size_t L = Km + M, NT = Km + 2 * M, PQ = P * Q, NC = Dq + L * Q;
    auto grow = [](std::vector<double>& a, size_t count) {
        if (a.size() < count) a.resize(count);
    };
    grow(F, 16);
    grow(B, N * L);
    grow(kept, N * L * Q);
    grow(r, N);
    grow(curU, N * Q);
    grow(knots, NT * Q);
    grow(trialU, N * Q);
    grow(trialKnots, NT * Q);
    grow(D, N * NC);
    grow(v, N);
    grow(delta, PQ);
    grow(JtJ, PQ * PQ);
    grow(thetaTry, PQ);
    grow(Jac, N * PQ);
    const size_t lowerCount = N * (M > 0 ? M - 1 : 0) * Q;
    grow(curLower, lowerCount);
    grow(trialLower, lowerCount);
    if (curFirst.size() < N * Q) curFirst.resize(N * Q);
    if (trialFirst.size() < N * Q) trialFirst.resize(N * Q);
    leastSquares.Reserve(n, static_cast<int>(NC));
    bspline.Reserve(m, static_cast<int>(NT), n);
    knotWork.Reserve(n, Kmax);
    // Each link's knot quantiles on a thread of its own when the rows go in blocks.
    if (RowBlocks(N, rowThreads, minBlockRows).count > 1 && Q > 1) {
        if (linkKnotWork.size() < Q - 1) linkKnotWork.resize(Q - 1);
        for (size_t k = 0; k + 1 < Q; ++k) linkKnotWork[k].Reserve(n, Kmax);
    }
    grow(solve, PQ);
    const Ranges blocks = RowBlocks(N, rowThreads, minBlockRows);
    if (blocks.count > 1) {
        const size_t rows = N / blocks.count + 1;
        if (blockBspline.size() < blocks.count) blockBspline.resize(blocks.count);
        if (blockRows.size() < blocks.count) blockRows.resize(blocks.count);
        for (size_t b = 0; b < blocks.count; ++b) {
            blockBspline[b].Reserve(m, static_cast<int>(NT), static_cast<int>(rows));
            grow(blockRows[b], rows * L);
        }
    }
}

double SplineFitWorkBytes(int n, int p, int d, int q, int Kmax, int m, int rowThreads,
                          int minBlockRows)
{
    const double N = n > 0 ? n : 0, P = p > 0 ? p : 0, Q = q > 0 ? q : 0;
    const double Dq = (d > 0 ? d : 0) * Q, M = m > 0 ? m : 0;
    const double L = (Kmax > 0 ? Kmax : 0) + M, NT = L + M, PQ = P * Q, NC = Dq + L * Q;
    const double lower = N * (M > 1 ? M - 1 : 0) * Q;
    // Doubles of Reserve's n-sized arrays (the int index arrays as halves), then
    // the least squares (Q factor, redo column, triangles), the basis scratch
    // (three n-sized arrays of 8 bytes), the quantile copy, the small vectors.
    double doubles = N * L + N * L * Q + N + 2 * N * Q + N * NC + N + N * PQ + 2 * lower + N * Q;
    doubles += N * NC + N + 3 * NC * NC + 3 * N + (N + 1);
    doubles += 16 + 2 * NT * Q + 3 * PQ + PQ * PQ + 4 * NC + 64 * (M + 1) + 4 * (NT + 1);
    const Ranges blocks = RowBlocks(static_cast<size_t>(N), rowThreads, minBlockRows);
    if (blocks.count > 1 && Q > 1) doubles += (Q - 1) * (N + 1 + 4 * NT);
    if (blocks.count > 1) {
        const double rows = static_cast<double>(static_cast<size_t>(N) / blocks.count + 1);
        doubles += static_cast<double>(blocks.count) * (rows * L + 3 * rows + 64 * (M + 1));
    }
    return 8.0 * doubles;
}

// out[i] = a[i] * b[i] for arrays that do not overlap, eight at a time so the
// products can share vector lanes.
static void Product(double* __restrict out, const double* __restrict a, const double* __restrict b,
                    size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k) out[i + k] = a[i + k] * b[i + k];
    for (; i < n; ++i) out[i] = a[i] * b[i];
}

// out_i = sum over the columns a of M (n rows, column a at M + a * ld) of
// M[i, a] * coef_a, from 0 in increasing a, four columns a pass; rows 0 .. n-1
// of M and out (a block of a taller matrix with ld >= n).
static void ColumnsTimes(double* out, const double* M, const double* coef, size_t ncol, size_t n,
                         size_t ld)
{
    for (size_t i = 0; i < n; ++i) out[i] = 0.0;
    size_t a = 0;
    for (; a + 4 <= ncol; a += 4) {
        const double c0 = coef[a], c1 = coef[a + 1], c2 = coef[a + 2], c3 = coef[a + 3];
        const double* M0 = M + a * ld;
        const double* M1 = M0 + ld;
        const double* M2 = M1 + ld;
        const double* M3 = M2 + ld;
        for (size_t i = 0; i < n; ++i)
            out[i] = (((out[i] + M0[i] * c0) + M1[i] * c1) + M2[i] * c2) + M3[i] * c3;
    }
    for (; a < ncol; ++a) {
        const double ca = coef[a];
        const double* Ma = M + a * ld;
        for (size_t i = 0; i < n; ++i) out[i] += Ma[i] * ca;
    }
}

static void ColumnsTimes(double* out, const double* M, const double* coef, size_t ncol, size_t n)
{
    ColumnsTimes(out, M, coef, ncol, n, n);
}

// sums[b] = sum over i of a[i] * cols[b][i] for NB columns in one pass, each from 0
// in increasing i (NB independent chains instead of one at a time).
template <int NB>
static void DotsFixed(const double* a, const double* const* cols, size_t n, double* sums)
{
    double s[NB];
    for (int b = 0; b < NB; ++b) s[b] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double ai = a[i];
#pragma GCC unroll 8
        for (int b = 0; b < NB; ++b) s[b] += ai * cols[b][i];
    }
    for (int b = 0; b < NB; ++b) sums[b] = s[b];
}

static void DotsWithColumn(const double* a, const double* const* cols, int count, size_t n,
                           double* sums)
{
    switch (count) {
        case 8:
            DotsFixed<8>(a, cols, n, sums);
            break;
        case 7:
            DotsFixed<7>(a, cols, n, sums);
            break;
        case 6:
            DotsFixed<6>(a, cols, n, sums);
            break;
        case 5:
            DotsFixed<5>(a, cols, n, sums);
            break;
        case 4:
            DotsFixed<4>(a, cols, n, sums);
            break;
        case 3:
            DotsFixed<3>(a, cols, n, sums);
            break;
        case 2:
            DotsFixed<2>(a, cols, n, sums);
            break;
        case 1:
            DotsFixed<1>(a, cols, n, sums);
            break;
        default:
            break;
    }
}

// The Gauss-Newton step: delta becomes JtJ^-1 delta, or keeps its value when a
// pivot is negligible. The pivot test is taken against the scale of JtJ: the
// matrix is scaled by the power of two 2^-e that brings its largest entry into
// [0.5, 1) before the solve and the solution by the same 2^-e after it. Powers of
// two scale every operation of the solve exactly, so the step has the bits of the
// solve of JtJ itself wherever both tests pass; only the test |pivot| + 1 == 1
// now reads |pivot| <= 2^-53 * 2^e, the same for y in any units. A zero or
// non-finite matrix, or one whose scaled entries would leave the normal range,
// is solved as it is.
static void GaussNewtonStep(double* delta, int dim, double* JtJ, double* scratch)
{
    const size_t n = dim > 0 ? static_cast<size_t>(dim) : 0;
    double big = 0.0;
    bool finite = true;
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i <= j; ++i) {
            const double a = std::fabs(JtJ[i + j * n]);
            if (!std::isfinite(a)) finite = false;
            if (a > big) big = a;
        }
    int e = 0;
    if (finite && big > 0.0) {
        std::frexp(big, &e);
        for (size_t j = 0; j < n && e != 0; ++j)
            for (size_t i = 0; i <= j; ++i) {
                const double a = std::fabs(JtJ[i + j * n]);
                if (a != 0.0 && std::ldexp(a, -e) < std::numeric_limits<double>::min()) e = 0;
            }
    }
    if (e == 0) {
        LinearSolveSym(delta, dim, JtJ, scratch);
        return;
    }
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i <= j; ++i) JtJ[i + j * n] = std::ldexp(JtJ[i + j * n], -e);
    if (LinearSolveSym(delta, dim, JtJ, scratch) == 2)
        for (size_t a = 0; a < n; ++a) delta[a] = std::ldexp(delta[a], -e);
}

static double NewtonFit(double* theta, double* c, double* ghat, const double* y, const double* Z,
                        const double* W, const double* XW, const double* theta0, const double* tau,
                        int n, int p, int d, int q, int K, int m, double tol, int maxiter,
                        SplineFitWork& work, NewtonOutcome* outcome);

double FitSpline(const SplineFit& out, const ModelView& data, const double* theta0,
                 const double* tau, const FitSettings& s, SplineFitWork* work)
{
    NewtonOutcome unused;
    NewtonOutcome* outcome = out.outcome != nullptr ? out.outcome : &unused;
    const int n = data.n, p = data.p, d = data.d, q = data.q, K = s.K, m = data.m;
    SplineFitWork local;
    if (work == nullptr) {
        if (!(n < 0 || p < 0 || d < 0 || q < 0 || K < 0 || m < 2 || s.maxiter < 1))
            local.Reserve(n, p, d, q, K, m);
        work = &local;
    }
    return NewtonFit(out.theta, out.c, out.ghat, data.y, data.Z, data.W, data.XW, theta0, tau, n, p,
                     d, q, K, m, s.tol, s.maxiter, *work, outcome);
}

static double NewtonFit(double* theta, double* c, double* ghat, const double* y, const double* Z,
                        const double* W, const double* XW, const double* theta0, const double* tau,
                        int n, int p, int d, int q, int K, int m, double tol, int maxiter,
                        SplineFitWork& work, NewtonOutcome* outcome)
{
    *outcome = NewtonOutcome();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Shapes that cannot describe a model (the Jacobian needs order >= 2): no output.
    if (n < 0 || p < 0 || d < 0 || q < 0 || K < 0 || m < 2) return nan;

    const size_t N = static_cast<size_t>(n);
    const size_t P = static_cast<size_t>(p);
    const size_t Dq = static_cast<size_t>(d) * static_cast<size_t>(q);
    const size_t Q = static_cast<size_t>(q);
    const size_t L = static_cast<size_t>(K) + static_cast<size_t>(m);
    const size_t NT = static_cast<size_t>(K) + 2 * static_cast<size_t>(m);
    const size_t PQ = P * Q;
    const size_t NC = Dq + L * Q; // columns of D, entries of c that carry the fit
    const int nt = static_cast<int>(NT);
    const int ncol = static_cast<int>(NC);
    const int pq = static_cast<int>(PQ);

    for (size_t a = 0; a < PQ; ++a) theta[a] = theta0[a];
    if (maxiter < 1) return nan; // no iteration: c and ghat are never formed

    work.Reserve(n, p, d, q, K, m); // nothing to do when reserved before
    double* F = work.F.data();
    double* B = work.B.data();
    double* kept = work.kept.data();
    double* r = work.r.data();
    double* D = work.D.data();
    double* v = work.v.data();
    double* delta = work.delta.data();
    double* JtJ = work.JtJ.data();
    double* thetaTry = work.thetaTry.data();
    double* Jac = work.Jac.data();

    DampingTable(F);
    for (size_t a = 0; a < N * Dq; ++a) D[a] = XW[a]; // fixed for the whole call

    // Rows by blocks on the fit's inside threads; each row's values and each sum
    // are formed as on one thread. These threads never ask the host anything.
    const Ranges blocks = RowBlocks(N, work.rowThreads, work.minBlockRows);
    const bool split = blocks.count > 1;
    // One team for the whole fit (its phases are far shorter than starting
    // threads), lent to the least squares too; without one (the system refused
    // the threads or their memory) every phase starts threads of its own.
    Parallel inside;
    inside.threads = work.rowThreads;
    std::unique_ptr<ThreadTeam> team;
    if (split) {
        try {
            team.reset(new ThreadTeam(static_cast<int>(blocks.count)));
        } catch (...) {
        }
        if (team && team->Size() < 2) team.reset();
    }
    struct LentTeam { // the least squares' borrowed team, returned on every exit
        LeastSquaresWork& ls;
        ~LentTeam() { ls.team = nullptr; }
    } lent{work.leastSquares};
    work.leastSquares.team = team.get();
    // unit(u, worker) for u in [0, count); member t takes u = t, t + used, ...
    auto forUnits = [&](size_t count, auto unit) {
        if (!team) {
            RunUnits(count, inside, unit);
            return;
        }
        const size_t used = std::min(count, static_cast<size_t>(team->Size()));
        auto member = [&](int t) {
            for (size_t u = static_cast<size_t>(t); u < count; u += used) unit(u, t);
        };
        team->Run(member, static_cast<int>(used));
    };
    auto overRows = [&](auto body) { // body(first row, end row, worker)
        if (!split) {
            body(size_t(0), N, 0);
            return;
        }
        forUnits(blocks.count,
                 [&](size_t b, int worker) { body(blocks.Start(b), blocks.Start(b + 1), worker); });
    };
    BsplineWork& wholeBspline = work.bspline;
    auto bsplineOf = [&](int worker) -> BsplineWork& {
        return split ? work.blockBspline[static_cast<size_t>(worker)] : wholeBspline;
    };

    // Index, knots and basis of every link at directions th, into the given
    // buffers (the basis's lower level kept for the derivative), and the spline
    // blocks of D (B .* W_k). Bk(k) is where link k's basis goes. With
    // nearKnots (the knots at directions a small step away) the quantiles start
    // from those.
    auto formDesign = [&](const double* th, double* U, double* knots, double* lower, int* first,
                          const double* nearKnots, auto Bk) {
        auto indexAndKnots = [&](size_t k, KnotWork& knotWork) {
            double* uk = U + k * N;
            double* tk = knots + k * NT;
            IndexMatrix(uk, Z, th + k * P, n, p, 1);
            KnotVector(tk, uk, n, tau, K, m, nearKnots ? nearKnots + k * NT : nullptr, knotWork);
        };
        if (split && Q > 1)
            forUnits(Q, [&](size_t k, int) {
                indexAndKnots(k, k == 0 ? work.knotWork : work.linkKnotWork[k - 1]);
            });
        else
            for (size_t k = 0; k < Q; ++k) indexAndKnots(k, work.knotWork);
        overRows([&](size_t i0, size_t i1, int worker) {
            const size_t len = i1 - i0;
            for (size_t k = 0; k < Q; ++k) {
                const double* uk = U + k * N + i0;
                const double* tk = knots + k * NT;
                double* lowerK = lower + (k * N + i0) * (m - 1);
                int* firstK = first + k * N + i0;
                double* Bfull = Bk(k);
                if (!split) {
                    BsplineMatrixKeepingLower(BsplineKnots{m, tk, nt}, uk, n, Bfull, lowerK, firstK,
                                              wholeBspline);
                } else {
                    double* rows = work.blockRows[static_cast<size_t>(worker)].data();
                    BsplineMatrixKeepingLower(BsplineKnots{m, tk, nt}, uk, static_cast<int>(len),
                                              rows, lowerK, firstK, bsplineOf(worker));
                    for (size_t l = 0; l < L; ++l)
                        for (size_t i = 0; i < len; ++i) Bfull[l * N + i0 + i] = rows[l * len + i];
                }
                const double* Wk = W + k * N + i0;
                for (size_t l = 0; l < L; ++l)
                    Product(D + (Dq + k * L + l) * N + i0, Bfull + l * N + i0, Wk, len);
            }
        });
    };
    // out_i = sum over all columns a of D[i, a] * c_a, a in increasing order;
    // with y, out_i = y_i - that sum.
    auto designTimesC = [&](double* out, const double* minus) {
        overRows([&](size_t i0, size_t i1, int) {
            ColumnsTimes(out + i0, D + i0, c, NC, i1 - i0, N);
            if (minus)
                for (size_t i = i0; i < i1; ++i) out[i] = minus[i] - out[i];
        });
    };
    // Column a of the normal equations: delta_a = -Jac_a' r and JtJ(a, b) for
    // b >= a (both halves), in passes of up to eight sums.
    auto normalColumn = [&](size_t a) {
        const double* Ja = Jac + a * N;
        const double* with[8];
        double sums[8];
        size_t b = a; // next column of the pass after r
        bool withR = true;
        while (withR || b < PQ) {
            int count = 0;
            if (withR) with[count++] = r;
            const size_t b0 = b;
            while (b < PQ && count < 8) with[count++] = Jac + (b++) * N;
            DotsWithColumn(Ja, with, count, N, sums);
            int at = 0;
            if (withR) delta[a] = -sums[at++];
            withR = false;
            for (size_t bb = b0; bb < b; ++bb, ++at) {
                JtJ[a + bb * PQ] = sums[at];
                JtJ[bb + a * PQ] = sums[at];
            }
        }
    };

    // Stage clock for benchmarks: adds the time since the last mark to a field.
    SplineFitTimes* times = work.times;
    std::chrono::steady_clock::time_point lastMark;
    if (times) {
        lastMark = std::chrono::steady_clock::now();
        ++times->fits;
    }
    auto mark = [&](double SplineFitTimes::*stage) {
        if (!times) return;
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        times->*stage += std::chrono::duration<double>(now - lastMark).count();
        lastMark = now;
    };

    double rssNew = nan;
    double value = nan; // the residual sum of the fit reported
    int j = 0;
    outcome->ending = kNewtonIterationLimit;
    while (j < maxiter) {
        if (work.interrupted && work.interrupted()) throw Interrupted();
        outcome->iterations = j + 1;
        // 1. Design at the current directions. After the first iteration the current
        // directions are the trial accepted last, whose index, knots and spline blocks
        // were formed by the same steps and are still in place.
        if (j == 0)
            formDesign(theta, work.curU.data(), work.knots.data(), work.curLower.data(),
                       work.curFirst.data(), nullptr, [&](size_t) { return B; });
        mark(&SplineFitTimes::design);
        if (times) ++times->iterations;
        // 2. Least squares; a column in the span of the earlier ones gets 0. On the
        // fit's inside threads, with the bits of one.
        work.leastSquares.threads = work.rowThreads;
        work.leastSquares.minBlockRows = work.minBlockRows;
        // The linear columns (XW) are those of the last iteration's call: their
        // factors are kept.
        work.leastSquares.sameLeadingColumns = j > 0 ? static_cast<int>(Dq) : 0;
        if (ncol > 0) OLSIndependent(c, D, y, n, ncol, work.leastSquares);
        mark(&SplineFitTimes::leastSquares);
        // 3. Residuals.
        designTimesC(r, y);
        mark(&SplineFitTimes::residuals);
        // 4. Jacobian: column k*p + l is Z_l .* v, v = W_k .* g_k'(u).
        overRows([&](size_t i0, size_t i1, int worker) {
            const size_t len = i1 - i0;
            const int rows = static_cast<int>(len);
            BsplineWork& bw = bsplineOf(worker);
            double* scratch = split ? work.blockRows[static_cast<size_t>(worker)].data() : B;
            double* vb = v + i0;
            for (size_t k = 0; k < Q; ++k) {
                const double* uk = work.curU.data() + k * N + i0;
                const double* tk = work.knots.data() + k * NT;
                const double* lowerK = work.curLower.data() + (k * N + i0) * (m - 1);
                const int* firstK = work.curFirst.data() + k * N + i0;
                const double* gamma = c + Dq + k * L;
                // g_k'(u) = B'(u) gamma from each row's non-zero entries where that keeps
                // the bits.
                if (!BsplineDerivativeTimes(BsplineKnots{m, tk, nt}, rows, lowerK, firstK, gamma,
                                            vb, bw)) {
                    BsplineDerivativeFromLower(BsplineKnots{m, tk, nt}, uk, rows, lowerK, firstK,
                                               scratch, bw);
                    ColumnsTimes(vb, scratch, gamma, L, len);
                }
                const double* Wk = W + k * N + i0;
                for (size_t i = 0; i < len; ++i) vb[i] = Wk[i] * vb[i];
                for (size_t l = 0; l < P; ++l)
                    Product(Jac + (k * P + l) * N + i0, Z + l * N + i0, vb, len);
            }
        });
        mark(&SplineFitTimes::jacobian);
        // 5. Normal equations: delta = -Jac' r, JtJ = Jac' Jac (full matrix); the sums
        // of column a with r and with columns a .. pq-1 in passes of up to eight.
        if (split)
            forUnits(PQ, [&](size_t a, int) { normalColumn(a); });
        else
            for (size_t a = 0; a < PQ; ++a) normalColumn(a);
        mark(&SplineFitTimes::normal);
        // 6. Gauss-Newton step; on a negligible pivot delta keeps -Jac' r.
        GaussNewtonStep(delta, pq, JtJ, work.solve.data());
        // 7. Residual sum of squares at the current directions.
        double rssOld = 0.0;
        for (size_t i = 0; i < N; ++i) rssOld += r[i] * r[i];
        mark(&SplineFitTimes::step);
        // 8. Damped step search over the sixteen factors, c held fixed.
        int accepted = -1;
        for (int f = 0; f < 16; ++f) {
            ++outcome->trials;
            if (times) ++times->trials;
            const double Ff = F[f];
            for (size_t a = 0; a < PQ; ++a) thetaTry[a] = theta[a] - Ff * delta[a];
            // Unit length, non-negative first component (nothing to do when p = 0).
            // A zero or non-finite trial cannot be normalised: NaN, so it is rejected.
            for (size_t k = 0; k < Q && P > 0; ++k)
                if (!UnitDirection(thetaTry + k * P, p))
                    for (size_t l = 0; l < P; ++l)
                        thetaTry[k * P + l] = std::numeric_limits<double>::quiet_NaN();
            formDesign(thetaTry, work.trialU.data(), work.trialKnots.data(), work.trialLower.data(),
                       work.trialFirst.data(), work.knots.data(),
                       [&](size_t k) { return kept + k * N * L; });
            mark(&SplineFitTimes::trialDesign);
            // r is free again (delta and rssOld are formed); it holds D c here.
            designTimesC(r, nullptr);
            rssNew = 0.0;
            for (size_t i = 0; i < N; ++i) {
                const double e = y[i] - r[i];
                rssNew += e * e;
            }
            mark(&SplineFitTimes::trialResiduals);
            if (rssOld > rssNew) { // strict: equal or NaN rejects
                for (size_t a = 0; a < PQ; ++a) theta[a] = thetaTry[a];
                accepted = f;
                break;
            }
        }
        if (accepted < 0) { // sixteen rejections: the fit held at theta is the answer
            outcome->ending = kNewtonRejected;
            // The kept bases go back to theta's (the same index, knots and bits
            // as formed for this iteration's design); its residual sum is rssOld.
            formDesign(theta, work.trialU.data(), work.trialKnots.data(), work.trialLower.data(),
                       work.trialFirst.data(), work.knots.data(),
                       [&](size_t k) { return kept + k * N * L; });
            value = rssOld;
            break;
        }
        value = rssNew;
        // The accepted trial's index and knots are the current ones from here on.
        work.curU.swap(work.trialU);
        work.knots.swap(work.trialKnots);
        work.curLower.swap(work.trialLower);
        work.curFirst.swap(work.trialFirst);
        // 9. Convergence on the damped step before normalisation.
        double maxstep = 0.0;
        for (size_t a = 0; a < PQ; ++a) {
            const double s = std::fabs(F[accepted] * delta[a]);
            if (s > maxstep) maxstep = s;
        }
        if (tol > maxstep) {
            outcome->ending = kNewtonTolerance;
            break;
        }
        ++j;
    }

    mark(&SplineFitTimes::step);
    // Finish: link values from the kept bases (the accepted trial's, or theta's
    // after a stall) and the last c.
    overRows([&](size_t i0, size_t i1, int) {
        for (size_t k = 0; k < Q; ++k)
            ColumnsTimes(ghat + k * N + i0, kept + k * N * L + i0, c + Dq + k * L, L, i1 - i0, N);
    });
    mark(&SplineFitTimes::finish);
    return value;
}

int SelectKnots(const SplineFit& out, double* tau, const ModelView& data, const double* theta0,
                const FitSettings& s, const Parallel& par)
{
    double *theta = out.theta, *c = out.c, *ghat = out.ghat;
    const int n = data.n, p = data.p, d = data.d, q = data.q, m = data.m, nK = s.nK;
    const int* candidates = s.candidates;
    if (nK < 1 || n < 0 || p < 0 || d < 0 || q < 0 || m < 0) return -1;
    // Every K-dependent array is sized from the last candidate.
    const int Kmax = candidates[nK - 1];
    if (Kmax < 0) return -1;
    const size_t N = static_cast<size_t>(n);
    const size_t PQ = static_cast<size_t>(p) * static_cast<size_t>(q);
    const size_t NQ = N * static_cast<size_t>(q);
    const size_t Dq = static_cast<size_t>(d) * static_cast<size_t>(q);
    const size_t Nc = static_cast<size_t>(q) *
                      (static_cast<size_t>(d) + static_cast<size_t>(m) + static_cast<size_t>(Kmax));
    const size_t NK = static_cast<size_t>(nK);
    // A candidate outside 0..Kmax would overrun tau and c: it is not fitted.
    auto fits = [&](size_t i) { return candidates[i] >= 0 && candidates[i] <= Kmax; };
    // What Est_Newton writes: theta unless the shapes are refused (m < 2), c's first
    // (d + K + m)*q entries and ghat once an iteration has run.
    const bool writesTheta = m >= 2;
    const bool writesFit = m >= 2 && s.maxiter >= 1;

    // The fit of position i; theta, c and ghat below are the running arrays of the
    // one-after-the-other order, brought up to date candidate by candidate.
    std::vector<double> thetaStore(NK * PQ);
    std::vector<double> cStore(NK * Nc);
    std::vector<double> ghatStore(NK * NQ);
    std::vector<double> rss(NK);
    std::vector<double> crit(NK);

    // Scratch of every worker, taken before the run.
    // As many fits at once as par allows, the threads left over inside each.
    const int workers = FitWorkerCount(par, NK);
    Parallel run = par;
    run.threads = workers;
    run.fitsAtOnce = 0;
    std::vector<SplineFitWork> work(static_cast<size_t>(workers));
    std::vector<std::vector<double>> levels(static_cast<size_t>(workers));
    const int inside = ThreadsInside(par, workers);
    // With a worker per candidate, candidate i works in workspace i, and the
    // threads go to the candidates in proportion to their spline columns K + m
    // (a fit's iterations cost about that much each; the largest remainders,
    // then the most knots, take what is left), at least one each.
    const bool ownWork = static_cast<size_t>(workers) == NK;
    const int threads = par.threads < 1 ? 1 : par.threads;
    std::vector<int> rowThreads(static_cast<size_t>(workers), inside);
    if (ownWork && threads > workers) {
        std::vector<long long> weight(NK, 0), remainder(NK, 0);
        long long total = 0;
        for (size_t i = 0; i < NK; ++i) {
            if (fits(i)) weight[i] = static_cast<long long>(candidates[i]) + m;
            total += weight[i];
        }
        const long long extra = threads - workers;
        long long given = 0;
        for (size_t i = 0; i < NK; ++i) {
            const long long share = total > 0 ? extra * weight[i] / total : 0;
            remainder[i] = total > 0 ? extra * weight[i] % total : 0;
            rowThreads[i] = 1 + static_cast<int>(share);
            given += share;
        }
        for (; given < extra && total > 0; ++given) {
            size_t most = NK;
            for (size_t i = 0; i < NK; ++i)
                if (weight[i] > 0 &&
                    (most == NK || remainder[i] > remainder[most] ||
                     (remainder[i] == remainder[most] && candidates[i] > candidates[most])))
                    most = i;
            ++rowThreads[most];
            remainder[most] = -1;
        }
    }
    for (int w = 0; w < workers; ++w) {
        work[static_cast<size_t>(w)].rowThreads = rowThreads[static_cast<size_t>(w)];
        if (writesFit) work[static_cast<size_t>(w)].Reserve(n, p, d, q, Kmax, m);
        work[static_cast<size_t>(w)].interrupted = par.interrupted;
        levels[static_cast<size_t>(w)].assign(static_cast<size_t>(Kmax), 0.0);
    }

    RunUnits(NK, run, [&](size_t i, int worker) {
        if (!fits(i)) return;
        const size_t w = ownWork ? i : static_cast<size_t>(worker);
        double* levelsW = levels[static_cast<size_t>(w)].data();
        KnotLevels(levelsW, candidates[i]);
        const SplineFit fit{thetaStore.data() + i * PQ, cStore.data() + i * Nc,
                            ghatStore.data() + i * NQ};
        rss[i] = FitSpline(fit, data, theta0, levelsW, FitSettings{candidates[i], s.tol, s.maxiter},
                           &work[static_cast<size_t>(w)]);
    });

    for (size_t i = 0; i < NK; ++i) {
        if (!fits(i)) continue;
        const int Ki = candidates[i];
        const size_t written =
            Dq + static_cast<size_t>(q) * (static_cast<size_t>(Ki) + static_cast<size_t>(m));
        double* ti = thetaStore.data() + i * PQ;
        double* ci = cStore.data() + i * Nc;
        double* gi = ghatStore.data() + i * NQ;
        // Entries the fit wrote go into the running arrays; the rest of the stored
        // fit is what the running arrays held, as in a fit made in place.
        for (size_t a = 0; a < PQ; ++a) {
            if (writesTheta) theta[a] = ti[a];
            ti[a] = theta[a];
        }
        for (size_t a = 0; a < Nc; ++a) {
            if (writesFit && a < written) c[a] = ci[a];
            ci[a] = c[a];
        }
        for (size_t a = 0; a < NQ; ++a) {
            if (writesFit) ghat[a] = gi[a];
            gi[a] = ghat[a];
        }
        crit[i] = KnotCriterion(rss[i], n, m, Ki);
    }
    // tau holds the levels of the last candidate fitted, the last one.
    KnotLevels(tau, Kmax);

    // First strict minimum among the fitted candidates; NaN never replaces the best.
    size_t best = 0;
    while (!fits(best)) ++best; // the last candidate always fits
    for (size_t i = best + 1; i < NK; ++i)
        if (fits(i) && crit[best] > crit[i]) best = i;

    for (size_t a = 0; a < PQ; ++a) theta[a] = thetaStore[best * PQ + a];
    for (size_t a = 0; a < Nc; ++a) c[a] = cStore[best * Nc + a];
    for (size_t a = 0; a < NQ; ++a) ghat[a] = ghatStore[best * NQ + a];
    return static_cast<int>(best);
}
