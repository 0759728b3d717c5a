// Vector statistics: minx, maxx, QSort, SampleQuantile (plain and bracketed), Std.
#include "toolkit/toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

static const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Running extreme from element 0; a later element replaces it only when strictly
// smaller, so NaN is never taken (unless it is element 0) and ties keep the earliest.
double minx(const double* vector, int n)
{
    if (n < 1) return kNaN;
    double m = vector[0];
    for (int i = 1; i < n; ++i)
        if (vector[i] < m) m = vector[i];
    return m;
}

double maxx(const double* vector, int n)
{
    if (n < 1) return kNaN;
    double m = vector[0];
    for (int i = 1; i < n; ++i)
        if (vector[i] > m) m = vector[i];
    return m;
}

void MinMax(const double* vector, int n, double* lo, double* hi)
{
    if (n < 1) {
        *lo = *hi = kNaN;
        return;
    }
    double a = vector[0], b = vector[0];
    for (int i = 1; i < n; ++i) {
        if (vector[i] < a) a = vector[i];
        if (vector[i] > b) b = vector[i];
    }
    *lo = a;
    *hi = b;
}

// Quicksort, first element of the range as pivot, hole-filling partition. The two
// parts are disjoint, so sorting the smaller one by recursion and the larger one by
// looping gives the same order as recursing into both, with depth at most log2(length).
// Quadratic in time on ordered input; kept for ranges the fast path below cannot take.
static void QSortRange(double* array, long long lo, long long hi)
{
    while (lo < hi) {
        const double pivot = array[lo];
        long long i = lo, j = hi;
        while (i < j) {
            while (i < j && array[j] > pivot) --j;
            if (i < j) {
                array[i] = array[j];
                ++i;
            }
            while (i < j && array[i] < pivot) ++i;
            if (i < j) {
                array[j] = array[i];
                --j;
            }
        }
        array[i] = pivot;
        // Left part lo .. i-1, right part i+1 .. hi: recurse into the smaller one.
        if (i - lo < hi - i) {
            QSortRange(array, lo, i - 1);
            lo = i + 1;
        } else {
            QSortRange(array, i + 1, hi);
            hi = i - 1;
        }
    }
}

// True when every value is a number and none is -0.0. Then equal values have equal
// bits, so any correct sort or selection gives the bits of the quicksort above;
// with NaN or a -0.0 the placement depends on the partition and only that one will do.
static bool OrderIsUnique(const double* v, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double x = v[i];
        if (x != x || (x == 0.0 && std::signbit(x))) return false;
    }
    return true;
}

void QSort(double* array, int first, int last)
{
    if (first >= last) return;
    const std::size_t count = static_cast<std::size_t>(static_cast<long long>(last) - first) + 1;
    if (OrderIsUnique(array + first, count)) {
        std::sort(array + first, array + first + count); // O(n log n) in the worst case
        return;
    }
    QSortRange(array, first, last);
}

// Places the order statistics of ranks[a..b) (ascending, inside lo..hi) at their
// sorted positions of s, splitting at the middle rank: O(n log(b - a)) on top of
// the O(n log n) worst case of each selection.
static void SelectRanks(double* s, std::size_t lo, std::size_t hi, const std::size_t* ranks,
                        std::size_t a, std::size_t b)
{
    while (a < b) {
        const std::size_t mid = a + (b - a) / 2;
        const std::size_t r = ranks[mid];
        std::nth_element(s + lo, s + r, s + hi + 1);
        if (mid - a < b - mid - 1) {
            if (mid > a) SelectRanks(s, lo, r - 1, ranks, a, mid);
            lo = r + 1;
            a = mid + 1;
        } else {
            if (b > mid + 1) SelectRanks(s, r + 1, hi, ranks, mid + 1, b);
            if (r == 0) return;
            hi = r - 1;
            b = mid;
        }
    }
}

// Beyond this many distinct ranks a full sort costs no more than the selections.
static const std::size_t kMaxSelectedRanks = 32;

