// Dense linear algebra: QRDecompN (and QRDecompIndependent), UpTriangularInv, OLS
// (and OLSIndependent), LinearSolveSym.
// Column-major storage, element (i, j) of an nr-row matrix at i + j*nr (64-bit offsets).
#include "toolkit/toolkit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

typedef std::ptrdiff_t idx;

static inline idx at(idx i, idx j, idx nr) { return i + j * nr; }

// Thin QR by classical Gram-Schmidt, columns in order, no pivoting. Projections are
// taken against the original column a_i; R(i,i) = q_i . a_i (not the norm itself).
// The unnormalised column is formed in place in Q, the projections onto q_j are
// gathered up to eight columns at a time, and the columns go two at a time
// (ColumnPair); every sum keeps its terms and their order.
//
// With `dependent` (one flag per column) a column whose first-pass residual is at
// most kRecheck times its norm is projected once more against the kept q_j; when
// what is left is at most kDependent times its norm the column is flagged and
// left out of the later projections (its Q column and R(i,i) are 0). Without any
// flagged column every value is the one of the plain factorisation.
//
// A column whose first-pass residual is below kReorthogonalise times its norm
// (with or without `dependent`) has lost most of its digits to cancellation, and
// its q_i would be far from orthogonal to the earlier ones (a few rows that
// dominate several columns make them nearly parallel): unless it is flagged, the
// second pass replaces u_i and its projections are added to R(j, i). Columns
// above that ratio keep the bits of the single pass, and so do those below
// kDependent, whose residual is rounding noise either way (with `dependent`
// they are flagged); ordinary designs stay far above kReorthogonalise. `redo`
// is nr + nc doubles of scratch for that second pass.
static const double kDependent = 1.0e-10;
static const double kRecheck = 1.0e-3;
static const double kReorthogonalise = 1.0e-6;

static bool Reorthogonalise(double ss, double whole)
{
    return std::sqrt(ss) < kReorthogonalise * std::sqrt(whole) &&
           std::sqrt(ss) >= kDependent * std::sqrt(whole);
}

// Whether column i's first-pass residual (|u_i|^2 = ss, |a_i|^2 = whole) calls
// for the second pass, and whether that pass replaces u_i.
static bool Recheck(double ss, double whole, bool withDependent)
{
    return (withDependent && std::sqrt(ss) <= kRecheck * std::sqrt(whole)) ||
           Reorthogonalise(ss, whole);
}

// Rcol[blk[b]] = q_blk[b] . a for NB listed columns of Q, NB independent sums
// each from 0 in increasing row order; with Whole also *whole = a . a, the same way.
template <int NB, bool Whole>
static void DotFixed(const double* Q, idx nr, const idx* blk, const double* a, double* Rcol,
                     double* whole)
{
    const double* q[NB];
    double s[NB];
    for (int b = 0; b < NB; ++b) {
        q[b] = Q + at(0, blk[b], nr);
        s[b] = 0.0;
    }
    double w = 0.0;
    for (idx k = 0; k < nr; ++k) {
        const double ak = a[k];
#pragma GCC unroll 8
        for (int b = 0; b < NB; ++b) s[b] = s[b] + q[b][k] * ak;
        if (Whole) w = w + ak * ak;
    }
    for (int b = 0; b < NB; ++b) Rcol[blk[b]] = s[b];
    if (Whole) *whole = w;
}

// u[k] = u[k] + Rcol[blk[0]] q_blk[0][k] + ... + Rcol[blk[NB-1]] q_blk[NB-1][k],
// added left to right, u[k] read as 0.0 when First. With Last the column is then
// finished: u[k] = a[k] - u[k] and *ss = sum of u[k]^2, from 0 in row order.
// Rows 0 .. len-1 of columns nr apart (a block of rows when Q, u and a point into it).
template <int NB, bool First, bool Last>
static void UpdateFixed(const double* Q, idx nr, idx len, const idx* blk, const double* Rcol,
                        double* u, const double* a, double* ss)
{
    const double* q[NB];
    double r[NB];
    for (int b = 0; b < NB; ++b) {
        q[b] = Q + at(0, blk[b], nr);
        r[b] = Rcol[blk[b]];
    }
    double sq = 0.0;
    for (idx k = 0; k < len; ++k) {
        double v = First ? 0.0 : u[k];
#pragma GCC unroll 8
        for (int b = 0; b < NB; ++b) v = v + r[b] * q[b][k];
        if (Last) {
            v = a[k] - v;
            sq = sq + v * v;
        }
        u[k] = v;
    }
    if (Last) *ss = sq;
}

// Calls f(std::integral_constant<int, NB>()) for the block size nb, 1 to 8, so
// that each size runs its own fixed-length loops.
template <class F>
static void WithBlockSize(int nb, F f)
{
    switch (nb) {
        case 8:
            f(std::integral_constant<int, 8>());
            break;
        case 7:
            f(std::integral_constant<int, 7>());
            break;
        case 6:
            f(std::integral_constant<int, 6>());
            break;
        case 5:
            f(std::integral_constant<int, 5>());
            break;
        case 4:
            f(std::integral_constant<int, 4>());
            break;
        case 3:
            f(std::integral_constant<int, 3>());
            break;
        case 2:
            f(std::integral_constant<int, 2>());
            break;
        case 1:
            f(std::integral_constant<int, 1>());
            break;
        default:
            break;
    }
}

// The two above for any block of 1 to 8 columns in one pass.
template <bool Whole>
static void DotBlockOf(const double* Q, idx nr, const idx* blk, int nb, const double* a,
                       double* Rcol, double* whole)
{
    WithBlockSize(nb, [&](auto NB) { DotFixed<NB.value, Whole>(Q, nr, blk, a, Rcol, whole); });
}

static void DotBlock(const double* Q, idx nr, const idx* blk, int nb, const double* a, double* Rcol,
                     double* whole)
{
    if (whole)
        DotBlockOf<true>(Q, nr, blk, nb, a, Rcol, whole);
    else
        DotBlockOf<false>(Q, nr, blk, nb, a, Rcol, nullptr);
}

