// Input checks shared by the two MEX entries. Each check raises a MATLAB error
// with the identifier "<plugin>:<reason>" and a message naming the input by its
// position and content; it returns only when the input is acceptable. The checks
// allocate nothing, so an error leaves the host exactly as it was.
#ifndef GATEWAY_MEX_ARGS_H
#define GATEWAY_MEX_ARGS_H

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "mex.h"

// Raises "<plugin>:<reason>" with a printf-style message. Does not return.
inline void ArgError(const char* plugin, const char* reason, const char* format, ...)
{
    char id[128];
    char message[768];
    std::snprintf(id, sizeof id, "%s:%s", plugin, reason);
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    mexErrMsgIdAndTxt(id, "%s", message);
}

// reason "inputCount": nrhs outside [least, most].
inline void CheckInputCount(const char* plugin, int nrhs, int least, int most)
{
    if (nrhs < least || nrhs > most)
        ArgError(plugin, "inputCount", "%s expects %d to %d inputs; got %d.", plugin, least, most,
                 nrhs);
}

// reason "outputCount": more than `most` outputs requested (fewer are fine).
inline void CheckOutputCount(const char* plugin, int nlhs, int most)
{
    if (nlhs > most)
        ArgError(plugin, "outputCount", "%s returns at most %d outputs; %d were requested.", plugin,
                 most, nlhs);
}

// reason "notRealDouble": a real, full (non-sparse) double array.
inline void CheckRealDouble(const char* plugin, const mxArray* a, int position, const char* name)
{
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))
        ArgError(plugin, "notRealDouble",
                 "Input %d (%s) must be a real, full double array; got a %s%s%s array.", position,
                 name, mxIsSparse(a) ? "sparse " : "", mxIsComplex(a) ? "complex " : "",
                 mxGetClassName(a));
}

// reason "tooFewValues": at least `least` elements.
inline void CheckMinElements(const char* plugin, const mxArray* a, int position, const char* name,
                             double least)
{
    double have = static_cast<double>(mxGetNumberOfElements(a));
    if (have < least)
        ArgError(plugin, "tooFewValues",
                 "Input %d (%s) must have at least %.17g values; got %.17g.", position, name, least,
                 have);
}

// reason "tooFewColumns": at least `least` columns.
inline void CheckMinColumns(const char* plugin, const mxArray* a, int position, const char* name,
                            double least)
{
    double have = static_cast<double>(mxGetN(a));
    if (have < least)
        ArgError(plugin, "tooFewColumns",
                 "Input %d (%s) must have at least %.17g columns; got %.17g.", position, name,
                 least, have);
}

// True when truncation toward zero of x is a defined 32-bit int.
inline bool FitsInt(double x) { return std::isfinite(x) && x > -2147483649.0 && x < 2147483648.0; }

// reason "badCount": a finite count in int range whose truncation toward zero is
// at least `least`. Returns the truncated count.
inline int CountArg(const char* plugin, double value, int position, const char* name, int least)
{
    if (!FitsInt(value) || static_cast<int>(value) < least)
        ArgError(plugin, "badCount",
                 "Input %d (%s) must be a finite count of at least %d (fractions are truncated); "
                 "got %.17g.",
                 position, name, least, value);
    return static_cast<int>(value);
}

// reason "notPositive": every one of the first `count` values finite and > 0.
inline void CheckFinitePositive(const char* plugin, const double* values, std::size_t count,
                                int position, const char* name)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!(std::isfinite(values[i]) && values[i] > 0.0))
            ArgError(plugin, "notPositive",
                     "Input %d (%s) must hold finite positive values; element %zu is %.17g.",
                     position, name, i + 1, values[i]);
}

// reason "badStarts": `slices` sets of q starting directions of p entries,
// each direction finite with at least one non-zero entry (the fit scales it to
// unit length). `where` names the input, e.g. "Input 2 (initial directions)".
inline void CheckStartDirections(const char* plugin, const double* values, std::size_t p,
                                 std::size_t q, std::size_t slices, const char* where)
{
    for (std::size_t s = 0; s < slices; ++s)
        for (std::size_t k = 0; k < q; ++k) {
            const double* v = values + (s * q + k) * p;
            bool nonZero = false;
            for (std::size_t l = 0; l < p; ++l) {
                if (!std::isfinite(v[l]))
                    ArgError(plugin, "badStarts",
                             "%s must be finite; start %zu, link %zu, entry %zu is %.17g.", where,
                             s + 1, k + 1, l + 1, v[l]);
                nonZero = nonZero || v[l] != 0.0;
            }
            if (!nonZero)
                ArgError(plugin, "badStarts",
                         "%s: start %zu, link %zu is a zero direction; every direction needs a "
                         "non-zero entry.",
                         where, s + 1, k + 1);
        }
}

#endif