// What the plain path uses: the copy (one spare place for the bracket scan's
// store), the levels' ranks and the ranks read.
static void ReservePlain(QuantileWork& w, std::size_t n, std::size_t levels)
{
    if (w.copy.size() < n + 1) w.copy.resize(n + 1);
    if (w.lower.size() < levels) w.lower.resize(levels);
    if (w.whole.size() < levels) w.whole.resize(levels);
    if (w.ranks.capacity() < 2 * levels) w.ranks.reserve(2 * levels);
}

void QuantileWork::Reserve(int nx, int nq)
{
    const std::size_t n = nx > 0 ? static_cast<std::size_t>(nx) : 0;
    const std::size_t levels = nq > 0 ? static_cast<std::size_t>(nq) : 0;
    ReservePlain(*this, n, levels);
    if (at.size() < 2 * levels) at.resize(2 * levels);
    if (brackets.capacity() < levels) brackets.reserve(levels);
    if (under.size() < levels) under.resize(levels);
    if (upto.size() < levels) upto.resize(levels);
}

// Averaged inverse of the empirical distribution function (Hyndman & Fan, def. 2):
// h = nx * p; a whole h reads ranks h-1 and h, otherwise rank floor(h). Fills
// lower and whole per level and the distinct ranks read, ascending.
static void PlanRanks(int nq, int nx, const double* levels, QuantileWork& w)
{
    w.ranks.clear();
    for (int k = 0; k < nq; ++k) {
        const double h = static_cast<double>(nx) * levels[k];
        const double fl = std::floor(h);
        const int f = TruncToInt(fl, -1);
        const bool isWhole = (h == fl);
        // Levels outside (0, 1) (outside the contract) give NaN instead of a read
        // outside the sorted copy.
        const bool inside = isWhole ? (f >= 1 && f <= nx - 1) : (f >= 0 && f <= nx - 1);
        w.lower[static_cast<std::size_t>(k)] = inside ? f : -1; // -1: outside the sample
        w.whole[static_cast<std::size_t>(k)] = isWhole ? 1 : 0;
        if (!inside) continue;
        if (isWhole) w.ranks.push_back(static_cast<std::size_t>(f) - 1);
        w.ranks.push_back(static_cast<std::size_t>(f));
    }
    std::sort(w.ranks.begin(), w.ranks.end());
    w.ranks.erase(std::unique(w.ranks.begin(), w.ranks.end()), w.ranks.end());
}

// The plain path: the whole sample copied, and either only the order statistics
// read put in place (unique order) or the copy sorted. Rank r is then at copy[r].
static void SelectFromWholeSample(const double* sample, int nx, QuantileWork& w)
{
    const std::size_t n = static_cast<std::size_t>(nx);
    double* s = w.copy.data();
    std::copy(sample, sample + n, s);
    if (w.ranks.size() <= kMaxSelectedRanks && OrderIsUnique(s, n)) {
        if (!w.ranks.empty()) SelectRanks(s, 0, n - 1, w.ranks.data(), 0, w.ranks.size());
    } else {
        QSort(s, 0, nx - 1);
    }
}

// result[k] from the order statistics in place: rank ranks[i] is at
// copy[at[i]], or at copy[ranks[i]] without `at`.
static void ReadQuantiles(double* result, int nq, const QuantileWork& w, const std::size_t* at)
{
    auto value = [&w, at](std::size_t r) {
        if (at == nullptr) return w.copy[r];
        const std::size_t i = static_cast<std::size_t>(
            std::lower_bound(w.ranks.begin(), w.ranks.end(), r) - w.ranks.begin());
        return w.copy[at[i]];
    };
    for (int k = 0; k < nq; ++k) {
        const int f = w.lower[static_cast<std::size_t>(k)];
        const std::size_t r = static_cast<std::size_t>(f);
        if (f < 0) {
            result[k] = kNaN;
        } else if (w.whole[static_cast<std::size_t>(k)]) {
            result[k] = (value(r - 1) + value(r)) * 0.5;
        } else {
            result[k] = value(r);
        }
    }
}