template <bool First, bool Last>
static void UpdateBlockOf(const double* Q, idx nr, idx len, const idx* blk, int nb,
                          const double* Rcol, double* u, const double* a, double* ss)
{
    WithBlockSize(
        nb, [&](auto NB) { UpdateFixed<NB.value, First, Last>(Q, nr, len, blk, Rcol, u, a, ss); });
}

static void UpdateBlock(const double* Q, idx nr, idx len, const idx* blk, int nb, bool first,
                        bool last, const double* Rcol, double* u, const double* a, double* ss)
{
    if (first && last)
        UpdateBlockOf<true, true>(Q, nr, len, blk, nb, Rcol, u, a, ss);
    else if (first)
        UpdateBlockOf<true, false>(Q, nr, len, blk, nb, Rcol, u, a, ss);
    else if (last)
        UpdateBlockOf<false, true>(Q, nr, len, blk, nb, Rcol, u, a, ss);
    else
        UpdateBlockOf<false, false>(Q, nr, len, blk, nb, Rcol, u, a, ss);
}

// Column pairs: both columns of a pair take their sums over the same q_j in one
// pass, each lane doing the single column's operations in the single column's
// order (independent sums from 0, left to right), so the bits are those of
// taking the columns one at a time. Lanes2 holds the two columns' values; where
// the compiler has vector types it is one, elsewhere a pair of doubles with the
// same lane-by-lane arithmetic.
#if defined(__GNUC__) || defined(__clang__)
typedef double Lanes2 __attribute__((vector_size(16)));
static inline Lanes2 MakeLanes(double a, double b) { return Lanes2{a, b}; }
#else
struct Lanes2 {
    double v[2];
    double operator[](int l) const { return v[l]; }
};
static inline Lanes2 MakeLanes(double a, double b) { return Lanes2{{a, b}}; }
static inline Lanes2 operator+(Lanes2 x, Lanes2 y)
{
    return MakeLanes(x.v[0] + y.v[0], x.v[1] + y.v[1]);
}
static inline Lanes2 operator*(Lanes2 x, Lanes2 y)
{
    return MakeLanes(x.v[0] * y.v[0], x.v[1] * y.v[1]);
}
#endif

template <int NB, bool Whole>
static void PairDotFixed(const double* Q, idx nr, const idx* blk, const double* a0,
                         const double* a1, double* R0, double* R1, double* whole)
{
    const double* q[NB];
    Lanes2 s[NB];
    for (int b = 0; b < NB; ++b) {
        q[b] = Q + at(0, blk[b], nr);
        s[b] = MakeLanes(0.0, 0.0);
    }
    Lanes2 w = MakeLanes(0.0, 0.0);
    for (idx k = 0; k < nr; ++k) {
        const Lanes2 ak = MakeLanes(a0[k], a1[k]);
#pragma GCC unroll 8
        for (int b = 0; b < NB; ++b) s[b] = s[b] + MakeLanes(q[b][k], q[b][k]) * ak;
        if (Whole) w = w + ak * ak;
    }
    for (int b = 0; b < NB; ++b) {
        R0[blk[b]] = s[b][0];
        R1[blk[b]] = s[b][1];
    }
    if (Whole) {
        whole[0] = w[0];
        whole[1] = w[1];
    }
}

// u0[k], u1[k] += the listed columns' terms, added left to right, each read as
// 0.0 when First. With Last the first column is then finished: u0[k] = a0[k] -
// u0[k] and *ss = sum of u0[k]^2, from 0 in row order.
template <int NB, bool First, bool Last>
static void PairUpdateFixed(const double* Q, idx nr, const idx* blk, const double* R0,
                            const double* R1, double* u0, double* u1, const double* a0, double* ss)
{
    const double* q[NB];
    Lanes2 r[NB];
    for (int b = 0; b < NB; ++b) {
        q[b] = Q + at(0, blk[b], nr);
        r[b] = MakeLanes(R0[blk[b]], R1[blk[b]]);
    }
    double sq = 0.0;
    for (idx k = 0; k < nr; ++k) {
        Lanes2 v = First ? MakeLanes(0.0, 0.0) : MakeLanes(u0[k], u1[k]);
#pragma GCC unroll 8
        for (int b = 0; b < NB; ++b) v = v + r[b] * MakeLanes(q[b][k], q[b][k]);
        if (Last) {
            const double v0 = a0[k] - v[0];
            sq = sq + v0 * v0;
            u0[k] = v0;
        } else {
            u0[k] = v[0];
        }
        u1[k] = v[1];
    }
    if (Last) *ss = sq;
}

template <bool Whole>
static void PairDotBlockOf(const double* Q, idx nr, const idx* blk, int nb, const double* a0,
                           const double* a1, double* R0, double* R1, double* whole)
{
    WithBlockSize(
        nb, [&](auto NB) { PairDotFixed<NB.value, Whole>(Q, nr, blk, a0, a1, R0, R1, whole); });
}

template <bool First, bool Last>
static void PairUpdateBlockOf(const double* Q, idx nr, const idx* blk, int nb, const double* R0,
                              const double* R1, double* u0, double* u1, const double* a0,
                              double* ss)
{
    WithBlockSize(nb, [&](auto NB) {
        PairUpdateFixed<NB.value, First, Last>(Q, nr, blk, R0, R1, u0, u1, a0, ss);
    });
}

static void PairUpdateBlock(const double* Q, idx nr, const idx* blk, int nb, bool first, bool last,
                            const double* R0, const double* R1, double* u0, double* u1,
                            const double* a0, double* ss)
{
    if (first && last)
        PairUpdateBlockOf<true, true>(Q, nr, blk, nb, R0, R1, u0, u1, a0, ss);
    else if (first)
        PairUpdateBlockOf<true, false>(Q, nr, blk, nb, R0, R1, u0, u1, a0, ss);
    else if (last)
        PairUpdateBlockOf<false, true>(Q, nr, blk, nb, R0, R1, u0, u1, a0, ss);
    else
        PairUpdateBlockOf<false, false>(Q, nr, blk, nb, R0, R1, u0, u1, a0, ss);
}

