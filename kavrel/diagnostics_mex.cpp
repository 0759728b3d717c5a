// Builds output 9 of the kavrel entry from the driver's diagnostics.
#include "kavrel/diagnostics_mex.h"

#include <cstddef>
#include <vector>

#include "engine/engine.h"

namespace {

// Turns the driver's search record into host arrays and attaches them to a struct that already has
// the fields named in kSearchFields. SetSearchFields first works out how many starts, refined
// starts and knot candidates there are, then copies integer data into double vectors, and last
// passes these to the small builders above it, which allocate an array and fill it. Indices leave
// here counted from one, while the driver counts from zero. Ending codes become words through
// EndingName.
const char* EndingName(int ending)
{
    switch (ending) {
        case kNewtonTolerance:
            return "tolerance";
        case kNewtonIterationLimit:
            return "iterationLimit";
        case kNewtonRejected:
            return "rejected";
        // Every code without a case of its own ends up here, so a new ending would read as notRun
        // until it gets one.
        default:
            return "notRun";
    }
}

mxArray* Doubles(const double* v, std::size_t rows, std::size_t cols)
{
    mxArray* a = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
    double* pr = mxGetPr(a);
    // Copies column by column as stored; with zero rows or columns nothing is read, so v may then
    // be null.
    for (std::size_t i = 0; i < rows * cols; ++i) pr[i] = v[i];
    return a;
}

mxArray* Scalar(double v) { return mxCreateDoubleScalar(v); }

// A p x q x S array of directions.
mxArray* Directions(const std::vector<double>& v, int p, int q, std::size_t S)
{
    const mwSize dims[3] = {static_cast<mwSize>(p), static_cast<mwSize>(q), static_cast<mwSize>(S)};
    mxArray* a = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    double* pr = mxGetPr(a);
    // The bound is the vector's length, so v must hold no more than p * q * S values; a shorter
    // one leaves the rest zero.
    for (std::size_t i = 0; i < v.size(); ++i) pr[i] = v[i];
    return a;
}

} // namespace

// SetSearchFields finds fields by these spellings, so a renamed entry must change there too.
const char* const kSearchFields[kSearchFieldCount] = {
    "Starts",   "StartRss",    "StartIterations", "StartTermination",
    "Screened", "ScreenKnots", "Refined",         "Knots",
    "Bic",      "Chosen",      "ChosenRefined",   "FinalStart",
    "Rss",      "Iterations",  "Termination",     "Order",
    "Sign"};

void SetSearchFields(mxArray* s, const KavrelDiagnostics& dg, int p, int q, const int* cand, int nK)
{
    const std::size_t S = dg.startRss.size(), NK = nK > 0 ? static_cast<std::size_t>(nK) : 0;
    // R counts the entries before the first negative one: refined = {4, 0, -1, -1} gives R = 2,
    // reported as 5 and 1.
    std::size_t R = 0;
    while (R < dg.refined.size() && dg.refined[R] >= 0) ++R;

    std::vector<double> iterations(S), refined(R), knots(NK), order(dg.order.size());
    for (std::size_t l = 0; l < order.size(); ++l) order[l] = dg.order[l] + 1.0;
    for (std::size_t i = 0; i < S; ++i) iterations[i] = dg.startIterations[i];
    for (std::size_t r = 0; r < R; ++r) refined[r] = dg.refined[r] + 1.0;
    for (std::size_t i = 0; i < NK; ++i) knots[i] = cand[i];

    mxSetField(s, 0, "Starts", Directions(dg.starts, p, q, S));
    mxSetField(s, 0, "StartRss", Doubles(dg.startRss.data(), S, 1));
    mxSetField(s, 0, "StartIterations", Doubles(iterations.data(), S, 1));
    // The cell is attached before its strings are made.
    mxSetField(s, 0, "StartTermination", mxCreateCellMatrix(static_cast<mwSize>(S), 1));
    mxArray* endings = mxGetField(s, 0, "StartTermination");
    for (std::size_t i = 0; i < S; ++i)
        mxSetCell(endings, static_cast<mwIndex>(i), mxCreateString(EndingName(dg.startEnding[i])));
    mxSetField(s, 0, "Screened", Directions(dg.screened, p, q, S));
    mxSetField(s, 0, "ScreenKnots", Scalar(dg.screenK));
    mxSetField(s, 0, "Refined", Doubles(refined.data(), R, 1));
    mxSetField(s, 0, "Knots", Doubles(knots.data(), NK, 1));
    // Only the first NK * R values are copied, one column per refined start: 3 candidates and R =
    // 2 take six.
    mxSetField(s, 0, "Bic", Doubles(dg.bic.data(), NK, R));
    mxSetField(s, 0, "Chosen", Scalar(dg.chosen + 1.0));
    mxSetField(s, 0, "ChosenRefined", Scalar(dg.chosenRefine + 1.0));
    mxSetField(
        s, 0, "FinalStart",
        Doubles(dg.finalStart.data(), static_cast<std::size_t>(p), static_cast<std::size_t>(q)));
    mxSetField(s, 0, "Rss", Scalar(dg.rss));
    mxSetField(s, 0, "Iterations", Scalar(dg.iterations));
    mxSetField(s, 0, "Termination", mxCreateString(EndingName(dg.ending)));
    mxSetField(s, 0, "Order", Doubles(order.data(), 1, order.size()));
    mxSetField(s, 0, "Sign", Doubles(dg.sign.data(), 1, dg.sign.size()));
}
