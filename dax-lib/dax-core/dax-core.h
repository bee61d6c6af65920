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
// with "Error: " or "Notice: " go to standard error instead of the standard
// output handle.
#define DEBUG_ERRORS_TO_STDERR 0x20u

// ---- Mutexes and signals ---------------------------------------------------

#define MUTEX_NAME_SIZE 260

typedef struct MutexStruct {
    const char *type;
    std::atomic<PlatformLock *> handle; // created by the first lock
    // Its name in UTF-8 (plain heap), at most MUTEX_NAME_SIZE - 1 characters;
    // null: local to the process. Most mutexes have none, so none is kept.
    char *name;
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

// Adds to *flags the bits of the option words found among the command
// line's tokens (any case); leaves the other bits as they are.
int Debug_ParseOptions(uint32_t *flags, const char16_t *command_line);
// Sets the flags and, with DEBUG_FILE, the log file (deleted first unless
// DEBUG_APPEND); creates the diagnostics lock, named after the program file
// so that its processes share it. Without that lock Debug_Lock returns 0 and
// printing goes on unlocked. Call once, before other threads print.
int Debug_Init(const char16_t *log_name, uint32_t flags);
// Destroys the diagnostics lock; printing after it is unlocked.
int Debug_Shutdown(void);
uint32_t Debug_GetFlags(void);
// The handle that "debug" and "window" output and console lines go to
// (standard output unless a program that writes a body there moves them).
int Debug_SetOutputHandle(int32_t fd);
// What goes to standard output or error passes through hook instead of
// being written (null: written again), called under the diagnostics lock:
// a front end that draws a live area on a terminal keeps lines out of it.
typedef void (*DebugConsoleHook)(void *user, int32_t fd, const char *text, int32_t length);
int Debug_SetConsoleHook(DebugConsoleHook hook, void *user);

// ---- Diagnostics: locking and printing -------------------------------------

// Waits for the diagnostics lock and records the position for assertions.
// Each Debug_Lock is paired with exactly one Debug_Print, Debug_ConsolePrint,
// Debug_Check or Debug_Unlock, which releases it. 0 when there is no lock
// (before Debug_Init): the pair still works, unlocked.
int Debug_Lock(const char *file, uint32_t line);
int Debug_Unlock(void);
// Formats (the library's format: %~s for outside text) and writes the line,
// whole, to each output the flags route to, then releases the lock that
// Debug_Lock took. A null format is fatal.
int Debug_Print(const char *format, ...);
// Debug_Print to standard error (and the log), for what a user asked to see
// beside the report lines: request and response headers.
int Debug_PrintToStderr(const char *format, ...);
// Debug_Print without the release, for a message built of several prints
// under one lock.
int Debug_PrintNoLock(const char *format, ...);
// The bytes as they are, unlocked and unformatted.
int Debug_Write(const char *text, int32_t length);
// Takes and releases the lock itself: indent + 1 spaces, then the line.
int Debug_PrintIndented(int32_t indent, const char *format, ...);
// Sixteen bytes a line, hexadecimal and printable; each line takes and
// releases the lock itself.
int Debug_HexDump(const void *data, int32_t length);
// The calling thread's last platform error in words; 0 and nothing printed
// when there is none.
int Debug_PrintLastError(void);
// errno in words: 0 (and "") when it is 0. The text is static: it may be
// overwritten by the next call.
int Debug_GetErrnoText(const char **text);
// A status line on the console handle only (never the log), cut at 4 KiB;
// releases the lock as Debug_Print does. 0 when nothing was written.
int Debug_ConsolePrint(const char *format, ...);
// Blanks the console's line from the cursor to the right edge and returns
// the cursor to its start; 0 when the handle is not a terminal. Takes and
// releases the lock itself.
int Debug_ClearConsoleLine(void);

// ---- Diagnostics: assertions -----------------------------------------------

// The fatal end of the assertion macros below: the message names the
// position that the preceding Debug_Lock recorded, goes to the log and to the
// "Debug" box (on a windowed program's main thread) or standard error, and
// the process exits with 1.
[[noreturn]] void Debug_AssertPointer(const void *pointer);
[[noreturn]] void Debug_AssertType(const void *record, const char *actual_tag,
                                   const char *expected_tag);
// Fatal, as above, unless condition is exactly 1; else releases the lock
// that Debug_Lock took and returns 0.
int Debug_Check(int condition, const char *format, ...);
[[noreturn]] void Debug_Fatal(const char *format, ...);

// Debug_Lock takes the diagnostics lock with the caller's source position;
// the next Debug_Print (or Debug_Unlock) releases it.
#define DEBUG_LOCK() Debug_Lock(__FILE__, __LINE__)
// One error line: the lock with the source position, then "Error: " and the
// text. The format must be a literal: outside text is only ever an argument.
#define DEBUG_ERROR(...) (Debug_Lock(__FILE__, __LINE__), Debug_Print("Error: " __VA_ARGS__))
// A line for the user that is no failure ("Notice: " and the text), routed
// as errors are.
#define DEBUG_NOTICE(...) (Debug_Lock(__FILE__, __LINE__), Debug_Print("Notice: " __VA_ARGS__))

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

// A zeroed block, 16-byte aligned, between guard bytes, listed with the
// position when listing is on. Null, with a "Memory Tracking:" line, for a
// size that is not positive or when the heap has no room.
void *Memory_Alloc(int32_t size, const char *file, int32_t line);
// pointer is the address of the caller's pointer variable, set to null when
// the block is freed; size is the size it was allocated with. A damaged
// guard is reported and the block is then left as it is (0): freeing it
// would spread the damage.
int Memory_Free(void *pointer, int32_t size, const char *file, int32_t line);
// 0, with a report and a dump of the guard, when either guard was written
// over (or size is larger than the block listed at that address).
int Memory_CheckBlock(void *pointer, int32_t size, const char *file, int32_t line);
// Check, or print, every listed block; 0 when tracking is off.
int Memory_CheckAll(void);
int Memory_DumpAll(void);
// Starts tracking, listing each block when list_blocks is 1 (and the memory
// monitor thread with DEBUG_MEMTEST); may be called again to change listing.
int Memory_Init(int list_blocks);
// Reports every block still listed as "Not deallocated" and stops tracking;
// the blocks themselves stay valid.
int Memory_Shutdown(void);
// Live blocks and the bytes they span (rounded size + 24 each).
int Memory_GetUsage(int32_t *blocks, uint32_t *usage);

#define MEMORY_ALLOC(size) Memory_Alloc((int32_t)(size), __FILE__, __LINE__)
#define MEMORY_FREE(pointer, size) Memory_Free((pointer), (int32_t)(size), __FILE__, __LINE__)

// ---- Mutexes ---------------------------------------------------------------

// Mutex records use the plain heap and report without the diagnostics lock
// (which is one of them). The system object is made by the first lock, so a
// name set before it decides which lock it is.
int Mutex_Create(MutexStruct **mutex);
// A named mutex is one lock for every process of this user that names it
// (a 0600 lock file in the user's runtime directory); unnamed, it is local.
int Mutex_SetName(MutexStruct *mutex, const char16_t *name);
// Kept for callers that ask for it: a named lock is always per user here.
int Mutex_SetGlobal(MutexStruct *mutex, int32_t global);
// A wait of Mutex_Lock or Signal_Wait without a time limit (any negative
// timeout is one).
#define WAIT_NO_LIMIT (-1)
// Waits up to timeout ms (WAIT_NO_LIMIT: for ever) for the lock; 0 when
// the time ran out.
int Mutex_Lock(MutexStruct *mutex, int32_t timeout, const char *file, uint32_t line);
// 0, with a line naming the position, when the caller does not hold it.
int Mutex_Unlock(MutexStruct *mutex, const char *file, uint32_t line);
// Nobody may hold or wait for it; *mutex becomes null.
int Mutex_Destroy(MutexStruct **mutex);
// A created, not destroyed record (checked by its type tag).
int Mutex_IsValid(const MutexStruct *mutex);

// ---- Signals ---------------------------------------------------------------

// Not set at first; *signal is null when it could not be made.
int Signal_Create(SignalHandle *signal);
// state 1 sets it (waking every waiter until it is reset); anything else
// resets it.
int Signal_Set(SignalHandle signal, int32_t state);
// Waits up to timeout ms (WAIT_NO_LIMIT: for ever); *was_set says whether it
// was set (0 when the time ran out). 0 only when the wait itself failed.
int Signal_Wait(SignalHandle signal, int32_t *was_set, int32_t timeout, const char *file,
                int32_t line);
int Signal_Destroy(SignalHandle *signal);

// ---- Command line ----------------------------------------------------------

// The process's arguments as one UTF-16 line, owned by the platform layer
// for the life of the process.
int CommandLine_Get(const char16_t **command_line);
// The next token from *cursor: blanks and quotes before it are skipped, a
// leading '-' or '/' is dropped, and it runs to the next blank (or, after an
// opening quote, the next quote). *cursor is moved to its start and *end
// just past it; 0 at the end of the line.
int CommandLine_NextToken(const char16_t *command_line, const char16_t **cursor,
                          const char16_t **end);
int CommandLine_CountTokens(const char16_t *command_line, int32_t *count);
// Token index (from 0) copied whole; 0 when there is no such token or it
// does not fit in size characters with its terminator.
int CommandLine_GetToken(const char16_t *command_line, int32_t index, char16_t *buffer,
                         int32_t size);
// 1 when a token equals word, ignoring case.
int CommandLine_HasOption(const char16_t *command_line, const char16_t *word);

// ---- Module, paths and libraries -------------------------------------------

// The module (program or shared library) that holds this code.
int Module_GetHandle(ModuleHandle *handle);
// The full path of that module's file; 0 when it does not fit.
int Module_GetFileName(char16_t *buffer, int32_t size);
// A null handle names the program file.
int Module_GetFileNameOf(ModuleHandle handle, char16_t *buffer, int32_t size);
// The current directory with one trailing '/'; 0 when it does not fit.
int Path_GetCurrentDirectory(char16_t *buffer, int32_t size);
// The current directory as the system gives it; empty, and 0, on failure.
int Path_GetWorkingDirectory(char16_t *buffer, int32_t size);
// *handle is null, and 0, when the library cannot be loaded.
int Library_Load(const char16_t *name, LibraryHandle *handle);
int Library_GetProc(LibraryHandle handle, const char *name, void **proc);
// Unloads it (a null handle is fine) and sets *handle to null.
int Library_Free(LibraryHandle *handle);

// ---- Time and durations ----------------------------------------------------

// Wall-clock seconds since 1970: whole, and to the millisecond.
int Time_GetSeconds(double *seconds);
int Time_GetPrecise(double *seconds);
// Years of 365 days down to milliseconds, each truncated; a negative or
// non-finite duration (no speed yet) counts as 0.
int Time_SplitDuration(double seconds, int32_t *milliseconds, int32_t *secs, int32_t *minutes,
                       int32_t *hours, int32_t *days, int32_t *weeks, int32_t *years);
// The units that flags select, largest first ("1hrs 5min"; TIME_SHORT_UNITS
// "1h 5m", TIME_LONG_UNITS "1 hours 5 minutes", TIME_CLOCK "01:05"); units
// that count 0 are left out unless TIME_SHOW_ZERO. 0 when the text is empty.
int Time_FormatDuration(double seconds, uint32_t flags, char *buffer, int32_t size);
