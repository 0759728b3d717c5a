// The host's Ctrl-C query, behind one function, for the calling thread only
// (workers never call it). MATLAB's mex builds define MATLAB_MEX_FILE and export
// utIsInterruptPending from libut; Octave's mkoctfile --mex puts Octave's own
// headers on the include path. Without either host the query answers false.
#ifndef GATEWAY_HOST_INTERRUPT_H
#define GATEWAY_HOST_INTERRUPT_H

#include <atomic>
#include <cstddef>

#include "engine/parallel.h"

#if defined(MATLAB_MEX_FILE)
extern "C" bool utIsInterruptPending();
inline bool HostInterruptPending() { return utIsInterruptPending(); }
#elif defined(__has_include)
#if __has_include(<octave/quit.h>)
#include <octave/quit.h>
// Octave's signal handler records a signal in octave_signal_caught and turns a
// Ctrl-C into octave_interrupt_state when it is processed.
inline bool HostInterruptPending()
{
    return octave_interrupt_state > 0 || octave_signal_caught != 0;
}
#else
inline bool HostInterruptPending() { return false; }
#endif
#else
inline bool HostInterruptPending() { return false; }
#endif

// Runs body(par) on one worker thread while the calling (host) thread polls
// Ctrl-C about every 50 ms. The `par` handed to the body is `given` with an
// interrupt query that any thread may call: it reads the flag the host poll
// sets. Runs and stage breaks inside the body therefore stop on Ctrl-C, and
// the body's Interrupted (or any other exception) is rethrown here after the
// worker has joined.
template <class Body>
void RunWithHostInterrupt(const Parallel& given, Body body)
{
    std::atomic<bool> cancel(false);
    Parallel inner = given;
    inner.interrupted = [&cancel] { return cancel.load(std::memory_order_relaxed); };
    Parallel host;
    host.threads = 1;
    host.interrupted = [&cancel] {
        if (!HostInterruptPending()) return false;
        cancel.store(true, std::memory_order_relaxed);
        return true;
    };
    RunUnits(1, host, [&](std::size_t, int) { body(static_cast<const Parallel&>(inner)); });
}

#endif
