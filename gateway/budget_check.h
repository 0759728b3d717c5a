// Refusal of a call whose memory budget exceeds the machine's memory or the
// MemoryLimit field of the options struct; also the refusal of a spline fit
// with more coefficients than observations. Both raise before anything is
// allocated.
#ifndef GATEWAY_BUDGET_CHECK_H
#define GATEWAY_BUDGET_CHECK_H

#include <cstdio>

#include "gateway/memory_budget.h"
#include "gateway/mex_args.h"
#include "gateway/options.h"

// Raises "<plugin>:outOfMemory" when the call needs more than `limit` (the
// MemoryLimit field of input `position`, when given) or than this process may
// use.
inline void CheckMemoryBudget(const char* plugin, const MemoryBudget& budget,
                              const OptionValue& limit, int position)
{
    char limitName[96];
    std::uint64_t cap = 0;
    if (limit.given) {
        cap = CountOf(limit.value);
        std::snprintf(limitName, sizeof limitName, "the MemoryLimit field of input %d", position);
    } else {
        cap = AvailableMemoryBytes();
        std::snprintf(limitName, sizeof limitName, "the memory this process may use");
        if (cap == 0) return; // unknown: the allocations themselves will tell
    }
    char message[640];
    if (BudgetExceeded(budget, cap, limitName, message, sizeof message))
        ArgError(plugin, "outOfMemory", "%s", message);
}

// Raises "<plugin>:tooManyCoefficients" when the least-squares design of the
// spline fit, q blocks of d linear and K + m spline columns, has more columns
// than there are observations (no least-squares answer is then determined);
// `what` names the knot count.
inline void CheckCoefficientCount(const char* plugin, double n, double q, double d, double m,
                                  double K, const char* what)
{
    const double coefficients = q * (d + K + m);
    if (n >= 1.0 && coefficients > n)
        ArgError(plugin, "tooManyCoefficients",
                 "Input 1 (data matrix) has %.17g rows, fewer than the q*(d + K + m) = %.17g "
                 "coefficients of the least-squares fit (q = %.17g, d = %.17g, m = %.17g, "
                 "%s = %.17g); use fewer knots, a lower spline order or more observations.",
                 n, coefficients, q, d, m, what, K);
}

// Highest spline order fitted. Above it the least-squares spline fit loses
// orthogonality in its Gram-Schmidt factorisation on ordinary data (residual
// sums above those of nested fits from order 14 to 17 on), so it is refused.
const int kMaxSplineOrder = 12;

// Raises "<plugin>:badOrder" when the spline order m exceeds kMaxSplineOrder;
// `where` names the input holding m.
inline void CheckSplineOrder(const char* plugin, double m, const char* where)
{
    if (m > kMaxSplineOrder)
        ArgError(plugin, "badOrder",
                 "%s: the spline order m = %.17g is above %d, the highest order this plug-in "
                 "fits to least-squares accuracy; use m <= %d (4 gives cubic splines).",
                 where, m, kMaxSplineOrder, kMaxSplineOrder);
}

#endif