// Only the order statistics those levels read are put in place when the sample
// order is unique; they have the bits of the fully sorted copy.
void SampleQuantile(double* result, int nq, const double* sample, int nx, const double* levels,
                    QuantileWork& work)
{
    if (nq <= 0) return;
    if (nx < 1) {
        for (int k = 0; k < nq; ++k) result[k] = kNaN;
        return;
    }
    ReservePlain(work, static_cast<std::size_t>(nx), static_cast<std::size_t>(nq));
    PlanRanks(nq, nx, levels, work);
    SelectFromWholeSample(sample, nx, work);
    ReadQuantiles(result, nq, work, nullptr);
}

void SampleQuantile(double* result, int nq, const double* sample, int nx, const double* levels)
{
    QuantileWork work;
    SampleQuantile(result, nq, sample, nx, levels, work);
}

// Brackets scanned in one pass over the sample at most.
static const std::size_t kBracketsPerPass = 8;

// One pass for J disjoint brackets [lo[j], hi[j]] in ascending order: under[j]
// and upto[j] count the values below lo[j] and at most hi[j], and the values
// inside a bracket are appended to copy from `count` on (each stored at the
// next free place, kept only when inside: one spare place past n). With
// `check`, also tells whether a NaN was seen (a NaN is inside no bracket).
// Returns the new count.
template <std::size_t J, bool check>
static std::size_t ScanBrackets(const double* x, std::size_t n, const double* lo, const double* hi,
                                double* copy, std::size_t count, std::size_t* under,
                                std::size_t* upto, bool* unordered)
{
    // The only bracket a value can be in is the last one starting at or below
    // it; top[b] is the top of that bracket when b brackets start at or below,
    // top[0] a NaN that nothing is at most.
    double below[J], top[J + 1];
    std::size_t u[J];
    top[0] = kNaN;
    for (std::size_t j = 0; j < J; ++j) {
        below[j] = lo[j];
        top[j + 1] = hi[j];
        u[j] = 0;
    }
    const std::size_t start = count;
    const double infinity = std::numeric_limits<double>::infinity();
    std::size_t numbers = 0; // values that are not NaN
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i];
        std::size_t above = J; // brackets starting at or below xi
#pragma GCC unroll 8
        for (std::size_t j = 0; j < J; ++j) {
            const std::size_t a = xi < below[j] ? 1 : 0;
            u[j] += a;
            above -= a;
        }
        copy[count] = xi;
        count += xi <= top[above] ? 1 : 0;
        if (check) numbers += xi <= infinity ? 1 : 0;
    }
    // Per bracket, the copied values below its start; all of them at the end.
    std::size_t c[J + 1];
    for (std::size_t j = 0; j < J; ++j) c[j] = 0;
    c[J] = count - start;
    for (std::size_t i = start; i < count; ++i) {
        const double xi = copy[i];
#pragma GCC unroll 8
        for (std::size_t j = 0; j < J; ++j) c[j] += xi < below[j] ? 1 : 0;
    }
    for (std::size_t j = 0; j < J; ++j) {
        under[j] = u[j];
        upto[j] = u[j] + (c[j + 1] - c[j]);
    }
    if (check) *unordered = numbers != n;
    return count;
}

// ScanBrackets for a group of 1 to kBracketsPerPass brackets.
template <bool check>
static std::size_t ScanBracketGroup(std::size_t J, const double* x, std::size_t n, const double* lo,
                                    const double* hi, double* copy, std::size_t count,
                                    std::size_t* under, std::size_t* upto, bool* unordered)
{
    switch (J) {
        case 1:
            return ScanBrackets<1, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        case 2:
            return ScanBrackets<2, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        case 3:
            return ScanBrackets<3, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        case 4:
            return ScanBrackets<4, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        case 5:
            return ScanBrackets<5, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        case 6:
            return ScanBrackets<6, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        case 7:
            return ScanBrackets<7, check>(x, n, lo, hi, copy, count, under, upto, unordered);
        default:
            return ScanBrackets<8, check>(x, n, lo, hi, copy, count, under, upto, unordered);
    }
}

