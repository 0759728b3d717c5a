// Readers for the inputs both entries take in the same shape: the candidate
// knot counts, an element of a count list, the bandwidth search's window and
// the thread count of the options. A fault raises the same identifier in
// both plug-ins ("<plugin>:<reason>"); each reader allocates nothing.
#ifndef GATEWAY_ENTRY_READERS_H
#define GATEWAY_ENTRY_READERS_H

#include <climits>
#include <cstddef>
#include <cstdio>

#include "engine/parallel.h"
#include "gateway/host_interrupt.h"
#include "gateway/mex_args.h"
#include "gateway/options.h"

// Element `index` (0-based) of the count list `values` of input `position`
// (named `list`), whose entry is `symbol`: reason "badCount" unless it is a
// finite count in int range whose truncation is at least `least`
// (INT_MIN: any int). Returns the truncated count.
inline int ListCount(const char* plugin, const double* values, int index, int position,
                     const char* list, const char* symbol, int least)
{
    const double value = values[index];
    if (!FitsInt(value) || static_cast<int>(value) < least) {
        if (least == INT_MIN)
            ArgError(plugin, "badCount",
                     "Input %d (%s, element %d (%s)) must be a finite count in int range; got "
                     "%.17g.",
                     position, list, index + 1, symbol, value);
        ArgError(plugin, "badCount",
                 "Input %d (%s, element %d (%s)) must be a finite count of at least %d "
                 "(fractions are truncated); got %.17g.",
                 position, list, index + 1, symbol, least, value);
    }
    return static_cast<int>(value);
}

// The candidate knot counts of input `position` (named `name`).
struct KnotList {
    const double* values = nullptr; // the caller's doubles, checked
    int count = 0;                  // nK
    int largest = 0;                // K_max, the last entry
};

// Reason "badKnotList" unless the list holds at least one value, at most
// INT_MAX, each finite and in int range, the last the largest and
// non-negative, and every other one non-negative when `everyOneCounts`
// (knot selection on, or a plug-in that reports every candidate). An empty
// list is "tooFewValues".
inline KnotList ReadKnotList(const char* plugin, const mxArray* a, int position, const char* name,
                             bool everyOneCounts)
{
    CheckMinElements(plugin, a, position, name, 1);
    const std::size_t count = mxGetNumberOfElements(a);
    if (count > static_cast<std::size_t>(INT_MAX))
        ArgError(plugin, "badKnotList", "Input %d (%s) may hold at most %d values; got %.17g.",
                 position, name, INT_MAX, static_cast<double>(count));
    KnotList list;
    list.values = mxGetPr(a);
    list.count = static_cast<int>(count);
    const int last = list.count - 1;
    for (int i = 0; i < list.count; ++i) {
        const double v = list.values[i];
        if (!FitsInt(v) || ((everyOneCounts || i == last) && static_cast<int>(v) < 0))
            ArgError(plugin, "badKnotList",
                     "Input %d (%s) must hold finite non-negative knot counts; element %d is "
                     "%.17g.",
                     position, name, i + 1, v);
    }
    list.largest = static_cast<int>(list.values[last]);
    for (int i = 0; i < last; ++i)
        if (static_cast<int>(list.values[i]) > list.largest)
            ArgError(plugin, "badKnotList",
                     "Input %d (%s) must end with its largest entry; element %d (%d) exceeds the "
                     "last (element %d, %d).",
                     position, name, i + 1, static_cast<int>(list.values[i]), last + 1,
                     list.largest);
    return list;
}

// Reason "badWindow" unless the bandwidth search's window J1 + J2 + 1 is
// shorter than the grid's J rows and holds at least the T + 1 terms of the
// bias polynomial; `position` and `name` are those of the settings [J J1 J2 T].
inline void CheckSearchWindow(const char* plugin, int position, const char* name, int J, int J1,
                              int J2, int T)
{
    const long long window = static_cast<long long>(J1) + J2 + 1;
    if (static_cast<long long>(J) <= window)
        ArgError(plugin, "badWindow",
                 "Input %d (%s): with the bandwidth search on, J = %d must exceed J1 + J2 + 1 = "
                 "%lld.",
                 position, name, J, window);
    if (window < static_cast<long long>(T) + 1)
        ArgError(plugin, "badWindow",
                 "Input %d (%s): with the bandwidth search on, the window J1 + J2 + 1 = %lld "
                 "must hold at least T + 1 = %lld estimates.",
                 position, name, window, static_cast<long long>(T) + 1);
}

// The workers of a call: option Threads when given, otherwise every hardware
// thread (ChooseThreads of gateway/budget_check.h then sets the count the call
// runs on); Ctrl-C is the host's.
inline Parallel EntryParallel(const OptionValue& threads)
{
    Parallel par;
    par.threads = threads.given ? static_cast<int>(threads.value) : HardwareThreads();
    par.interrupted = HostInterruptPending;
    return par;
}

#endif
