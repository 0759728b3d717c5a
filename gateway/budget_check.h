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
    int threads = 1;               // worker threads the call runs on
    int cores = 1;                 // CPUs this process may run on
    int requested = 0;             // the Threads option (0: not given)
    const char* limitedBy = "";    // "cores", "request", "memory" or "MemoryLimit"
    std::uint64_t arrays = 0;      // bytes of the call's arrays at `threads`
    std::uint64_t threadBytes = 0; // stacks and arenas of its live threads
    std::uint64_t held = 0;        // bytes the process held at the call (resident)
    std::uint64_t available = 0;   // bytes it could still take (0: unknown)
};

// The thread count of a call: the Threads option (input `position`), or the
// CPUs this process may run on, lowered until the call's arrays fit under the
// MemoryLimit field (when given) and, with `threads` live threads each costing
// ThreadMemoryBytes(), under what the process can still take. `budgetAt(w, b)`
// adds the arrays of the call on w workers to *b and returns the number of
// threads then alive (workers, the driver's own thread, nested workers).
// Raises "<plugin>:outOfMemory" when one worker does not fit. Allocates nothing.
template <class BudgetAt>
ThreadChoice ChooseThreads(const char* plugin, const OptionValue& threads, const OptionValue& limit,
                           int position, BudgetAt budgetAt)
{
    ThreadChoice c;
    c.cores = AllowedCpus();
    c.requested = threads.given ? static_cast<int>(threads.value) : 0;
    const int wanted = c.requested > 0 ? c.requested : c.cores;
    const ProcessMemory memory = ReadProcessMemory();
    c.held = memory.resident;
    c.available = FreeToProcess(memory);
    const std::uint64_t perThread = ThreadMemoryBytes();
    const std::uint64_t cap = limit.given ? CountOf(limit.value) : UINT64_MAX;
    bool overLimit = false;
    for (int w = wanted; w >= 1; --w) {
        MemoryBudget b;
        const std::uint64_t alive = budgetAt(w, &b);
        const std::uint64_t arrays = b.Total();
        const std::uint64_t extra = SaturatedProduct(alive, perThread);
        const bool underLimit = arrays <= cap;
        const bool fits = c.available == 0 || SaturatedSum(arrays, extra) <= c.available;
        if (underLimit && fits) {
            c.threads = w;
            c.arrays = arrays;
            c.threadBytes = extra;
            c.limitedBy = w < wanted ? (overLimit ? "MemoryLimit" : "memory")
                                     : (c.requested > 0 ? "request" : "cores");
            return c;
        }
        if (w == wanted) overLimit = !underLimit;
        if (w > 1) continue;
        // One worker does not fit: name the limit and the largest array.
        char limitName[160], message[640];
        if (!underLimit) {
            std::snprintf(limitName, sizeof limitName, "the MemoryLimit field of input %d",
                          position);
            BudgetExceeded(b, cap, limitName, message, sizeof message);
        } else {
            char held[48];
            FormatBytes(held, sizeof held, c.held);
            std::snprintf(limitName, sizeof limitName,
                          "the memory this process may use, less the %s it already holds", held);
            MemoryBudget whole = b;
            whole.Add(0, "the stacks and allocator arenas of the threads", "the thread count",
                      extra, 1, 1, 1, 1);
            BudgetExceeded(whole, c.available, limitName, message, sizeof message);
        }
        ArgError(plugin, "outOfMemory", "%s", message);
    }
    return c; // not reached: wanted >= 1
}

// A 1 x 1 struct describing a ThreadChoice for the diagnostics output:
// Threads, Cores, Requested (0: not given), LimitedBy, MemoryBudget (bytes
// of the arrays and the threads), MemoryHeld (resident at the call) and
// MemoryFree (what the process could still take; NaN when unknown).
inline mxArray* ThreadChoiceStruct(const ThreadChoice& c)
{
    static const char* const names[] = {"Threads",      "Cores",      "Requested", "LimitedBy",
                                        "MemoryBudget", "MemoryHeld", "MemoryFree"};
    mxArray* s = mxCreateStructMatrix(1, 1, 7, const_cast<const char**>(names));
    mxSetField(s, 0, "Threads", mxCreateDoubleScalar(c.threads));
    mxSetField(s, 0, "Cores", mxCreateDoubleScalar(c.cores));
    mxSetField(s, 0, "Requested", mxCreateDoubleScalar(c.requested));
    mxSetField(s, 0, "LimitedBy", mxCreateString(c.limitedBy));
    mxSetField(s, 0, "MemoryBudget",
               mxCreateDoubleScalar(static_cast<double>(SaturatedSum(c.arrays, c.threadBytes))));
    mxSetField(s, 0, "MemoryHeld", mxCreateDoubleScalar(static_cast<double>(c.held)));
    mxSetField(
        s, 0, "MemoryFree",
        mxCreateDoubleScalar(c.available == 0 ? mxGetNaN() : static_cast<double>(c.available)));
    return s;
}

// Raises "<plugin>:tooManyCoefficients" when the q spline blocks of K + m
// columns each hold more coefficients than there are observations; `what`
// names the knot count.
inline void CheckCoefficientCount(const char* plugin, double n, double q, double m, double K,
                                  const char* what)
{
    const double coefficients = q * (K + m);
    if (n >= 1.0 && coefficients > n)
        ArgError(plugin, "tooManyCoefficients",
                 "Input 1 (data matrix) has %.17g rows, fewer than the q*(K + m) = %.17g spline "
                 "coefficients of the fit (q = %.17g, m = %.17g, %s = %.17g); use fewer knots, a "
                 "lower spline order or more observations.",
                 n, coefficients, q, m, what, K);
}

#endif
