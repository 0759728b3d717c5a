// How a failure inside an entry reaches the host, the same way in both
// plug-ins: the work runs inside one catch ladder that turns every exception
// into a failure code, the entry releases what it made, and RaiseFailure
// raises "<plugin>:interrupted", "<plugin>:outOfMemory", "<plugin>:unidentified"
// (a fitted index too discrete for its spline) or "<plugin>:internalError". No
// C++ exception of ours leaves an entry.
#ifndef GATEWAY_ENTRY_FAILURE_H
#define GATEWAY_ENTRY_FAILURE_H

#include <new>
#include <stdexcept>
#include <system_error>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "gateway/host_interrupt.h"
#include "gateway/mex_args.h"

enum EntryFailure {
    kEntryDone = 0,
    kEntryOutOfMemory = 1,  // an allocation or a worker thread could not be had
    kEntryInternal = 2,     // any other exception of the driver
    kEntryInterrupted = 3,  // Ctrl-C
    kEntryUnidentified = 4, // TooFewIndexValues: the details go to `coarse`
};

// Runs the driver's work; returns how it ended (a TooFewIndexValues is kept
// in *coarse when given).
template <class Work>
EntryFailure RunMapped(Work work, TooFewIndexValues* coarse = nullptr)
{
    try {
        work();
    } catch (const TooFewIndexValues& e) {
        if (coarse != nullptr) *coarse = e;
        return kEntryUnidentified;
    } catch (const Interrupted&) {
        return kEntryInterrupted;
    } catch (const std::bad_alloc&) {
        return kEntryOutOfMemory;
    } catch (const std::length_error&) {
        return kEntryOutOfMemory;
    } catch (const std::system_error& e) {
        // A thread that cannot be started for want of memory or resources.
        const std::error_code code = e.code();
        if (code == std::errc::resource_unavailable_try_again ||
            code == std::errc::not_enough_memory)
            return kEntryOutOfMemory;
        return kEntryInternal;
    } catch (...) {
        return kEntryInternal;
    }
    return kEntryDone;
}

// Runs work that makes host arrays and nothing else that raises: a failed
// allocation of ours or of the host's array constructors is
// kEntryOutOfMemory. Octave raises its own error, without an identifier, when
// an array's values cannot be allocated; it is reported as ours. MATLAB's
// error passes through (MATLAB then releases every array of the call).
template <class Work>
EntryFailure CreateMapped(Work work)
{
    try {
        work();
    } catch (const std::bad_alloc&) {
        return kEntryOutOfMemory;
    } catch (const std::length_error&) {
        return kEntryOutOfMemory;
    }
#if !defined(MATLAB_MEX_FILE)
    catch (...) {
        return kEntryOutOfMemory;
    }
#endif
    return kEntryDone;
}

// Has the host present an array as the entry will read it: its sizes and,
// for numbers and text, its values (Octave makes them on first access).
inline void PresentArray(const mxArray* a)
{
    // Values first: Octave remakes the array when its data are first read,
    // and the sizes it made before that are not freed.
    if (mxIsNumeric(a) || mxIsChar(a)) mxGetData(a);
    mxGetNumberOfDimensions(a);
    mxGetDimensions(a);
    mxGetN(a);
}

// Reads the inputs with read(), which raises the entry's errors; false when
// the host could not allocate while it presented them. Every input and every
// field of an options struct is presented first inside a catch-all (the
// host's allocation failures there carry no identifier in Octave); an input's
// size queries can still allocate in Octave, and their std::bad_alloc is
// caught while read() runs, whose own errors pass through.
template <class Read>
bool ReadInputsMapped(int nrhs, const mxArray* prhs[], Read read)
{
    const EntryFailure presented = CreateMapped([&] {
        for (int i = 0; i < nrhs; ++i) {
            const mxArray* a = prhs[i];
            // A struct's fields first: Octave remakes a struct input when its
            // fields are first read, and size queries made before that leak.
            if (mxIsStruct(a) && mxGetNumberOfElements(a) == 1) {
                for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
                    mxGetFieldNameByNumber(a, f);
                    const mxArray* v = mxGetFieldByNumber(a, 0, f);
                    if (v != nullptr) PresentArray(v);
                }
            }
            PresentArray(a);
        }
    });
    if (presented != kEntryDone) return false;
    try {
        read();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// What an entry says for each failure.
struct FailureText {
    const char* interrupted; // "The estimation was interrupted."
    const char* internal;    // "The estimation failed unexpectedly."
    const char* outOfMemory; // the sizes of the call
};

// Raises the error of `failure` (not kEntryDone); `coarse` describes a
// kEntryUnidentified. Does not return.
inline void RaiseFailure(const char* plugin, EntryFailure failure, const FailureText& text,
                         const TooFewIndexValues& coarse = TooFewIndexValues{0, 0, 0})
{
    if (failure == kEntryUnidentified)
        ArgError(plugin, "unidentified",
                 "Input 1 (data matrix): at the fitted direction the index of link %d takes only "
                 "%d distinct values, fewer than its K + m = %d spline coefficients (Z is too "
                 "discrete for this spline); use fewer knots.",
                 coarse.link + 1, coarse.distinct, coarse.needed);
    if (failure == kEntryInterrupted) {
        ClearHostInterrupt();
        ArgError(plugin, "interrupted", "%s", text.interrupted);
    }
    if (failure == kEntryOutOfMemory) ArgError(plugin, "outOfMemory", "%s", text.outOfMemory);
    ArgError(plugin, "internalError", "%s", text.internal);
}

#endif