// The kept columns j < end in increasing order, in blocks of up to eight:
// f(blk, nb, done) with done the kept columns of the earlier blocks. R(j, i) = 0
// in each listed column Rcols[0..ncols) for the flagged j.
template <class F>
static void ForKeptBlocks(idx end, const char* dependent, double* const* Rcols, int ncols, F f)
{
    idx j = 0, done = 0;
    while (j < end) {
        idx blk[8];
        int nb = 0;
        while (j < end && nb < 8) {
            if (dependent && dependent[j]) {
                for (int c = 0; c < ncols; ++c) Rcols[c][j] = 0.0;
            } else {
                blk[nb++] = j;
            }
            ++j;
        }
        if (nb == 0) continue;
        f(static_cast<const idx*>(blk), nb, done);
        done += nb;
    }
}

// Column i once u_i (in Q's column i) and ss = |u_i|^2 are formed: the
// dependence check when asked, then q_i = u_i / |u_i| and R(i, i) = q_i . a_i.
// Counts a kept column in *keptBefore.
static void FinishColumn(double* Q, double* R, const double* A, idx nr, idx nc, idx i, double ss,
                         double whole, char* dependent, double* redo, idx* keptBefore,
                         const double* next = nullptr, double* nextDot = nullptr)
{
    const double* a = A + at(0, i, nr);
    double* qi = Q + at(0, i, nr);
    if (dependent) dependent[i] = 0;
    // Unless the first pass cancelled most of the column, what is left of it is
    // no rounding residue.
    if (Recheck(ss, whole, dependent != nullptr)) {
        // Second pass against the kept columns: what is left of a column that
        // lies in their span is rounding noise.
        double* second = redo + nr; // its projections, by column
        for (idx k = 0; k < nr; ++k) redo[k] = qi[k];
        for (idx jj = 0; jj < i; ++jj) {
            if (dependent && dependent[jj]) continue;
            const double* qj = Q + at(0, jj, nr);
            double s = 0.0;
            for (idx k = 0; k < nr; ++k) s = s + qj[k] * qi[k];
            for (idx k = 0; k < nr; ++k) redo[k] = redo[k] - s * qj[k];
            second[jj] = s;
        }
        double left = 0.0;
        for (idx k = 0; k < nr; ++k) left = left + redo[k] * redo[k];
        if (dependent && std::sqrt(left) <= kDependent * std::sqrt(whole)) {
            dependent[i] = 1;
            for (idx k = 0; k < nr; ++k) qi[k] = 0.0;
            R[at(i, i, nc)] = 0.0;
            return;
        }
        if (Reorthogonalise(ss, whole)) {
            for (idx k = 0; k < nr; ++k) qi[k] = redo[k];
            for (idx jj = 0; jj < i; ++jj) {
                if (dependent && dependent[jj]) continue;
                R[at(jj, i, nc)] = R[at(jj, i, nc)] + second[jj];
            }
            ss = left;
        }
    }
    ++*keptBefore;
    const double norm = std::sqrt(ss);
    // The divisions eight at a time, so that they can run on vector lanes (a
    // lane's division is the scalar one); the sums R(i, i) = q_i . a_i and, for
    // the pair's second column, q_i . next follow each group.
    double d = 0.0, e = 0.0;
    idx k = 0;
    for (; k + 8 <= nr; k += 8) {
        for (int l = 0; l < 8; ++l) qi[k + l] = qi[k + l] / norm;
        if (next) {
            for (int l = 0; l < 8; ++l) {
                d = d + qi[k + l] * a[k + l];
                e = e + qi[k + l] * next[k + l];
            }
        } else {
            for (int l = 0; l < 8; ++l) d = d + qi[k + l] * a[k + l];
        }
    }
    for (; k < nr; ++k) {
        qi[k] = qi[k] / norm;
        d = d + qi[k] * a[k];
        if (next) e = e + qi[k] * next[k];
    }
    R[at(i, i, nc)] = d;
    if (next) *nextDot = e;
}

// u = a_i when no earlier column is kept (a_i - 0.0 past the first column, as
// the sum's form gives it); returns |u|^2, from 0 in row order.
static double StartFromColumn(double* u, const double* a, idx nr, bool firstColumn)
{
    double ss = 0.0;
    for (idx k = 0; k < nr; ++k) {
        u[k] = firstColumn ? a[k] : a[k] - 0.0;
        ss = ss + u[k] * u[k];
    }
    return ss;
}

// Column i alone.
static void SingleColumn(double* Q, double* R, const double* A, idx nr, idx nc, idx i,
                         char* dependent, double* redo, idx* keptBefore)
{
    const double* a = A + at(0, i, nr);
    double* qi = Q + at(0, i, nr);
    double* Rcol = R + at(0, i, nc);
    double ss = 0.0, whole = 0.0;
    bool wholeDone = false; // a . a is formed in the first projection pass
    // R(j, i) = q_j . a_i for the kept j < i (0 for the others), up to eight
    // independent sums at a time, each from 0 in increasing row order.
    ForKeptBlocks(i, dependent, &Rcol, 1, [&](const idx* blk, int nb, idx) {
        DotBlock(Q, nr, blk, nb, a, Rcol, !wholeDone ? &whole : nullptr);
        wholeDone = true;
    });
    // u_i[k] = a_i[k] - sum over kept j < i of R(j, i) q_j[k], the sum from 0 in j
    // order, with ss = |u_i|^2 formed in the last pass.
    if (*keptBefore == 0) {
        ss = StartFromColumn(qi, a, nr, i == 0);
    } else {
        ForKeptBlocks(i, dependent, nullptr, 0, [&](const idx* blk, int nb, idx done) {
            UpdateBlock(Q, nr, nr, blk, nb, done == 0, done + nb == *keptBefore, Rcol, qi, a, &ss);
        });
    }
    if (!wholeDone)
        for (idx k = 0; k < nr; ++k) whole = whole + a[k] * a[k];
    FinishColumn(Q, R, A, nr, nc, i, ss, whole, dependent, redo, keptBefore);
}

