// The optional trailing options struct of both entries, read against a table of
// the fields an entry accepts. Every field has a default that reproduces the
// call without the struct. A field that is unknown, of the wrong type or out of
// range raises "<plugin>:badOption" naming it; nothing is allocated first.
#ifndef GATEWAY_OPTIONS_H
#define GATEWAY_OPTIONS_H

#include <cstddef>
#include <cstring>

#include "gateway/mex_args.h"

enum OptionKind {
    kOptionCount,  // a real double scalar, finite, whole, in [least, most]
    kOptionScalar, // a real double scalar in [least, most] (NaN refused)
    kOptionArray,  // any real, full double array; its shape is the entry's to check
    kOptionText,   // a character row vector
};

// One accepted field: its name, kind, range (counts and scalars) and default.
struct OptionField {
    const char* name;
    OptionKind kind;
    double least;
    double most;
    double fallback;
};

// The value of one field after reading: `given` tells whether the caller set it.
struct OptionValue {
    bool given = false;
    double value = 0.0;             // counts and scalars (the default when not given)
    const mxArray* array = nullptr; // arrays and texts when given
};

// Index of `name` in the table, or -1.
inline int OptionIndex(const OptionField* accepted, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(accepted[i].name, name) == 0) return i;
    return -1;
}

// Reads input `position` (1-based), which must be a 1 x 1 struct whose every
// field is in `accepted`; fills values[0 .. count-1]. With a null `options` (input
// absent) every value takes its default.
inline void ReadOptions(const char* plugin, const mxArray* options, int position,
                        const OptionField* accepted, int count, OptionValue* values)
{
    for (int i = 0; i < count; ++i) {
        values[i] = OptionValue();
        values[i].value = accepted[i].fallback;
    }
    if (options == nullptr) return;
    if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1)
        ArgError(plugin, "badOption", "Input %d (options) must be a 1 x 1 struct; got a %s array.",
                 position, mxGetClassName(options));

    const int fields = mxGetNumberOfFields(options);
    for (int f = 0; f < fields; ++f) {
        const char* name = mxGetFieldNameByNumber(options, f);
        const int i = OptionIndex(accepted, count, name);
        if (i < 0) {
            char known[512] = "";
            for (int k = 0; k < count; ++k) {
                if (k > 0) std::strncat(known, ", ", sizeof known - std::strlen(known) - 1);
                std::strncat(known, accepted[k].name, sizeof known - std::strlen(known) - 1);
            }
            ArgError(plugin, "badOption",
                     "Input %d (options): unknown field '%s'; the fields are %s.", position, name,
                     known);
        }
        const mxArray* a = mxGetFieldByNumber(options, 0, f);
        const OptionField& s = accepted[i];
        if (s.kind == kOptionText) {
            if (a == nullptr || !mxIsChar(a) || mxGetM(a) > 1)
                ArgError(plugin, "badOption",
                         "Input %d (options), field '%s' must be a character row vector.", position,
                         name);
            values[i].given = true;
            values[i].array = a;
            continue;
        }
        if (a == nullptr || !mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))
            ArgError(plugin, "badOption",
                     "Input %d (options), field '%s' must be a real, full double %s; got a %s.",
                     position, name, s.kind == kOptionArray ? "array" : "scalar",
                     a == nullptr ? "empty field" : mxGetClassName(a));
        values[i].given = true;
        if (s.kind == kOptionArray) {
            values[i].array = a;
            continue;
        }
        if (mxGetNumberOfElements(a) != 1)
            ArgError(plugin, "badOption",
                     "Input %d (options), field '%s' must be a scalar; got %.17g values.", position,
                     name, static_cast<double>(mxGetNumberOfElements(a)));
        const double v = mxGetPr(a)[0];
        const bool whole = s.kind != kOptionCount || (FitsInt(v) && v == static_cast<int>(v));
        if (!(v >= s.least && v <= s.most) || !whole)
            ArgError(plugin, "badOption",
                     "Input %d (options), field '%s' must be %s in [%.17g, %.17g]; got %.17g.",
                     position, name, s.kind == kOptionCount ? "a whole number" : "a number",
                     s.least, s.most, v);
        values[i].value = v;
    }
}

#endif
