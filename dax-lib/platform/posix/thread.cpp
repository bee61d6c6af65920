// Threads, process and thread ids, sleeps, clocks, and the heap's free pages.
#include "platform/posix/platform.h"
#include "platform/posix/timespec.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// joined records that the thread was reaped. A later join then returns 1 at once, cancel refuses,
// and release does not detach it.
struct PlatformThread {
    pthread_t thread;
    bool joined;
};

uint32_t Platform_GetProcessId(void) {
    return (uint32_t)getpid();
}

// Asked of the system once per thread, since locks ask for it on every
// acquire and release; a forked child asks again.
static thread_local uint32_t thread_id = 0;

// This runs in a forked child, whose one thread has a new id. The parent's cached id would be
// wrong there.
static void ForgetThreadId(void) {
    thread_id = 0;
}

uint32_t Platform_GetThreadId(void) {
    if (thread_id == 0) {
        // A static local is initialised once even across threads, so the fork handler is
        // registered by the first lookup only.
        static int registered = pthread_atfork(nullptr, nullptr, ForgetThreadId);
        (void)registered;
        thread_id = (uint32_t)syscall(SYS_gettid);
    }
    return thread_id;
}

int Platform_IsMainThread(void) {
    // On Linux the main thread's id equals the process id.
    return (pid_t)Platform_GetThreadId() == getpid();
}

int Platform_ThreadStart(PlatformThread **thread, void *(*routine)(void *), void *argument) {
    if (!thread || !routine)
        return 0;
    // calloc zeroes the record, so joined starts out false.
    PlatformThread *record = (PlatformThread *)calloc(1, sizeof *record);
    if (!record)
        return 0;
    int error = pthread_create(&record->thread, nullptr, routine, argument);
    if (error != 0) {
        free(record);
        errno = error;
        return 0;
    }
    *thread = record;
    return 1;
}

int Platform_ThreadJoin(PlatformThread *thread, int32_t timeout_ms) {
    if (!thread)
        return 0;
    if (thread->joined)
        return 1;
    int error;
    if (timeout_ms < 0) {
        error = pthread_join(thread->thread, nullptr);
    } else {
        // pthread_timedjoin_np takes an absolute deadline on CLOCK_REALTIME. Example: 1500 ms
        // means now plus 1 s plus 500 ms. A time-out comes back as ETIMEDOUT in errno.
        struct timespec deadline = Timespec_After(CLOCK_REALTIME, timeout_ms);
        error = pthread_timedjoin_np(thread->thread, nullptr, &deadline);
    }
    if (error != 0) {
        errno = error;
        return 0;
    }
    thread->joined = true;
    return 1;
}

int Platform_ThreadCancel(PlatformThread *thread) {
    // A thread already reaped cannot be cancelled. This refusal returns 0 without setting errno.
    if (!thread || thread->joined)
        return 0;
    int error = pthread_cancel(thread->thread);
    if (error != 0) {
        errno = error;
        return 0;
    }
    return 1;
}

void Platform_ThreadRelease(PlatformThread **thread) {
    if (!thread || !*thread)
        return;
    if (!(*thread)->joined)
        pthread_detach((*thread)->thread);
    free(*thread);
    *thread = nullptr;
}

void Platform_Sleep(uint32_t milliseconds) {
    // The milliseconds are split into seconds and nanoseconds. Example: 2500 ms gives {2,
    // 500000000}.
    struct timespec delay = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into delay, so after a signal the loop sleeps only
    // the rest.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void Platform_GetRealTime(int64_t *seconds, int32_t *milliseconds) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (seconds)
        *seconds = (int64_t)now.tv_sec;
    if (milliseconds)
        *milliseconds = (int32_t)(now.tv_nsec / 1000000L);
}

double Platform_GetMonotonicSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

void Platform_ReturnFreeMemory(void) {
    malloc_trim(0);
}