// Columns i and i + 1: their sums over the kept j < i in shared passes (column
// i finished in the last), column i normalised with column i + 1's term of it
// in the same pass, then column i + 1 finished.
static void ColumnPair(double* Q, double* R, const double* A, idx nr, idx nc, idx i,
                       char* dependent, double* redo, idx* keptBefore)
{
    const idx i1 = i + 1;
    const double* a0 = A + at(0, i, nr);
    const double* a1 = A + at(0, i1, nr);
    double* q0 = Q + at(0, i, nr);
    double* q1 = Q + at(0, i1, nr);
    double* Rcols[2] = {R + at(0, i, nc), R + at(0, i1, nc)};
    double whole[2] = {0.0, 0.0};
    bool wholeDone = false;
    ForKeptBlocks(i, dependent, Rcols, 2, [&](const idx* blk, int nb, idx) {
        if (!wholeDone)
            PairDotBlockOf<true>(Q, nr, blk, nb, a0, a1, Rcols[0], Rcols[1], whole);
        else
            PairDotBlockOf<false>(Q, nr, blk, nb, a0, a1, Rcols[0], Rcols[1], nullptr);
        wholeDone = true;
    });
    // u_i = a_i - (its sum) and ss = |u_i|^2 in the last pass; column i + 1's
    // sum so far in Q's column i + 1.
    const idx keptBeforePair = *keptBefore;
    double ss = 0.0;
    if (keptBeforePair == 0) {
        ss = StartFromColumn(q0, a0, nr, i == 0);
    } else {
        ForKeptBlocks(i, dependent, nullptr, 0, [&](const idx* blk, int nb, idx done) {
            PairUpdateBlock(Q, nr, blk, nb, done == 0, done + nb == keptBeforePair, Rcols[0],
                            Rcols[1], q0, q1, a0, &ss);
        });
    }
    if (!wholeDone)
        for (idx k = 0; k < nr; ++k) {
            whole[0] = whole[0] + a0[k] * a0[k];
            whole[1] = whole[1] + a1[k] * a1[k];
        }
    double r = 0.0; // R(i, i + 1) = q_i . a_{i+1}
    FinishColumn(Q, R, A, nr, nc, i, ss, whole[0], dependent, redo, keptBefore, a1, &r);

    // Column i + 1: the term of column i (when kept) ends its sum.
    ss = 0.0;
    if (dependent && dependent[i]) {
        Rcols[1][i] = 0.0;
        if (keptBeforePair == 0) {
            ss = StartFromColumn(q1, a1, nr, false);
        } else {
            for (idx k = 0; k < nr; ++k) {
                const double v = a1[k] - q1[k];
                q1[k] = v;
                ss = ss + v * v;
            }
        }
    } else {
        Rcols[1][i] = r;
        for (idx k = 0; k < nr; ++k) {
            double v = keptBeforePair == 0 ? 0.0 : q1[k];
            v = v + r * q0[k];
            v = a1[k] - v;
            q1[k] = v;
            ss = ss + v * v;
        }
    }
    FinishColumn(Q, R, A, nr, nc, i1, ss, whole[1], dependent, redo, keptBefore);
}

// Columns [from, nc); the factors of the columns before are in place (from the
// same leading columns).
static void GramSchmidt(double* Q, double* R, const double* A, idx nr, idx nc, char* dependent,
                        double* redo, idx from = 0)
{
    idx keptBefore = 0; // columns j < i not flagged
    for (idx j = 0; j < from; ++j)
        if (!(dependent && dependent[j])) ++keptBefore;
    idx i = from;
    for (; i + 1 < nc; i += 2) ColumnPair(Q, R, A, nr, nc, i, dependent, redo, &keptBefore);
    if (i < nc) SingleColumn(Q, R, A, nr, nc, i, dependent, redo, &keptBefore);
}

// ---- The same factorisation on several threads ----

// The members [0, used) of a team that one least-squares call works on: what
// a member computes depends on its index and `used` only.
struct Team {
    ThreadTeam* team;
    int used;
    int Size() const { return used; }
    template <class F>
    void Run(F& f)
    {
        team->Run(f, used);
    }
};

// Part `part` of `parts` near-equal contiguous pieces of [0, total).
static void PieceOf(idx total, int parts, int part, idx* begin, idx* end)
{
    const idx p = parts, t = part;
    *begin = total / p * t + std::min(t, total % p);
    *end = total / p * (t + 1) + std::min(t + 1, total % p);
}

// u becomes q = u / norm, and out[c] = q . A's column cols[c] for NB listed
// columns (nr apart) in the same pass: NB independent sums each from 0 in
// increasing row order.
template <int NB>
static void QuotientDotsFixed(double* u, double norm, const double* A, idx nr, const idx* cols,
                              double* out)
{
    const double* a[NB];
    double s[NB];
    for (int b = 0; b < NB; ++b) {
        a[b] = A + at(0, cols[b], nr);
        s[b] = 0.0;
    }
    // The divisions eight rows at a time, so that they can share vector lanes.
    idx k = 0;
    for (; k + 8 <= nr; k += 8) {
        double qk[8];
        for (int l = 0; l < 8; ++l) qk[l] = u[k + l] / norm;
        for (int l = 0; l < 8; ++l) u[k + l] = qk[l];
        for (int l = 0; l < 8; ++l)
#pragma GCC unroll 8
            for (int b = 0; b < NB; ++b) s[b] = s[b] + qk[l] * a[b][k + l];
    }
    for (; k < nr; ++k) {
        const double qk = u[k] / norm;
        u[k] = qk;
#pragma GCC unroll 8
        for (int b = 0; b < NB; ++b) s[b] = s[b] + qk * a[b][k];
    }
    for (int b = 0; b < NB; ++b) out[b] = s[b];
}

// Rows [b, e) of a finished column: q = u / norm, or 0 for a flagged column.
static void FinishRows(double* q, idx b, idx e, bool flagged, double norm)
{
    if (flagged)
        for (idx k = b; k < e; ++k) q[k] = 0.0;
    else
        for (idx k = b; k < e; ++k) q[k] = q[k] / norm;
}

// Columns of a panel, and rows of a piece of the pass that adds a finished
// panel's terms to the later columns (the panel's q_j stay in cache). Four
// columns a panel measured faster than two, three, six or eight inside a fit
// at n = 10^5 on 2 to 8 threads: the panel's own columns are the part that
// one thread works through alone.
static const idx kPanel = 4;
static const idx kPanelRows = 2048;

