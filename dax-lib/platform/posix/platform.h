// The operating-system services the library is built on, in their POSIX form.
// Texts at this level are UTF-8 (`char`), except the process command line,
// which the library reads as UTF-16. Results are 1 for success and 0 for
// failure; a failure leaves its reason in the last error (errno).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Records ---------------------------------------------------------------

typedef struct PlatformThread PlatformThread;       // a started thread
typedef struct PlatformEvent PlatformEvent;         // manual-reset event
typedef struct PlatformLock PlatformLock;           // recursive lock, local or named per user
typedef struct PlatformSemaphore PlatformSemaphore; // counting wake-ups

typedef void (*PlatformMessageBoxHook)(const char *title, const char *text);

// ---- UTF-8 ----------------------------------------------------------------

// The one UTF-8 decoder of the library. Reads the sequence at the start of
// in (left bytes): its length (1 to 4) with *code, or 0 when it is no valid
// sequence (an overlong form, a surrogate, a code above U+10FFFF, a lone or
// missing continuation byte, or cut off by left), *code then U+FFFD. A
// caller that goes on steps over one byte.
int32_t Platform_DecodeUtf8(const unsigned char *in, size_t left, uint32_t *code);

// ---- Command line ----------------------------------------------------------

// Builds the command line from argv: arguments joined by single spaces, an
// argument that is empty or holds a space wrapped in double quotes.
void Platform_SetArguments(int argc, char **argv);
// The command line as UTF-16; read from /proc/self/cmdline when no
// arguments were set. Never null.
const char16_t *Platform_GetCommandLine(void);

// ---- Module, directories and dynamic libraries -----------------------------

// Paths are written whole or not at all (0, ENAMETOOLONG).
int Platform_GetExecutablePath(char *buffer, size_t size);
// The load address of the program or shared object holding address; null
// when none does.
void *Platform_GetModuleBase(const void *address);
// The file of the module loaded at base (the program's own path for it).
int Platform_GetModulePath(void *base, char *buffer, size_t size);
int Platform_GetCurrentDirectory(char *buffer, size_t size);
// Every symbol bound at load, none shared with later loads; null on failure.
void *Platform_LibraryLoad(const char *path);
void *Platform_LibrarySymbol(void *library, const char *name);
void Platform_LibraryFree(void *library);

// ---- Processes, threads and time -------------------------------------------

uint32_t Platform_GetProcessId(void);
// The kernel's id of the calling thread (the process id on the main thread).
uint32_t Platform_GetThreadId(void);
int Platform_IsMainThread(void);
// A joinable thread; *thread is the caller's to release. 0 with the reason
// in the last error, *thread untouched, when it cannot start.
int Platform_ThreadStart(PlatformThread **thread, void *(*routine)(void *), void *argument);
// timeout_ms below 0 waits without limit; 1 when the thread ended (and was reaped)
int Platform_ThreadJoin(PlatformThread *thread, int32_t timeout_ms);
int Platform_ThreadCancel(PlatformThread *thread);
// Frees the record; a thread still running is detached.
void Platform_ThreadRelease(PlatformThread **thread);
void Platform_Sleep(uint32_t milliseconds);
void Platform_GetRealTime(int64_t *seconds, int32_t *milliseconds);
double Platform_GetMonotonicSeconds(void);
// Hands the heap's free pages back to the system (they stay reserved for the
// process until then); for after a burst of work whose memory is gone.
void Platform_ReturnFreeMemory(void);

// ---- Manual-reset events ---------------------------------------------------

// Not set at first.
int Platform_EventCreate(PlatformEvent **event);
// state 1 sets it and wakes every waiter; anything else resets it.
int Platform_EventSet(PlatformEvent *event, int state);
// 1 when set within timeout_ms (below 0: no limit), 0 on time-out, -1 on failure
int Platform_EventWait(PlatformEvent *event, int32_t timeout_ms);
void Platform_EventDestroy(PlatformEvent **event);

// ---- Counting semaphores --------------------------------------------------

// A count of 0; each post lets one wait through.
int Platform_SemaphoreCreate(PlatformSemaphore **semaphore);
int Platform_SemaphorePost(PlatformSemaphore *semaphore);
// 1 when a post was taken within timeout_ms (below 0: no limit), 0 otherwise
int Platform_SemaphoreWait(PlatformSemaphore *semaphore, int32_t timeout_ms);
void Platform_SemaphoreDestroy(PlatformSemaphore **semaphore);

// ---- Recursive locks -------------------------------------------------------

// An empty or null name makes a lock local to the process. A named lock is
// shared by every lock of that name in this process and, through a 0600 lock
// file in the user's runtime directory, by the user's other processes; a
// process that dies holding it releases it.
int Platform_LockCreate(PlatformLock **lock, const char *name);
// timeout_ms below 0 waits without limit
int Platform_LockAcquire(PlatformLock *lock, int32_t timeout_ms);
// 0 with EPERM when the calling thread does not hold the lock
int Platform_LockRelease(PlatformLock *lock);
void Platform_LockDestroy(PlatformLock **lock);
// The directory that holds the named locks' files (created 0700 if needed).
int Platform_GetRuntimeDirectory(char *buffer, size_t size);

// ---- Files used by the diagnostics layer -----------------------------------

// Opens, appends all (the file made 0600 when new) and closes, so writers
// of several threads or processes never cut each other's lines.
int Platform_AppendToFile(const char *path, const char *data, size_t length);
int Platform_DeleteFile(const char *path);

// ---- Terminal --------------------------------------------------------------

// Writes all of it (over short writes and interruptions), first erasing a
// status line shown on that terminal. 0, with errno set, when it could not
// (EPIPE for a closed pipe, ENOSPC for a full file).
int Platform_Write(int fd, const char *data, size_t length);
// Width of the terminal on fd and the column its cursor is at, as far as this
// process wrote it; 0 when fd is not a terminal.
int Platform_ConsoleGetInfo(int fd, int *width, int *column);
// A status line drawn on a terminal (cursor back at its start): the next
// write to that terminal first erases it, so other lines never mix with it.
void Platform_ConsoleSetStatusShown(int fd, int shown);

// ---- Errors and the fatal message box --------------------------------------

// errno, per thread.
int Platform_GetLastError(void);
void Platform_SetLastError(int code);
// The system's text for an error code, ending in "\n".
void Platform_GetErrorText(int code, char *buffer, size_t size);
// A windowed program installs a hook that shows a message box on its main thread.
void Platform_SetMessageBoxHook(PlatformMessageBoxHook hook);
PlatformMessageBoxHook Platform_GetMessageBoxHook(void);
