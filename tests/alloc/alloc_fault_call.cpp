// [out1, ...] = alloc_fault_call(at, persistent, plugin, in1, ...) calls the
// plug-in (a path to kavrel.mex or zelmor.mex) on in1, ... with the
// allocation-failure library (alloc_fault.c, preloaded) armed: allocation
// number `at` of the call fails, or every one from it on when `persistent`
// is non-zero; at = 0 fails none. [n, failed] = alloc_fault_call('count')
// returns the allocations counted by the last call and how many failed.
// The plug-in runs exactly as when Octave calls it, in this entry's MEX context.
#include <dlfcn.h>

#include <cstring>

#include "mex.h"

namespace {

typedef void (*MexEntry)(int, mxArray*[], int, const mxArray*[]);
typedef void (*Arm)(long, int);
typedef long (*Disarm)(long*);

long lastCount = 0, lastFailed = 0;

struct Armed {
    Disarm disarm;
    ~Armed() { lastCount = disarm(&lastFailed); }
};

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    Arm arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "alloc_fault_arm"));
    Disarm disarm = reinterpret_cast<Disarm>(dlsym(RTLD_DEFAULT, "alloc_fault_disarm"));
    if (arm == nullptr || disarm == nullptr)
        mexErrMsgIdAndTxt("allocFault:notPreloaded", "alloc_fault.so is not preloaded.");
    if (nrhs == 1 && mxIsChar(prhs[0])) {
        plhs[0] = mxCreateDoubleScalar(static_cast<double>(lastCount));
        if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(static_cast<double>(lastFailed));
        return;
    }
    if (nrhs < 3 || !mxIsChar(prhs[2]))
        mexErrMsgIdAndTxt("allocFault:usage", "alloc_fault_call(at, persistent, plugin, ...)");
    char path[4096];
    mxGetString(prhs[2], path, sizeof path);
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) mexErrMsgIdAndTxt("allocFault:load", "cannot load %s", path);
    MexEntry entry = reinterpret_cast<MexEntry>(dlsym(lib, "mexFunction"));
    if (entry == nullptr) mexErrMsgIdAndTxt("allocFault:load", "no mexFunction in %s", path);
    const long at = static_cast<long>(mxGetScalar(prhs[0]));
    const int persistent = mxGetScalar(prhs[1]) != 0.0;
    Armed guard{disarm};
    arm(at, persistent);
    entry(nlhs, plhs, nrhs - 3, prhs + 3);
}