// The factorisation of GramSchmidt with every value formed as there (each sum
// by one thread, from 0 in increasing row order; each row's projections added
// from 0.0 in column order, u_i = a_i - that sum), so the bits do not depend
// on the team. By panels [p0, p1) of kPanel columns, Q's column i holding u_i's
// sum so far until its panel comes. The caller works through a panel column
// by column: u_i = a_i - (its sum so far + the terms of the panel's kept j <
// i) with |u_i|^2 in the same pass, the second pass where the first cancelled
// most of a_i (Recheck; it flags the column, q_i = 0, or replaces u_i as
// FinishColumn's does), then q_i = u_i / |u_i| and R(i, c) = q_i . a_c for c
// in [i, p1) in one pass. The team then takes the next panel's columns: R(j,
// c) for the panel's kept j by columns (two a pass), and their terms added to
// those columns' sums by rows; the columns after the next panel get theirs
// while the caller works through the next panel (below). The panel's own
// work, most of it chains of sums that one thread must run in row order
// anyway, stays on one thread. With `from` > 0 the columns before it are
// factored already (their Q, R and flags in place).
// `whole` and `second` are nc doubles of scratch, `redo` nr, keptList holds nc.
static void GramSchmidtOnTeam(double* Q, double* R, const double* A, idx nr, idx nc,
                              char* dependent, double* redo, double* whole, double* second,
                              std::vector<idx>& keptList, Team& team, idx from)
{
    const int T = team.Size();
    auto wholes = [&](int t) { // |a_i|^2, column by column
        for (idx i = t; i < nc; i += T) {
            const double* a = A + at(0, i, nr);
            double w = 0.0;
            for (idx k = 0; k < nr; ++k) w = w + a[k] * a[k];
            whole[i] = w;
        }
    };
    team.Run(wholes);
    // R(j, c) for the kept j listed in keptList[base, base + nb) and every c in
    // [p1, end), their terms added to those columns' sums (from 0.0 when base
    // is 0).
    auto laterColumns = [&](idx base, int nb, idx p1, idx end) {
        const idx* panelKept = keptList.data() + base;
        // Two later columns a pass when there are pairs for every member, else one.
        const idx later = end - p1;
        const bool pairs = (later + 1) / 2 >= T;
        const idx units = pairs ? (later + 1) / 2 : later;
        auto laterDots = [&](int t) {
            idx b, e;
            PieceOf(units, T, t, &b, &e);
            for (idx w = b; w < e; ++w) {
                const idx c0 = p1 + (pairs ? 2 * w : w);
                if (pairs && c0 + 1 < end)
                    PairDotBlockOf<false>(Q, nr, panelKept, nb, A + at(0, c0, nr),
                                          A + at(0, c0 + 1, nr), R + at(0, c0, nc),
                                          R + at(0, c0 + 1, nc), nullptr);
                else
                    DotBlock(Q, nr, panelKept, nb, A + at(0, c0, nr), R + at(0, c0, nc), nullptr);
            }
        };
        team.Run(laterDots);
        auto laterSums = [&](int t) {
            idx b, e;
            PieceOf(nr, T, t, &b, &e);
            double unused = 0.0;
            for (idx k0 = b; k0 < e; k0 += kPanelRows) {
                const idx len = std::min(kPanelRows, e - k0);
                for (idx c = p1; c < end; ++c)
                    UpdateBlock(Q + k0, nr, len, panelKept, nb, base == 0, false, R + at(0, c, nc),
                                Q + at(k0, c, nr), nullptr, &unused);
            }
        };
        team.Run(laterSums);
    };
    keptList.clear(); // the kept columns so far, in order (reserved for nc)
    // Columns before `from` are factored already: their terms go to the later
    // columns as a finished panel's do, up to eight kept columns a pass.
    for (idx j = 0; j < from; ++j) {
        if (dependent && dependent[j]) {
            for (idx c = from; c < nc; ++c) R[at(j, c, nc)] = 0.0;
            continue;
        }
        keptList.push_back(j);
    }
    if (from < nc)
        for (idx g = 0; g < static_cast<idx>(keptList.size()); g += 8)
            laterColumns(g, static_cast<int>(std::min<idx>(8, keptList.size() - g)), from, nc);
    // The columns of panel [p0, p1) on the calling thread, their kept ones
    // appended to keptList (reserved for nc, so it never moves).
    auto panelColumns = [&](idx p0, idx p1) {
        const idx base = static_cast<idx>(keptList.size()); // in every later column's sum
        for (idx i = p0; i < p1; ++i) {
            const double* a = A + at(0, i, nr);
            double* qi = Q + at(0, i, nr);
            double* Rcol = R + at(0, i, nc);
            const idx keptBefore = static_cast<idx>(keptList.size());
            const idx inPanel = keptBefore - base; // at most kPanel - 1
            double ss = 0.0;
            if (keptBefore == 0) {
                ss = StartFromColumn(qi, a, nr, i == 0);
            } else if (inPanel == 0) {
                for (idx k = 0; k < nr; ++k) {
                    const double v = a[k] - qi[k];
                    qi[k] = v;
                    ss = ss + v * v;
                }
            } else {
                UpdateBlock(Q, nr, nr, keptList.data() + base, static_cast<int>(inPanel), base == 0,
                            true, Rcol, qi, a, &ss);
            }
            bool flagged = false;
            if (dependent) dependent[i] = 0;
            if (Recheck(ss, whole[i], dependent != nullptr)) {
                // Second pass against the kept columns, as FinishColumn's.
                for (idx l = 0; l < keptBefore; l += 8) {
                    const int nb = static_cast<int>(std::min<idx>(8, keptBefore - l));
                    DotBlock(Q, nr, keptList.data() + l, nb, qi, second, nullptr);
                }
                for (idx k = 0; k < nr; ++k) redo[k] = qi[k];
                for (idx l = 0; l < keptBefore; ++l) {
                    const idx jj = keptList[static_cast<std::size_t>(l)];
                    const double* qj = Q + at(0, jj, nr);
                    const double s = second[jj];
                    for (idx k = 0; k < nr; ++k) redo[k] = redo[k] - s * qj[k];
                }
                double left = 0.0;
                for (idx k = 0; k < nr; ++k) left = left + redo[k] * redo[k];
                flagged = dependent && std::sqrt(left) <= kDependent * std::sqrt(whole[i]);
                if (flagged) dependent[i] = 1;
                if (!flagged && Reorthogonalise(ss, whole[i])) {
                    for (idx k = 0; k < nr; ++k) qi[k] = redo[k];
                    for (idx l = 0; l < keptBefore; ++l) {
                        const idx jj = keptList[static_cast<std::size_t>(l)];
                        R[at(jj, i, nc)] = R[at(jj, i, nc)] + second[jj];
                    }
                    ss = left;
                }
            }
            const double norm = std::sqrt(ss);
            if (flagged) {
                FinishRows(qi, 0, nr, true, norm);
                for (idx c = i; c < nc; ++c) R[at(i, c, nc)] = 0.0;
                continue;
            }
            // q_i = u_i / |u_i| and R(i, c) for c in [i, p1) in one pass (a
            // panel has at most eight columns).
            idx cols[8];
            double sums[8];
            for (idx c0 = i; c0 < p1; c0 += 8) {
                const int nb = static_cast<int>(std::min<idx>(8, p1 - c0));
                for (int c = 0; c < nb; ++c) cols[c] = c0 + c;
                WithBlockSize(
                    nb, [&](auto NB) { QuotientDotsFixed<NB.value>(qi, norm, A, nr, cols, sums); });
                for (int c = 0; c < nb; ++c) R[at(i, cols[c], nc)] = sums[c];
            }
            keptList.push_back(i);
        }
    };
    // Panel by panel with a look-ahead: once a panel is done, its terms go
    // first to the next panel's columns (the whole team), then the calling
    // thread works through the next panel while the other members take the
    // finished panel's terms to the columns after it, a column a unit (its
    // sums with the panel's kept q_j, then its rows), the caller joining
    // them when its panel is done. A column gets the panels' terms in panel
    // order, so every value is formed as before.
    idx p0 = from;
    idx p1 = std::min(nc, p0 + kPanel);
    idx base = static_cast<idx>(keptList.size());
    panelColumns(p0, p1);
    while (p1 < nc) {
        const idx p2 = std::min(nc, p1 + kPanel);
        const int nb = static_cast<int>(static_cast<idx>(keptList.size()) - base);
        idx panelKept[kPanel];
        for (int b = 0; b < nb; ++b) panelKept[b] = keptList[static_cast<std::size_t>(base + b)];
        if (nb > 0) laterColumns(base, nb, p1, p2);
        const idx nextBase = static_cast<idx>(keptList.size());
        if (nb == 0 || p2 >= nc) {
            panelColumns(p1, p2);
        } else {
            std::atomic<idx> nextColumn{p2};
            const bool first = base == 0;
            auto rest = [&]() {
                double unused = 0.0;
                for (;;) {
                    const idx c = nextColumn.fetch_add(1, std::memory_order_relaxed);
                    if (c >= nc) break;
                    DotBlock(Q, nr, panelKept, nb, A + at(0, c, nr), R + at(0, c, nc), nullptr);
                    UpdateBlock(Q, nr, nr, panelKept, nb, first, false, R + at(0, c, nc),
                                Q + at(0, c, nr), nullptr, &unused);
                }
            };
            auto overlapped = [&](int t) {
                if (t == 0) panelColumns(p1, p2);
                rest();
            };
            team.Run(overlapped);
        }
        base = nextBase;
        p0 = p1;
        p1 = p2;
    }
}

