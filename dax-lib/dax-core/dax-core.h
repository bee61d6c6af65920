// Runtime core: diagnostics, tracked memory, mutexes and signals, command
// line, module and paths, time and durations. Builds on platform/posix.
//
// The rules every module follows:
// - Errors: a call returns 1 (done) or 0 (not done, and it says what it left
//   in its contract); out-values are defined either way. Callers check
//   every result they can act on. One line per error: DEBUG_ERROR, whose
//   format is a literal; outside text is an argument shown with %~s.
// - Memory: records and buffers that cross a module's boundary are tracked
//   (MEMORY_ALLOC / MEMORY_FREE): an allocation may fail, returns null, and
//   is checked. Inside a function C++ containers and std::thread may be
//   used; a failure of theirs (an exception) is caught where a fallback
//   exists (a thread that cannot start: the work is done in place) and is
//   otherwise as fatal as in any C++ program.
// - Threads and locks: MutexStruct where the diagnostics should name the
//   taker or processes share the lock; std::mutex for a leaf private to one
//   file. Each lock says next to it what it guards and what may be taken
//   inside it (docs/ARCHITECTURE.md lists the orders).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/posix/platform.h"

// ---- Diagnostics flag word -------------------------------------------------

#define DEBUG_WINDOW 0x1u       // "window": the terminal serves as the console
#define DEBUG_FILE 0x2u         // "file" (and "perthread"): append to the log file
#define DEBUG_VERBOSE 0x4u      // "verbose": process/thread/time prefix on every print
#define DEBUG_APPEND 0x8u       // "append": keep the previous run's log file
#define DEBUG_STDOUT 0x10u      // "debug": also write to standard output
#define DEBUG_PER_THREAD 0x100u // "perthread": one log file per thread
#define DEBUG_MEMTEST 0x4000u   // "memtest": run the memory monitor thread
// Set by a terminal program, never by an option word: messages that begin
// with "Error: " go to standard error instead of the standard output handle.
#define DEBUG_ERRORS_TO_STDERR 0x20u

// ---- Mutexes and signals ---------------------------------------------------

#define MUTEX_NAME_SIZE 260

typedef struct MutexStruct {
    const char *type;
    std::atomic<PlatformLock *> handle; // created by the first lock
    char16_t name[MUTEX_NAME_SIZE];     // empty: local to the process
    int32_t global;
} MutexStruct;

extern const char MUTEX_TYPE[];

// A manual-reset event; a bare handle, no record.
typedef PlatformEvent *SignalHandle;

// ---- Command line, module and libraries ------------------------------------

typedef void *ModuleHandle;
typedef void *LibraryHandle;

// ---- Time and durations ----------------------------------------------------

#define TIME_WEEKS 0x1u
#define TIME_DAYS 0x2u
#define TIME_HOURS 0x4u
#define TIME_MINUTES 0x8u
#define TIME_SECONDS 0x10u
#define TIME_MILLISECONDS 0x20u
#define TIME_YEARS 0x40u
#define TIME_SHORT_UNITS 0x100u
#define TIME_LONG_UNITS 0x200u
#define TIME_SHOW_ZERO 0x400u
#define TIME_CLOCK 0x800u
#define TIME_ALL_UNITS 0x7Fu

// ---- Diagnostics: start and end --------------------------------------------

int Debug_ParseOptions(uint32_t *flags, const char16_t *command_line);
int Debug_Init(const char16_t *log_name, uint32_t flags);
int Debug_Shutdown(void);
uint32_t Debug_GetFlags(void);
// The handle that "debug" and "window" output and console lines go to
// (standard output unless a program that writes a body there moves them).
int Debug_SetOutputHandle(int32_t fd);

// ---- Diagnostics: locking and printing -------------------------------------

int Debug_Lock(const char *file, uint32_t line);
int Debug_Unlock(void);
int Debug_Print(const char *format, ...);
int Debug_PrintNoLock(const char *format, ...);
int Debug_Write(const char *text, int32_t length);
int Debug_PrintIndented(int32_t indent, const char *format, ...);
int Debug_HexDump(const void *data, int32_t length);
int Debug_PrintLastError(void);
// errno in words: 0 (and "") when it is 0. The text is static: it may be
// overwritten by the next call.
int Debug_GetErrnoText(const char **text);
int Debug_ConsolePrint(const char *format, ...);
int Debug_ClearConsoleLine(void);

// ---- Diagnostics: assertions -----------------------------------------------

[[noreturn]] void Debug_AssertPointer(const void *pointer);
[[noreturn]] void Debug_AssertType(const void *record, const char *actual_tag,
                                   const char *expected_tag);
int Debug_Check(int condition, const char *format, ...);
[[noreturn]] void Debug_Fatal(const char *format, ...);

