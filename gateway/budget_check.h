// The thread count of a call, lowered until its memory budget fits under the
// MemoryLimit field of the options struct and under what the process can
// still take, and the refusal of a call that does not fit on one thread; also
// the refusal of a spline fit with more coefficients than observations. Both
// raise before anything is allocated.
#ifndef GATEWAY_BUDGET_CHECK_H
#define GATEWAY_BUDGET_CHECK_H

#include <cstdint>
#include <cstdio>

#include "gateway/memory_budget.h"
#include "gateway/mex_args.h"
#include "gateway/options.h"
#include "gateway/process_limits.h"

// The thread count of a call and why, with the memory behind it.
struct ThreadChoice {
    int threads = 1;            // worker threads the call runs on
    int fitsAtOnce = 0;         // n-sized fits at once (0: one per worker)
    int cores = 1;              // CPUs this process may run on
    int requested = 0;          // the Threads option (0: not given)
    const char* limitedBy = ""; // "cores", "request", "memory" or "MemoryLimit"
    // What set fitsAtOnce: "threads" (one fit per worker), "request" (the
    // FitsAtOnce option), "scratch" (the default cap, FitCap::reason),
    // "memory" or "MemoryLimit" (lowered by the budget).
    const char* fitsLimitedBy = "threads";
    std::uint64_t arrays = 0;      // bytes of the call's arrays at `threads`
    std::uint64_t threadBytes = 0; // stacks and arenas of its live threads
    std::uint64_t held = 0;        // bytes the process held at the call (resident)
    std::uint64_t available = 0;   // bytes it could still take (0: unknown)
};

// How many n-sized fits (one start, candidate or replicate each) a call may
// run at once: `most` (the FitsAtOnce option; 0: one per worker) and whether
// the budget may lower it before it lowers the workers (the workers left over
// then work inside the fits; the bits are the same for any count).
struct FitCap {
    int most = 0;
    bool lower = false;
    const char* reason = "request"; // why `most`: "request" (the option) or "scratch"
};

