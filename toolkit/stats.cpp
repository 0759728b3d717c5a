// Vector statistics: minx, maxx, QSort, SampleQuantile, Std.
#include "toolkit/toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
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
            if (i < j) { array[i] = array[j]; ++i; }
            while (i < j && array[i] < pivot) ++i;
            if (i < j) { array[j] = array[i]; --j; }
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
        std::sort(array + first, array + first + count);  // O(n log n) in the worst case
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

// Averaged inverse of the empirical distribution function (Hyndman & Fan, def. 2):
// h = nx * p; a whole h gives (s[h-1] + s[h]) * 0.5, otherwise s[floor(h)].
// Only the order statistics those levels read are put in place when the sample
// order is unique; they have the bits of the fully sorted copy.
void SampleQuantile(double* result, int nq, const double* sample, int nx, const double* levels)
{
    if (nq <= 0) return;
    if (nx < 1) {
        for (int k = 0; k < nq; ++k) result[k] = kNaN;
        return;
    }
    std::vector<double> s(sample, sample + nx);
    std::vector<int> lower(static_cast<std::size_t>(nq));  // -1: outside the sample
    std::vector<char> whole(static_cast<std::size_t>(nq));
    std::vector<std::size_t> ranks;
    ranks.reserve(static_cast<std::size_t>(nq) * 2);
    for (int k = 0; k < nq; ++k) {
        const double h = static_cast<double>(nx) * levels[k];
        const double fl = std::floor(h);
        const int f = TruncToInt(fl, -1);
        const bool isWhole = (h == fl);
        // Levels outside (0, 1) (outside the contract) give NaN instead of a read
        // outside the sorted copy.
        const bool inside = isWhole ? (f >= 1 && f <= nx - 1) : (f >= 0 && f <= nx - 1);
        lower[static_cast<std::size_t>(k)] = inside ? f : -1;
        whole[static_cast<std::size_t>(k)] = isWhole ? 1 : 0;
        if (!inside) continue;
        if (isWhole) ranks.push_back(static_cast<std::size_t>(f) - 1);
        ranks.push_back(static_cast<std::size_t>(f));
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    const std::size_t n = static_cast<std::size_t>(nx);
    if (ranks.size() <= kMaxSelectedRanks && OrderIsUnique(s.data(), n)) {
        if (!ranks.empty()) SelectRanks(s.data(), 0, n - 1, ranks.data(), 0, ranks.size());
    } else {
        QSort(s.data(), 0, nx - 1);
    }
    for (int k = 0; k < nq; ++k) {
        const int f = lower[static_cast<std::size_t>(k)];
        if (f < 0) {
            result[k] = kNaN;
        } else if (whole[static_cast<std::size_t>(k)]) {
            result[k] = (s[static_cast<std::size_t>(f) - 1] + s[static_cast<std::size_t>(f)]) * 0.5;
        } else {
            result[k] = s[static_cast<std::size_t>(f)];
        }
    }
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
