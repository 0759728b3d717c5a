// The host's Ctrl-C query, behind one function, for the calling thread only
// (workers never call it). In MATLAB (mex defines MATLAB_MEX_FILE) the query is
// libut's utIsInterruptPending; Octave's mkoctfile --mex puts Octave's own
// headers on the include path. Without either host the query answers false.
#ifndef GATEWAY_HOST_INTERRUPT_H
#define GATEWAY_HOST_INTERRUPT_H

#include <atomic>
#include <cstddef>

#include "engine/parallel.h"

#if defined(MATLAB_MEX_FILE)
// libut is loaded in every MATLAB session, but a plain mex call does not link
// it, so its two flag functions are looked up at run time: the plug-ins build
// with the same one mex call on every platform, and a session without them
// answers "no interrupt".
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
inline void* HostUtSymbol(const char* name)
{
    HMODULE ut = GetModuleHandleA("libut.dll");
    return ut ? reinterpret_cast<void*>(GetProcAddress(ut, name)) : nullptr;
}
#else
#include <dlfcn.h>
inline void* HostUtSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }
#endif
inline bool HostInterruptPending()
{
    auto query = reinterpret_cast<bool (*)()>(HostUtSymbol("utIsInterruptPending"));
    return query != nullptr && query();
}
// MATLAB keeps the flag set after the plug-in returns and would end the
// caller's code itself; cleared, the caller sees <plugin>:interrupted and can
// catch it (zelmor_test does, to report the replicates done).
inline void ClearHostInterrupt()
{
    auto clear = reinterpret_cast<bool (*)(bool)>(HostUtSymbol("utSetInterruptPending"));
    if (clear != nullptr) clear(false);
}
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
#if !defined(MATLAB_MEX_FILE)
// Octave handles its own interrupt state when the plug-in's error unwinds.
inline void ClearHostInterrupt() {}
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
