// Threads with bounded exit waits, and the process-wide pool of worker
// threads that runs queued jobs. Builds on dax-core and the platform layer (threads, events).
#pragma once

#include <cstdint>

#include "platform/posix/platform.h"

// ---- Constants and types ---------------------------------------------------

#define THREAD_INFINITE 268435455                      // the library's wait-forever value
#define THREAD_PLATFORM_INFINITE ((int32_t)0xFFFFFFFF) // refused by the waits
#define THREAD_POOL_MAX_JOBS 10000

typedef PlatformThread *ThreadHandle;
typedef int (*ThreadRoutine)(void *argument);
// Called while ThreadPool_WaitForExit waits, so a window keeps handling its events.
typedef void (*ThreadPoolEventHook)(void);

// ---- Threads ---------------------------------------------------------------

int Thread_Create(ThreadHandle *handle, void *argument, ThreadRoutine routine);
[[noreturn]] void Thread_Exit(int32_t code);
// Cancels the thread at its next cancellation point (a blocking call).
int Thread_Terminate(ThreadHandle handle);
int Thread_IsRunning(ThreadHandle handle);
int Thread_WaitForExit(ThreadHandle handle, int32_t timeout);
// Releases the handle; a thread still running goes on, detached.
int Thread_Close(ThreadHandle *handle);

// ---- Thread pool -----------------------------------------------------------

int ThreadPool_Create(void);
int ThreadPool_SetThreadCount(int32_t count);
int ThreadPool_AddJob(void *argument, ThreadRoutine routine);
int ThreadPool_WaitForExit(int32_t timeout);
int ThreadPool_Destroy(void);
void ThreadPool_SetEventHook(ThreadPoolEventHook hook);
// Jobs queued (waiting or running) and workers counted as existing.
int ThreadPool_GetStatus(int32_t *queued, int32_t *workers);
