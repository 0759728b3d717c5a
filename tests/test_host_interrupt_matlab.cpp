// The MATLAB branch of the host interrupt adapter, built here with stand-ins
// for libut's two flag functions exported by this test program: the adapter
// must find them at run time (no link dependency), read the flag, clear it,
// and let a Ctrl-C reach the workers of RunWithHostInterrupt.
#define MATLAB_MEX_FILE
#include "gateway/host_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> fake_pending(false); // the stand-in host's Ctrl-C flag
}

extern "C" bool utIsInterruptPending() { return fake_pending.load(); }
extern "C" bool utSetInterruptPending(bool value) { return fake_pending.exchange(value); }

TEST(MatlabHostInterrupt, QueryAndClearReachTheHostFlag)
{
    fake_pending = false;
    EXPECT_FALSE(HostInterruptPending());
    fake_pending = true;
    EXPECT_TRUE(HostInterruptPending());
    ClearHostInterrupt();
    EXPECT_FALSE(fake_pending.load());
    EXPECT_FALSE(HostInterruptPending());
}

TEST(MatlabHostInterrupt, CtrlCDuringARunStopsTheWorkers)
{
    fake_pending = false;
    Parallel par;
    par.threads = 2;
    std::thread press([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        fake_pending = true;
    });
    bool seen = false;
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(
        RunWithHostInterrupt(par,
                             [&](const Parallel& inner) {
                                 while (!inner.interrupted())
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                 seen = true;
                                 throw Interrupted();
                             }),
        Interrupted);
    press.join();
    EXPECT_TRUE(seen);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ClearHostInterrupt();
}
