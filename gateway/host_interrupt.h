// The host's Ctrl-C query, behind one function, for the calling thread only
// (workers never call it). MATLAB's mex builds define MATLAB_MEX_FILE and export
// utIsInterruptPending from libut; Octave's mkoctfile --mex puts Octave's own
// headers on the include path. Without either host the query answers false.
#ifndef GATEWAY_HOST_INTERRUPT_H
#define GATEWAY_HOST_INTERRUPT_H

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

#endif
