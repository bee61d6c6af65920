// Threads with bounded exit waits, and pools of worker threads that run
// queued jobs: the process's (ThreadPool_*) and those a caller makes for
// itself (Pool_*), each with its own workers, jobs and event hook. Builds on dax-core and the
// platform layer (threads, events).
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

// Starts routine(argument) on a new thread; the handle must be closed
// (Thread_Close) whether or not it was waited for. *handle is null, and 0
// with an error line, when the thread could not start.
int Thread_Create(ThreadHandle *handle, void *argument, ThreadRoutine routine);
// Ends the calling thread; its routine's result is not used.
[[noreturn]] void Thread_Exit(int32_t code);
// Cancels the thread at its next cancellation point (a blocking call).
int Thread_Terminate(ThreadHandle handle);
int Thread_IsRunning(ThreadHandle handle);
// Waits up to timeout ms (rounded up to 100 ms; THREAD_INFINITE for ever,
// THREAD_PLATFORM_INFINITE is fatal). A thread that has not ended by then
// is cancelled (Thread_Terminate) and the result is 0; a timeout of 0 or
// less cancels at once. A null handle is an ended thread.
int Thread_WaitForExit(ThreadHandle handle, int32_t timeout);
// Releases the handle; a thread still running goes on, detached.
int Thread_Close(ThreadHandle *handle);

// ---- Thread pools ----------------------------------------------------------

typedef struct PoolStruct PoolStruct;

// A pool of the caller's own, with no workers yet; 0, *pool null, when its
// memory, locks or signals could not be made.
int Pool_Create(PoolStruct **pool);
// As ThreadPool_Destroy for this pool, then frees it; *pool is null. Never
// from one of its own jobs (it waits for them).
void Pool_Destroy(PoolStruct **pool);
// The calls below do for the given pool what ThreadPool_* with the same
// name do for the process's.
int Pool_SetThreadCount(PoolStruct *pool, int32_t count);
int Pool_AddJob(PoolStruct *pool, void *argument, ThreadRoutine routine);
int Pool_WaitForExit(PoolStruct *pool, int32_t timeout);
void Pool_SetEventHook(PoolStruct *pool, ThreadPoolEventHook hook);
int Pool_GetStatus(PoolStruct *pool, int32_t *queued, int32_t *workers);
// The process's pool, for callers that take any pool (valid between
// ThreadPool_Create and ThreadPool_Destroy).
PoolStruct *ThreadPool_GetPool(void);

// One pool per process, with no workers yet. 0 when its locks and signals
// could not be made; the pool then refuses every job.
int ThreadPool_Create(void);
// Starts workers up to count at once; surplus workers end after their
// current job. A worker that cannot start is not counted (the waits then
// run jobs on the caller), and the result is still 1; 0 only when the pool
// cannot be locked.
int ThreadPool_SetThreadCount(int32_t count);
// Queues a job for the next free worker. Beyond
// THREAD_POOL_MAX_JOBS jobs wait in an overflow queue and take slots as
// they free. 0 only when the pool cannot be locked: the job is not stored
// and the caller still owns its argument.
int ThreadPool_AddJob(void *argument, ThreadRoutine routine);
// Waits up to timeout ms (THREAD_INFINITE for ever) until no job is queued
// or running, calling the event hook at least every 10 ms; with no worker
// the calling thread runs the jobs itself. 0 when the time ran out.
int ThreadPool_WaitForExit(int32_t timeout);
// Signals the workers to end, waits for each, reports any job never run and
// destroys the pool's locks. Jobs still running are waited for, not cut.
int ThreadPool_Destroy(void);
void ThreadPool_SetEventHook(ThreadPoolEventHook hook);
// Jobs queued (waiting or running) and workers counted as existing.
int ThreadPool_GetStatus(int32_t *queued, int32_t *workers);
