/*
 * Checks the thread wrapper through its C calls: a created thread runs until its function returns,
 * Thread_WaitForExit reports whether it ended within a limit in milliseconds, and Thread_Close
 * clears the handle. A wait that runs out is expected to end the thread, and a null handle counts
 * as not running and already ended.
 */
#include "dax-core/dax-core.h"
#include "thread/thread.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

// Reset to false at the start of RunsAndEnds, so the thread stays blocked until the test sets it.
std::atomic<bool> release{false};

int WaitForRelease(void *) {
    while (!release)
        Platform_Sleep(1);
    return 0;
}

int SleepForever(void *) {
    for (;;)
        Platform_Sleep(1000);
}

TEST(Thread, RunsAndEnds) {
    release = false;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(Thread_Create(&handle, nullptr, WaitForRelease), 1);
    EXPECT_EQ(Thread_IsRunning(handle), 1);
    release = true;
    EXPECT_EQ(Thread_WaitForExit(handle, THREAD_INFINITE), 1);
    EXPECT_EQ(Thread_IsRunning(handle), 0);
    EXPECT_EQ(Thread_WaitForExit(handle, 0), 0); // a limit of 0 never waits
    Thread_Close(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(Thread_IsRunning(nullptr), 0);
    EXPECT_EQ(Thread_WaitForExit(nullptr, 100), 1);
}

TEST(Thread, WaitThatRunsOutTerminates) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "GCC 12's AddressSanitizer misreads the stack of a cancelled thread";
#endif
    ThreadHandle handle = nullptr;
    ASSERT_EQ(Thread_Create(&handle, nullptr, SleepForever), 1);
    double start = Platform_GetMonotonicSeconds();
    EXPECT_EQ(Thread_WaitForExit(handle, 150), 0);
    // A limit of 150 ms becomes two slices, 200 ms; checking 0.19 leaves 10 ms for timer
    // granularity.
    EXPECT_GE(Platform_GetMonotonicSeconds() - start, 0.19); // raised to whole 100 ms slices
    EXPECT_EQ(Thread_WaitForExit(handle, 5000), 1);          // the cancelled thread ended
    Thread_Close(&handle);
}

TEST(ThreadDeath, PlatformInfiniteIsRefused) {
    // The threadsafe style runs each death check in a freshly started copy of the test binary
    // instead of a fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Thread_WaitForExit(nullptr, THREAD_PLATFORM_INFINITE), testing::ExitedWithCode(1),
                "Thread_WaitForExit expects THREAD_INFINITE != INFINITE");
    EXPECT_EXIT(ThreadPool_WaitForExit(THREAD_PLATFORM_INFINITE), testing::ExitedWithCode(1),
                "ThreadPool_WaitForExit expects THREAD_INFINITE != INFINITE");
}

} // namespace
