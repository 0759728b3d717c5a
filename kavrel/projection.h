// Projection off an orthonormal basis, shared by the score computations.
#ifndef KAVREL_PROJECTION_H
#define KAVREL_PROJECTION_H

#include <cstddef>

#include "engine/parallel.h"

// Row blocks of the per-row work spread over threads: at most kRowsPerBlock
// rows each (so a worker's scratch of one block does not grow with n), at
// least kLeastRowsPerBlock where there are enough rows, about four a thread.
const std::size_t kRowsPerBlock = 16384, kLeastRowsPerBlock = 256;
Ranges RowBlocks(std::size_t N, const Parallel& par);
// Rows of the longest block (the first).
std::size_t LongestBlock(const Ranges& blocks);

// P = x - Qa (Qa' x): x with its projection on the orthonormal columns of Qa
// (N x ncol) removed; a (ncol) is scratch. a_l = sum_i Qa[i, l] x_i, then per
// row the sum over l of a_l Qa[i, l], each sum from 0 in increasing index.
void ProjectOut(double* P, double* a, const double* x, const double* Qa, std::size_t N,
                std::size_t ncol);

// Orthonormal basis Qa (N x ncol) of the span of A's columns, Rf (ncol x
// ncol) and `dependent` (ncol flags) as QRDecompIndependent gives them. When
// those columns are not orthonormal to 1e-8 (a badly conditioned basis, say a
// high spline order) the kept columns are formed again by Gram-Schmidt with
// two projection passes, in column order; a column then left with at most
// 1e-10 of its norm is flagged as well. Rf is then no longer read.
// The products of the check spread over threads as `par` says (the same bits).
void SplineSpaceBasis(double* Qa, double* Rf, const double* A, std::size_t N, std::size_t ncol,
                      char* dependent, const Parallel& par = Parallel());

// ProjectOut of `count` columns x[c] (N each) into P + c N, spread over threads:
// each coefficient by one unit, then the rows by blocks; the bits of ProjectOut.
void ProjectOutColumns(double* P, const double* const* x, std::size_t count, const double* Qa,
                       std::size_t N, std::size_t ncol, const Parallel& par);

// True when x with its projection removed (P) keeps no more than rounding of
// x: |P| <= 1e-10 |x|, a zero x included. Both are taken as the products
// with w (null: as they stand). The coefficient of such a score column is not
// identified by the data.
bool LeftOnlyRounding(const double* P, const double* x, const double* w, std::size_t N);

#endif