void QRDecompN(double* Q, double* R, const double* A, int nrow, int ncol)
{
    if (ncol <= 0) return;
    const idx nr = nrow > 0 ? nrow : 0;
    std::vector<double> redo(static_cast<std::size_t>(nr + ncol));
    GramSchmidt(Q, R, A, nr, ncol, nullptr, redo.data());
}

int QRDecompIndependent(double* Q, double* R, const double* A, int nrow, int ncol, char* dependent)
{
    if (ncol <= 0) return 0;
    const idx nr = nrow > 0 ? nrow : 0;
    std::vector<double> redo(static_cast<std::size_t>(nr + ncol));
    GramSchmidt(Q, R, A, nr, ncol, dependent, redo.data());
    int flagged = 0;
    for (int i = 0; i < ncol; ++i) flagged += dependent[i] ? 1 : 0;
    return flagged;
}

// Backward Gauss-Jordan elimination on [R | I] by rows. Refuses (returns 0, writes
// nothing) when some |R(i,i)| < 1e-4; a NaN diagonal passes.
int UpTriangularInv(double* Rinv, int dim, const double* R)
{
    if (dim <= 0) return 1;
    const idx n = dim;
    for (idx i = 0; i < n; ++i)
        if (std::fabs(R[at(i, i, n)]) < 1.0e-4) return 0;
    for (idx k = 0; k < n; ++k) {
        for (idx i = 0; i < k; ++i) Rinv[at(i, k, n)] = 0.0;
        Rinv[at(k, k, n)] = 1.0;
    }
    for (idx j = n - 1; j >= 0; --j) {
        const double rjj = R[at(j, j, n)];
        for (idx k = j; k < n; ++k) Rinv[at(j, k, n)] = Rinv[at(j, k, n)] / rjj;
        for (idx k = j; k < n; ++k)
            for (idx i = 0; i < j; ++i)
                Rinv[at(i, k, n)] = Rinv[at(i, k, n)] - R[at(i, j, n)] * Rinv[at(j, k, n)];
    }
    return 1;
}