// Debug_Lock takes the diagnostics lock with the caller's source position;
// the next Debug_Print (or Debug_Unlock) releases it.
#define DEBUG_LOCK() Debug_Lock(__FILE__, __LINE__)
// One error line: the lock with the source position, then "Error: " and the
// text. The format must be a literal: outside text is only ever an argument.
#define DEBUG_ERROR(...) (Debug_Lock(__FILE__, __LINE__), Debug_Print("Error: " __VA_ARGS__))

#define DEBUG_ASSERT_POINTER(pointer)                                                              \
    do {                                                                                           \
        if ((pointer) == nullptr) {                                                                \
            Debug_Lock(__FILE__, __LINE__);                                                        \
            Debug_AssertPointer((const void *)(pointer));                                          \
        }                                                                                          \
    } while (0)

#define DEBUG_ASSERT_TYPE(record, tag)                                                             \
    do {                                                                                           \
        DEBUG_ASSERT_POINTER(record);                                                              \
        if ((record)->type != (tag)) {                                                             \
            Debug_Lock(__FILE__, __LINE__);                                                        \
            Debug_AssertType(record, (record)->type, tag);                                         \
        }                                                                                          \
    } while (0)

// ---- Tracked memory --------------------------------------------------------

void *Memory_Alloc(int32_t size, const char *file, int32_t line);
// pointer is the address of the caller's pointer variable
int Memory_Free(void *pointer, int32_t size, const char *file, int32_t line);
int Memory_CheckBlock(void *pointer, int32_t size, const char *file, int32_t line);
int Memory_CheckAll(void);
int Memory_DumpAll(void);
int Memory_Init(int list_blocks);
int Memory_Shutdown(void);
// Live blocks and the bytes they span (rounded size + 24 each).
int Memory_GetUsage(int32_t *blocks, uint32_t *usage);

#define MEMORY_ALLOC(size) Memory_Alloc((int32_t)(size), __FILE__, __LINE__)
#define MEMORY_FREE(pointer, size) Memory_Free((pointer), (int32_t)(size), __FILE__, __LINE__)

// ---- Mutexes ---------------------------------------------------------------

int Mutex_Create(MutexStruct **mutex);
int Mutex_SetName(MutexStruct *mutex, const char16_t *name);
int Mutex_SetGlobal(MutexStruct *mutex, int32_t global);
// A wait of Mutex_Lock or Signal_Wait without a time limit (any negative
// timeout is one).
#define WAIT_NO_LIMIT (-1)
// Waits up to timeout ms (WAIT_NO_LIMIT: for ever) for the lock; 0 when
// the time ran out.
int Mutex_Lock(MutexStruct *mutex, int32_t timeout, const char *file, uint32_t line);
int Mutex_Unlock(MutexStruct *mutex, const char *file, uint32_t line);
int Mutex_Destroy(MutexStruct **mutex);
int Mutex_IsValid(const MutexStruct *mutex);

// ---- Signals ---------------------------------------------------------------

int Signal_Create(SignalHandle *signal);
int Signal_Set(SignalHandle signal, int32_t state);
int Signal_Wait(SignalHandle signal, int32_t *was_set, int32_t timeout, const char *file,
                int32_t line);
int Signal_Destroy(SignalHandle *signal);

// ---- Command line ----------------------------------------------------------

int CommandLine_Get(const char16_t **command_line);
int CommandLine_NextToken(const char16_t *command_line, const char16_t **cursor,
                          const char16_t **end);
int CommandLine_CountTokens(const char16_t *command_line, int32_t *count);
int CommandLine_GetToken(const char16_t *command_line, int32_t index, char16_t *buffer,
                         int32_t size);
int CommandLine_HasOption(const char16_t *command_line, const char16_t *word);

// ---- Module, paths and libraries -------------------------------------------

int Module_GetHandle(ModuleHandle *handle);
int Module_GetFileName(char16_t *buffer, int32_t size);
int Module_GetFileNameOf(ModuleHandle handle, char16_t *buffer, int32_t size);
int Path_GetCurrentDirectory(char16_t *buffer, int32_t size);
int Path_GetWorkingDirectory(char16_t *buffer, int32_t size);
int Library_Load(const char16_t *name, LibraryHandle *handle);
int Library_GetProc(LibraryHandle handle, const char *name, void **proc);
int Library_Free(LibraryHandle *handle);

// ---- Time and durations ----------------------------------------------------

int Time_GetSeconds(double *seconds);
int Time_GetPrecise(double *seconds);
int Time_SplitDuration(double seconds, int32_t *milliseconds, int32_t *secs, int32_t *minutes,
                       int32_t *hours, int32_t *days, int32_t *weeks, int32_t *years);
int Time_FormatDuration(double seconds, uint32_t flags, char *buffer, int32_t size);
