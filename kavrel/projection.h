// Projection off an orthonormal basis, shared by the score computations.
#ifndef KAVREL_PROJECTION_H
#define KAVREL_PROJECTION_H

#include <cstddef>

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
void SplineSpaceBasis(double* Qa, double* Rf, const double* A, std::size_t N, std::size_t ncol,
                      char* dependent);

// True when x with its projection removed (P) keeps no more than rounding of
// x: |P| <= 1e-10 |x|, a zero x included. Both are taken as the products
// with w (null: as they stand). The coefficient of such a score column is not
// identified by the data.
bool LeftOnlyRounding(const double* P, const double* x, const double* w, std::size_t N);

#endif