// Fallback of OLS when the triangular inverse refuses: the same least-squares
// problem with every column scaled to unit Euclidean norm, solved by Householder QR
// and back substitution, the coefficients unscaled. NaN coefficients when a column
// is entirely zero or the scaled triangular factor has |R(i,i)| < 1e-4.
static void ScaledLeastSquares(double* beta, const double* X, const double* y, idx nr, idx nc)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> a(static_cast<std::size_t>(nr * nc));
    std::vector<double> amax(static_cast<std::size_t>(nc)), cnorm(static_cast<std::size_t>(nc));
    for (idx j = 0; j < nc; ++j) {
        const double* x = X + at(0, j, nr);
        double* aj = a.data() + at(0, j, nr);
        // Norm computed after division by the largest magnitude, so that tiny
        // columns do not underflow and large ones do not overflow.
        double m = 0.0;
        for (idx k = 0; k < nr; ++k) {
            const double v = std::fabs(x[k]);
            if (v > m || std::isnan(v)) m = v;
        }
        if (m == 0.0) {
            for (idx i = 0; i < nc; ++i) beta[i] = nan;
            return;
        }
        double ss = 0.0;
        for (idx k = 0; k < nr; ++k) {
            aj[k] = x[k] / m;
            ss = ss + aj[k] * aj[k];
        }
        const double s = std::sqrt(ss);
        for (idx k = 0; k < nr; ++k) aj[k] = aj[k] / s;
        amax[static_cast<std::size_t>(j)] = m;
        cnorm[static_cast<std::size_t>(j)] = s;
    }
    std::vector<double> b(y, y + nr);
    std::vector<double> diag(static_cast<std::size_t>(nc));

    // Householder QR of the scaled matrix, applied to b at the same time.
    for (idx j = 0; j < nc; ++j) {
        if (j >= nr) { // fewer rows than columns: no pivot left
            for (idx i = 0; i < nc; ++i) beta[i] = nan;
            return;
        }
        double* aj = a.data() + at(0, j, nr);
        double m = 0.0;
        for (idx k = j; k < nr; ++k) {
            const double v = std::fabs(aj[k]);
            if (v > m || std::isnan(v)) m = v;
        }
        double ss = 0.0;
        if (m > 0.0)
            for (idx k = j; k < nr; ++k) ss = ss + (aj[k] / m) * (aj[k] / m);
        const double alpha = m * std::sqrt(ss); // norm of aj[j..]
        if (!(alpha >= 1.0e-4)) {               // |R(j,j)| < 1e-4 (or not a number)
            for (idx i = 0; i < nc; ++i) beta[i] = nan;
            return;
        }
        // v = aj[j..] - rjj e_1 with rjj = -sign(aj[j]) alpha (no cancellation).
        const double rjj = aj[j] >= 0.0 ? -alpha : alpha;
        aj[j] = aj[j] - rjj;
        const double vtv = -2.0 * rjj * aj[j]; // |v|^2 = 2 alpha (alpha + |a_jj|)
        for (idx c = j + 1; c < nc; ++c) {
            double* ac = a.data() + at(0, c, nr);
            double s = 0.0;
            for (idx k = j; k < nr; ++k) s = s + aj[k] * ac[k];
            const double f = 2.0 * s / vtv;
            for (idx k = j; k < nr; ++k) ac[k] = ac[k] - f * aj[k];
        }
        {
            double s = 0.0;
            for (idx k = j; k < nr; ++k) s = s + aj[k] * b[static_cast<std::size_t>(k)];
            const double f = 2.0 * s / vtv;
            for (idx k = j; k < nr; ++k) b[static_cast<std::size_t>(k)] -= f * aj[k];
        }
        diag[static_cast<std::size_t>(j)] = rjj;
    }
    // Back substitution R z = Q'b; the strict upper part of R sits in a above the diagonal.
    std::vector<double> z(static_cast<std::size_t>(nc));
    for (idx i = nc - 1; i >= 0; --i) {
        double s = b[static_cast<std::size_t>(i)];
        for (idx j = i + 1; j < nc; ++j)
            s = s - a[static_cast<std::size_t>(at(i, j, nr))] * z[static_cast<std::size_t>(j)];
        z[static_cast<std::size_t>(i)] = s / diag[static_cast<std::size_t>(i)];
    }
    for (idx i = 0; i < nc; ++i)
        beta[i] = z[static_cast<std::size_t>(i)] / cnorm[static_cast<std::size_t>(i)] /
                  amax[static_cast<std::size_t>(i)];
}

// beta = Rinv Q' y on the nk columns listed in `cols` (Q and X columns, R rows and
// columns), with the scaled fallback when the triangular inverse refuses.
static void SolveOnColumns(double* beta, const double* X, const double* y, idx nr, idx nc,
                           const double* Q, const double* R, const idx* cols, idx nk,
                           LeastSquaresWork& work, Team* team)
{
    double* Rk = work.Rk.data();
    double* Rinv = work.Rinv.data();
    double* t = work.t.data();
    for (idx b = 0; b < nk; ++b)
        for (idx a = 0; a <= b; ++a) Rk[at(a, b, nk)] = R[at(cols[a], cols[b], nc)];
    if (UpTriangularInv(Rinv, static_cast<int>(nk), Rk) == 0) {
        std::vector<double> Xk(static_cast<std::size_t>(nr * nk));
        for (idx b = 0; b < nk; ++b)
            for (idx k = 0; k < nr; ++k)
                Xk[static_cast<std::size_t>(at(k, b, nr))] = X[at(k, cols[b], nr)];
        std::vector<double> bk(static_cast<std::size_t>(nk));
        ScaledLeastSquares(bk.data(), Xk.data(), y, nr, nk);
        for (idx b = 0; b < nk; ++b) beta[cols[b]] = bk[static_cast<std::size_t>(b)];
        return;
    }
    // t = Q' y over the listed columns, eight independent sums a pass (by
    // column in t's upper half, then in list order).
    // On a team the listed columns go in near-equal pieces, each sum still by one thread.
    double* byColumn = t + nc;
    auto dots = [&](int part) {
        idx b = 0, e = nk;
        if (team) PieceOf(nk, team->Size(), part, &b, &e);
        for (idx i0 = b; i0 < e; i0 += 8) {
            const int nb = static_cast<int>(e - i0 < 8 ? e - i0 : 8);
            DotBlock(Q, nr, cols + i0, nb, y, byColumn, nullptr);
        }
    };
    if (team)
        team->Run(dots);
    else
        dots(0);
    for (idx i = 0; i < nk; ++i) t[i] = byColumn[cols[i]];
    for (idx i = 0; i < nk; ++i) {
        double s = 0.0;
        for (idx j = i; j < nk; ++j) s = s + Rinv[at(i, j, nk)] * t[j];
        beta[cols[i]] = s;
    }
}