// The thread count of a call: the Threads option (input `position`), or the
// CPUs this process may run on, lowered until the call's arrays fit under the
// MemoryLimit field (when given) and, with the stacks and arenas of its live
// threads (ThreadMemory), under what the process can still take; with
// fits.lower, on each worker count the fits at once are lowered first.
// `budgetAt(w, f, b)` adds the arrays of the call on w workers with at most f
// fits at once (0: one per worker) to *b and returns the number of threads
// then alive (workers, the driver's own thread, threads inside the fits).
// Raises "<plugin>:outOfMemory" when one worker does not fit. Allocates nothing.
template <class BudgetAt>
ThreadChoice ChooseThreads(const char* plugin, const OptionValue& threads, const OptionValue& limit,
                           int position, const FitCap& fits, BudgetAt budgetAt)
{
    ThreadChoice c;
    c.cores = AllowedCpus();
    c.requested = threads.given ? static_cast<int>(threads.value) : 0;
    const int wanted = c.requested > 0 ? c.requested : c.cores;
    const ProcessMemory memory = ReadProcessMemory();
    c.held = memory.resident;
    MemoryCap binding = kCapNone;
    c.available = FreeToProcess(memory, &binding);
    const ThreadMemory threadMemory = ReadThreadMemory();
    const std::uint64_t cap = limit.given ? CountOf(limit.value) : UINT64_MAX;
    struct Trial {
        MemoryBudget budget;
        std::uint64_t arrays = 0, extra = 0;
        bool underLimit = false, fits = false;
    };
    auto trial = [&](int w, int f, Trial* t) {
        t->budget = MemoryBudget();
        const std::uint64_t alive = budgetAt(w, f, &t->budget);
        t->arrays = t->budget.Total();
        t->extra = threadMemory.Bytes(alive);
        t->underLimit = t->arrays <= cap;
        t->fits = c.available == 0 || SaturatedSum(t->arrays, t->extra) <= c.available;
        return t->underLimit && t->fits;
    };
    bool overLimit = false;
    Trial t, best;
    for (int w = wanted; w >= 1; --w) {
        const int most = fits.most > 0 && fits.most < w ? fits.most : w;
        int chosen = 0; // fits at once admitted (0: none)
        if (trial(w, most < w ? most : 0, &t)) {
            chosen = most;
            best = t;
        } else if (w == wanted) {
            overLimit = !t.underLimit;
        }
        const bool mostOverLimit = !t.underLimit; // why `most` fits did not fit, if not
        if (chosen == 0 && fits.lower && most > 1 && trial(w, 1, &t)) {
            // The most fits at once admitted, between 1 (admitted) and most (not).
            int low = 1, high = most;
            best = t;
            while (high - low > 1) {
                const int mid = low + (high - low) / 2;
                if (trial(w, mid, &t)) {
                    low = mid;
                    best = t;
                } else {
                    high = mid;
                }
            }
            chosen = low;
        }
        if (chosen > 0) {
            c.threads = w;
            c.fitsAtOnce = chosen < w ? chosen : 0;
            if (chosen < most)
                c.fitsLimitedBy = mostOverLimit ? "MemoryLimit" : "memory";
            else if (most < w)
                c.fitsLimitedBy = fits.reason;
            c.arrays = best.arrays;
            c.threadBytes = best.extra;
            c.limitedBy = w < wanted ? (overLimit ? "MemoryLimit" : "memory")
                                     : (c.requested > 0 ? "request" : "cores");
            return c;
        }
        if (w > 1) continue;
        // One worker does not fit: name the limit and the largest array.
        char limitName[160], message[640];
        if (!t.underLimit) {
            std::snprintf(limitName, sizeof limitName, "the MemoryLimit field of input %d",
                          position);
            BudgetExceeded(t.budget, cap, limitName, message, sizeof message);
        } else {
            std::snprintf(limitName, sizeof limitName, "the memory this process may use (%s)",
                          MemoryCapName(binding));
            MemoryBudget whole = t.budget;
            whole.Add(0, "the stacks and allocator arenas of the threads", "the thread count",
                      t.extra, 1, 1, 1, 1);
            BudgetExceeded(whole, c.available, limitName, message, sizeof message);
        }
        ArgError(plugin, "outOfMemory", "%s", message);
    }
    return c; // not reached: wanted >= 1
}

// Field `name` of the struct s set to a 1 x 1 struct describing a
// ThreadChoice: Threads, Cores, Requested (0: not given), LimitedBy,
// MemoryBudget (bytes of the call's arrays, what MemoryLimit caps),
// FitsAtOnce (the n-sized fits that run at once, at most Threads) and
// FitsLimitedBy (ThreadChoice::fitsLimitedBy). What the
// process held, could still take and needs for its threads' stacks and arenas
// (the arenas that earlier calls left are reused) change from call to call and
// are left out, so that the same call gives the same struct where it runs on
// the same threads. The struct is attached before its fields are made, so a
// failed allocation leaves nothing half-owned.
inline void AttachThreadChoice(mxArray* s, const char* name, const ThreadChoice& c)
{
    static const char* const names[] = {"Threads",      "Cores",      "Requested",    "LimitedBy",
                                        "MemoryBudget", "FitsAtOnce", "FitsLimitedBy"};
    mxSetField(s, 0, name, mxCreateStructMatrix(1, 1, 7, const_cast<const char**>(names)));
    mxArray* r = mxGetField(s, 0, name);
    const int fits = c.fitsAtOnce > 0 && c.fitsAtOnce < c.threads ? c.fitsAtOnce : c.threads;
    const double values[] = {static_cast<double>(c.threads),   static_cast<double>(c.cores),
                             static_cast<double>(c.requested), 0.0,
                             static_cast<double>(c.arrays),    static_cast<double>(fits)};
    for (int i = 0; i < 7; ++i)
        mxSetField(r, 0, names[i],
                   i == 3   ? mxCreateString(c.limitedBy)
                   : i == 6 ? mxCreateString(c.fitsLimitedBy)
                            : mxCreateDoubleScalar(values[i]));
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
