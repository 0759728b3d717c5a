// Output 9 of the kavrel entry: the diagnostics struct of a call.
#ifndef KAVREL_DIAGNOSTICS_MEX_H
#define KAVREL_DIAGNOSTICS_MEX_H

#include "mex.h"

#include "kavrel/kavrel.h"

// The fields of output 9 that describe the search of one call (see kavrel.m,
// output 9), in their order in the struct.
const int kSearchFieldCount = 17;
extern const char* const kSearchFields[kSearchFieldCount];

// Sets those fields of the 1 x 1 struct s, which has them all: each value is
// made and attached at once, so a failed allocation leaves s whole, holding
// the values set so far. Host calls only; on the calling thread after the
// driver returns.
void SetSearchFields(mxArray* s, const KavrelDiagnostics& dg, int p, int q, const int* cand,
                     int nK);

#endif
