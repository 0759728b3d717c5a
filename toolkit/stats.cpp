// Vector statistics: minx, maxx, QSort, SampleQuantile, Std.
#include "toolkit/toolkit.h"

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

void QSort(double* array, int first, int last)
{
    QSortRange(array, first, last);
}

// Averaged inverse of the empirical distribution function (Hyndman & Fan, def. 2):
// h = nx * p; a whole h gives (s[h-1] + s[h]) * 0.5, otherwise s[floor(h)].
void SampleQuantile(double* result, int nq, const double* sample, int nx, const double* levels)
{
    if (nq <= 0) return;
    if (nx < 1) {
        for (int k = 0; k < nq; ++k) result[k] = kNaN;
        return;
    }
    std::vector<double> s(sample, sample + nx);
    QSort(s.data(), 0, nx - 1);
    for (int k = 0; k < nq; ++k) {
        const double h = static_cast<double>(nx) * levels[k];
        const double fl = std::floor(h);
        const int f = TruncToInt(fl, -1);
        // Levels outside (0, 1) (outside the contract) give NaN instead of a read
        // outside the sorted copy.
        if (h == fl) {
            result[k] = (f >= 1 && f <= nx - 1)
                            ? (s[static_cast<std::size_t>(f) - 1] + s[static_cast<std::size_t>(f)]) * 0.5
                            : kNaN;
        } else {
            result[k] = (f >= 0 && f <= nx - 1) ? s[static_cast<std::size_t>(f)] : kNaN;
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