void LeastSquaresWork::Reserve(int nrow, int ncol)
{
    const std::size_t nr = nrow > 0 ? static_cast<std::size_t>(nrow) : 0;
    const std::size_t nc = ncol > 0 ? static_cast<std::size_t>(ncol) : 0;
    auto grow = [](auto& a, std::size_t count) {
        if (a.size() < count) a.resize(count);
    };
    grow(Q, nr * nc);
    grow(R, nc * nc);
    grow(redo, nr + nc); // the second pass's residual, then its projections
    grow(Rk, nc * nc);
    grow(Rinv, nc * nc);
    grow(t, 4 * nc); // by list position, by column; two more for the threaded factorisation
    grow(dependent, nc);
    if (cols.capacity() < nc) cols.reserve(nc);
}

// Least squares as R^-1 Q' y from the Gram-Schmidt factors; with dropDependent the
// columns flagged by the factorisation get 0 and the rest are fitted alone.
static void LeastSquares(double* beta, const double* X, const double* y, int nrow, int ncol,
                         bool dropDependent, LeastSquaresWork& work)
{
    if (ncol <= 0) return;
    const idx nr = nrow > 0 ? nrow : 0;
    const idx nc = ncol;
    work.Reserve(nrow, ncol); // nothing to do when reserved before
    double* Q = work.Q.data();
    double* R = work.R.data();
    char* dependent = work.dependent.data();
    char* flags = dropDependent ? dependent : nullptr;
    std::vector<idx>& cols = work.cols;
    // Threads only where each has a block of at least minBlockRows rows and
    // there are later columns to share out (more than one panel).
    const idx least = work.minBlockRows > 1 ? work.minBlockRows : 1;
    const idx blocks = nc > kPanel ? nr / least : 1;
    const int want = static_cast<int>(std::min<idx>(work.threads > 1 ? work.threads : 1, blocks));
    // The caller's team when it lent one, else one for this call.
    std::unique_ptr<ThreadTeam> own;
    ThreadTeam* members = nullptr;
    if (want > 1) {
        if (work.team && work.team->Size() > 1) {
            members = work.team;
        } else {
            try {
                own.reset(new ThreadTeam(want));
            } catch (...) { // no memory for the team: one thread
            }
            if (own && own->Size() > 1) members = own.get();
        }
    }
    Team on{members, members ? std::min(want, members->Size()) : 1};
    Team* team = members ? &on : nullptr;
    // Leading columns factored by the last call, when the caller vouches for them.
    const bool sameCall = work.factoredRows == nrow && work.factoredColumns == ncol &&
                          work.factoredIndependent == (dropDependent ? 1 : 0);
    const idx from =
        sameCall && work.sameLeadingColumns > 0 ? std::min<idx>(nc, work.sameLeadingColumns) : 0;
    work.factoredRows = -1; // until the factors are complete
    if (team)
        GramSchmidtOnTeam(Q, R, X, nr, nc, flags, work.redo.data(), work.t.data() + 2 * nc,
                          work.t.data() + 3 * nc, cols, *team, from);
    else
        GramSchmidt(Q, R, X, nr, nc, flags, work.redo.data(), from);
    work.factoredRows = nrow;
    work.factoredColumns = ncol;
    work.factoredIndependent = dropDependent ? 1 : 0;
    cols.clear();
    for (idx i = 0; i < nc; ++i) {
        if (dropDependent && dependent[i]) {
            beta[i] = 0.0;
            continue;
        }
        cols.push_back(i);
    }
    if (!cols.empty())
        SolveOnColumns(beta, X, y, nr, nc, Q, R, cols.data(), static_cast<idx>(cols.size()), work,
                       team);
}

void OLS(double* beta, const double* X, const double* y, int nrow, int ncol)
{
    LeastSquaresWork work;
    LeastSquares(beta, X, y, nrow, ncol, false, work);
}

void OLSIndependent(double* beta, const double* X, const double* y, int nrow, int ncol)
{
    LeastSquaresWork work;
    LeastSquares(beta, X, y, nrow, ncol, true, work);
}

void OLS(double* beta, const double* X, const double* y, int nrow, int ncol, LeastSquaresWork& work)
{
    LeastSquares(beta, X, y, nrow, ncol, false, work);
}

void OLSIndependent(double* beta, const double* X, const double* y, int nrow, int ncol,
                    LeastSquaresWork& work)
{
    LeastSquares(beta, X, y, nrow, ncol, true, work);
}

// Gauss-Jordan inversion of a symmetric matrix in place, cyclic form of Bauer and
// Reinsch, on the upper triangle only; then x = A^-1 b. Returns -2 (b unchanged) when
// a pivot p has |p| + 1 == 1.
int LinearSolveSym(double* b, int dim, double* A)
{
    if (dim <= 0) return 2;
    std::vector<double> h(static_cast<std::size_t>(dim));
    return LinearSolveSym(b, dim, A, h.data());
}

int LinearSolveSym(double* b, int dim, double* A, double* h)
{
    if (dim <= 0) return 2;
    const idx n = dim;
    for (idx s = 1; s <= n; ++s) {
        const double p = A[0];
        if (std::fabs(p) + 1.0 == 1.0) return -2;
        for (idx j = 1; j < n; ++j) {
            const double a = A[at(0, j, n)];
            double hj = a / p;
            if (j <= n - s) hj = -(a / p);
            h[j] = hj;
            for (idx i = 1; i <= j; ++i) A[at(i - 1, j - 1, n)] = a * h[i] + A[at(i, j, n)];
        }
        A[at(n - 1, n - 1, n)] = 1.0 / p;
        for (idx i = 1; i < n; ++i) A[at(i - 1, n - 1, n)] = h[i];
    }
    for (idx i = 0; i < n; ++i) {
        double x = 0.0;
        for (idx j = i; j < n; ++j) x = x + A[at(i, j, n)] * b[j];
        for (idx j = 0; j < i; ++j) x = x + A[at(j, i, n)] * b[j];
        h[i] = x;
    }
    for (idx i = 0; i < n; ++i) b[i] = h[i];
    return 2;
}
