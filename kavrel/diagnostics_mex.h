// Output 9 of the kavrel entry: the diagnostics struct of a call.
#ifndef KAVREL_DIAGNOSTICS_MEX_H
#define KAVREL_DIAGNOSTICS_MEX_H

#include "mex.h"

#include "kavrel/kavrel.h"

// A 1 x 1 struct describing the search of one call (see kavrel.m, output 9).
// Host calls only; made on the calling thread after the driver returns.
mxArray* KavrelDiagnosticsStruct(const KavrelDiagnostics& dg, int p, int q, const int* cand,
                                 int nK);

#endif
