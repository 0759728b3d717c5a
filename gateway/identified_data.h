// Checks that the data can identify the model at all, made by both entries
// before anything is allocated: no W column that is zero in every row (its
// link would multiply nothing), and enough distinct rows of Z for the K + m
// spline coefficients of each link (an index takes at most as many distinct
// values as Z has distinct rows). Each failure raises "<plugin>:unidentified".
#ifndef GATEWAY_IDENTIFIED_DATA_H
#define GATEWAY_IDENTIFIED_DATA_H

#include <cstddef>

#include "gateway/mex_args.h"

// Raises when column `first + k` (W_k, k = 0..q-1) of the n-row column-major
// data is 0 in every row.
inline void CheckNonZeroW(const char* plugin, const double* data, std::size_t n, std::size_t first,
                          int q, const char* dataName)
{
    for (int k = 0; k < q; ++k) {
        const double* w = data + (first + static_cast<std::size_t>(k)) * n;
        std::size_t i = 0;
        while (i < n && w[i] == 0.0) ++i;
        if (n > 0 && i == n)
            ArgError(plugin, "unidentified",
                     "Input 1 (%s): column %zu (W_%d) is 0 in every row, so link %d and its "
                     "coefficients are not identified; leave that link out.",
                     dataName, first + static_cast<std::size_t>(k) + 1, k + 1, k + 1);
    }
}

// Whether rows a and b of the p columns starting at column `first` are equal.
inline bool SameRow(const double* data, std::size_t n, std::size_t first, int p, std::size_t a,
                    std::size_t b)
{
    for (int j = 0; j < p; ++j) {
        const double* col = data + (first + static_cast<std::size_t>(j)) * n;
        if (!(col[a] == col[b])) return false;
    }
    return true;
}

// Raises when the p columns of Z (from column `first`) hold fewer than
// `needed` distinct rows. Each row is compared with the distinct rows found
// before it (at most kMaxDistinctChecked, kept on the stack), so the scan
// costs at most n * needed * p comparisons and stops once `needed` are found.
// Rows with a NaN count as distinct. A count above kMaxDistinctChecked is
// checked up to that many rows. `what` describes the count needed.
const std::size_t kMaxDistinctChecked = 512;

inline void CheckDistinctIndexRows(const char* plugin, const double* data, std::size_t n,
                                   std::size_t first, int p, double needed, const char* what,
                                   const char* dataName)
{
    if (n == 0 || p <= 0 || needed <= 1.0) return;
    const std::size_t want = needed < static_cast<double>(kMaxDistinctChecked)
                                 ? static_cast<std::size_t>(needed)
                                 : kMaxDistinctChecked;
    std::size_t distinct[kMaxDistinctChecked];
    std::size_t found = 0;
    for (std::size_t i = 0; i < n && found < want; ++i) {
        bool seen = false;
        for (std::size_t e = 0; e < found && !seen; ++e)
            seen = SameRow(data, n, first, p, distinct[e], i);
        if (!seen) distinct[found++] = i;
    }
    if (found < want)
        ArgError(plugin, "unidentified",
                 "Input 1 (%s): the index columns Z (columns %zu to %zu) hold only %zu distinct "
                 "rows, fewer than the %s = %.17g spline coefficients of each link; use fewer "
                 "knots or a lower spline order.",
                 dataName, first + 1, first + static_cast<std::size_t>(p), found, what, needed);
}

#endif