// Selection among the values inside the brackets. False (nothing decided) when
// a bracket is NaN or empty, the sample holds a NaN or a -0.0, or a rank read
// lies outside every bracket; otherwise rank ranks[i] is at copy[at[i]].
static bool SelectInsideBrackets(const double* sample, int nx, const double* below,
                                 const double* above, int nq, QuantileWork& w)
{
    if (w.ranks.empty()) return true; // every level outside the sample: nothing to read
    w.brackets.clear();
    for (int k = 0; k < nq; ++k) {
        if (!(below[k] <= above[k])) return false; // NaN or empty
        w.brackets.emplace_back(below[k], above[k]);
    }
    std::sort(w.brackets.begin(), w.brackets.end());
    // Overlapping or touching brackets merged: disjoint and ascending from here on.
    std::size_t J = 0;
    for (const auto& b : w.brackets) {
        if (J > 0 && b.first <= w.brackets[J - 1].second) {
            if (b.second > w.brackets[J - 1].second) w.brackets[J - 1].second = b.second;
        } else {
            w.brackets[J++] = b;
        }
    }
    w.brackets.resize(J);
    double lo[kBracketsPerPass], hi[kBracketsPerPass];
    const std::size_t n = static_cast<std::size_t>(nx);
    std::size_t count = 0;
    bool unordered = false;
    for (std::size_t first = 0; first < J; first += kBracketsPerPass) {
        const std::size_t group = std::min(kBracketsPerPass, J - first);
        for (std::size_t j = 0; j < group; ++j) {
            lo[j] = w.brackets[first + j].first;
            hi[j] = w.brackets[first + j].second;
        }
        // Only the first pass looks for a NaN.
        std::size_t* under = w.under.data() + first;
        std::size_t* upto = w.upto.data() + first;
        count = first == 0 ? ScanBracketGroup<true>(group, sample, n, lo, hi, w.copy.data(), count,
                                                    under, upto, &unordered)
                           : ScanBracketGroup<false>(group, sample, n, lo, hi, w.copy.data(), count,
                                                     under, upto, &unordered);
        if (unordered) return false;
    }
    // A -0.0 can only change a value read if it is among the values read,
    // which are all inside the brackets.
    if (!OrderIsUnique(w.copy.data(), count)) return false;
    // Rank r inside bracket j sits at r - under[j] after the values of the
    // brackets below j.
    std::size_t j = 0, before = 0;
    for (std::size_t i = 0; i < w.ranks.size(); ++i) {
        const std::size_t r = w.ranks[i];
        while (j < J && w.upto[j] <= r) {
            before += w.upto[j] - w.under[j];
            ++j;
        }
        if (j == J || r < w.under[j]) return false;
        w.at[i] = before + (r - w.under[j]);
    }
    SelectRanks(w.copy.data(), 0, count - 1, w.at.data(), 0, w.ranks.size());
    return true;
}

bool SampleQuantileBracketed(double* result, int nq, const double* sample, int nx,
                             const double* levels, const double* below, const double* above,
                             QuantileWork& work)
{
    if (nq <= 0) return true;
    if (nx < 1) {
        for (int k = 0; k < nq; ++k) result[k] = kNaN;
        return true;
    }
    work.Reserve(nx, nq);
    PlanRanks(nq, nx, levels, work);
    const bool held = SelectInsideBrackets(sample, nx, below, above, nq, work);
    if (!held) SelectFromWholeSample(sample, nx, work);
    ReadQuantiles(result, nq, work, held ? work.at.data() : nullptr);
    return held;
}

// Single-pass moment formula: v = S2/n - mean^2, not clamped at zero.
double Std(const double* vector, int n, int population)
{
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        s1 = s1 + vector[i];
        s2 = s2 + vector[i] * vector[i];
    }
    const double dn = static_cast<double>(n);
    const double mean = s1 / dn;
    const double v = s2 / dn - mean * mean;
    if (population != 0) return std::sqrt(v);
    return std::sqrt(v * dn / (dn - 1.0));
}
