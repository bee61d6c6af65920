// Single threads: start, test, bounded wait ending in a forced stop.
#include "thread/thread.h"

#include "dax-core/dax-core.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>

struct Start {
    ThreadRoutine routine;
    void *argument;
};

// Copies the start block to the stack and frees the heap copy before the routine runs; the
// routine's int result is dropped and the thread returns null.
static void *Trampoline(void *data) {
    Start start = *(Start *)data;
    free(data);
    start.routine(start.argument);
    return nullptr;
}

int Thread_Create(ThreadHandle *handle, void *argument, ThreadRoutine routine) {
    DEBUG_ASSERT_POINTER(handle);
    DEBUG_ASSERT_POINTER(routine);
    *handle = nullptr;
    Start *start = (Start *)malloc(sizeof *start);
    if (start) {
        *start = Start{routine, argument};
        if (Platform_ThreadStart(handle, Trampoline, start))
            return 1;
        // Freed here only when the platform start failed; on success the new thread's Trampoline
        // frees it.
        free(start);
    }
    DEBUG_ERROR("Unable to create thread [%d]\n", errno);
    return 0;
}

void Thread_Exit(int32_t) {
    pthread_exit(nullptr);
}

int Thread_Terminate(ThreadHandle handle) {
    return Platform_ThreadCancel(handle);
}

int Thread_IsRunning(ThreadHandle handle) {
    return handle != nullptr && !Platform_ThreadJoin(handle, 0);
}

int Thread_WaitForExit(ThreadHandle handle, int32_t timeout) {
    if (timeout == THREAD_PLATFORM_INFINITE) {
        DEBUG_LOCK();
        Debug_Check(0, "Thread_WaitForExit expects THREAD_INFINITE != INFINITE");
    }
    if (!handle)
        return 1;
    if (timeout == THREAD_INFINITE || timeout > 0) {
        // A finite limit is counted in slices of 100 ms.
        int32_t limit = timeout == THREAD_INFINITE ? -1 : (timeout + 99) / 100 * 100;
        if (Platform_ThreadJoin(handle, limit))
            return 1;
        // A join that fails for any reason but a timeout returns 0 without cancelling the thread.
        if (errno != ETIMEDOUT) {
            DEBUG_ERROR("Failed to wait for thread to close\n");
            return 0;
        }
    }
    // Reached after a timed-out join, or at once for a timeout of 0 or less.
    Thread_Terminate(handle);
    return 0;
}

int Thread_Close(ThreadHandle *handle) {
    DEBUG_ASSERT_POINTER(handle);
    Platform_ThreadRelease(handle);
    return 1;
}
