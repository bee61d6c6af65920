// The process-wide debug log: option words, routing to standard output and
// log files, the cross-process debug lock, hex dumps, the console status
// line and the fatal assertions.
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Each formatted print for the console status line and for fatal messages is cut to fit this many
// bytes, while routed prints use a growing string and have no such limit.
static const int MESSAGE_SIZE = 4096;
// The dialog text of a fatal message is cut to this size; the complete text still goes to the log
// and, off the windowed main thread, to standard error.
static const int BOX_SIZE = 512;
// This is the length, in UTF-16 units, of the log name and of the module path hashed for the mutex
// name; each conversion to UTF-8 uses three times as many bytes.
static const int NAME_SIZE = 260;

// These are the option bits set by Debug_Init; every print reads them fresh, so a later Debug_Init
// changes routing at once.
static std::atomic<uint32_t> debug_flags{0};
static char16_t log_name[NAME_SIZE];
// This stays -1 until Debug_Init or Debug_SetOutputHandle sets it; while it is negative, nothing
// goes to the console and errors are not redirected, but the log file is still written.
static std::atomic<int> stdout_fd{-1};
// The diagnostics lock (shared by the processes of one program file): taken
// by Debug_Lock, released by the Debug_Print that follows. It is the last
// lock taken: code that holds it prints and takes no other.
static std::atomic<MutexStruct *> debug_mutex{nullptr};
// Recorded by each thread's Debug_Lock, also when there is no debug mutex
// yet, so that an assertion always names the place that checked.
static thread_local const char *locked_file = nullptr;
static thread_local uint32_t locked_line = 0;

// NullArgument and Debug_AssertPointer share this format, so both report the pointer, the file and
// the line recorded by this thread's last Debug_Lock.
static const char ASSERT_POINTER_FORMAT[] = "ASSERT: Invalid pointer `%s'\n\t@ %s, Line %u\n";

// ---- Output ----------------------------------------------------------------

// The per-thread log name: "-%04X" and the thread id before the last '.'.
static void PerThreadName(char16_t *name, int32_t size) {
    // With no '.' in the name, the plain log name is used. For example, "app.log" on thread 0x1A2B
    // becomes "app-1A2B.log".
    String_CopyWide(name, log_name, size);
    const char16_t *dot;
    if (!String_FindLastCharWide(name, u'.', &dot))
        return;
    char16_t rest[NAME_SIZE];
    // The suffix is copied aside first because the formatted write over name at the dot overwrites
    // it.
    String_CopyWide(rest, dot, NAME_SIZE);
    int32_t at = (int32_t)(dot - name);
    String_FormatWide(name + at, size - at, u"-%04X%s", Platform_GetThreadId(), rest);
}

// Set and read under the diagnostics lock (and before other threads print).
static DebugConsoleHook console_hook = nullptr;
static void *console_hook_user = nullptr;

static void WriteConsole(int fd, const char *text, int32_t length) {
    if (console_hook)
        console_hook(console_hook_user, fd, text, length);
    else
        Platform_Write(fd, text, (size_t)length);
}

static void RouteTo(int fd, const char *text, int32_t length) {
    if (length <= 0)
        return;
    uint32_t flags = debug_flags.load();
    // An "Error: " or "Notice: " line moves to standard error only when a console descriptor
    // exists; for example, "Error: disk" (11 bytes) goes to descriptor 2.
    if ((flags & DEBUG_ERRORS_TO_STDERR) && fd >= 0 &&
        ((length >= 7 && String_EqualsN(text, "Error: ", 7)) ||
         (length >= 8 && String_EqualsN(text, "Notice: ", 8))))
        fd = STDERR_FILENO;
    if ((flags & (DEBUG_WINDOW | DEBUG_STDOUT)) && fd >= 0)
        WriteConsole(fd, text, length);
    // An empty log name turns off file output even when DEBUG_FILE is set.
    if ((flags & DEBUG_FILE) && log_name[0]) {
        char16_t name[NAME_SIZE];
        if (flags & DEBUG_PER_THREAD)
            PerThreadName(name, NAME_SIZE);
        else
            String_CopyWide(name, log_name, NAME_SIZE);
        // Each UTF-16 unit needs at most three UTF-8 bytes, so any name that fits NAME_SIZE
        // converts whole.
        char path[NAME_SIZE * 3];
        String_WideToUtf8(path, name, (int32_t)sizeof path);
        Platform_AppendToFile(path, text, (size_t)length);
    }
}

static void Route(const char *text, int32_t length) {
    RouteTo(stdout_fd.load(), text, length);
}

static bool Routed(void) {
    return (debug_flags.load() & (DEBUG_WINDOW | DEBUG_STDOUT | DEBUG_FILE)) != 0;
}

static void WritePrefix(void) {
    if (!(debug_flags.load() & DEBUG_VERBOSE))
        return;
    double now;
    Time_GetSeconds(&now);
    char prefix[64];
    // The prefix is the process id and the thread id, each in at least four hex digits, then the
    // seconds rounded to a whole number; for example, process 0x12 and thread 0x34 give
    // "00120034:1234 ".
    int length = String_Format(prefix, (int32_t)sizeof prefix, "%04X%04X:%.0f ",
                               Platform_GetProcessId(), Platform_GetThreadId(), now);
    Route(prefix, length);
}

static int AppendMessage(void *context, const char *piece, int32_t length, int32_t *written) {
    // This sink takes each formatted piece whole and reports every byte as written, so the
    // formatter never has to cut the text.
    static_cast<std::string *>(context)->append(piece, (size_t)length);
    *written = length;
    return 1;
}

// A line of any length: a long address is never cut, nor its line end.
static void RouteFormatted(const char *format, va_list arguments) {
    std::string message;
    message.reserve(256);
    String_FormatToSink(format, arguments, &message, AppendMessage);
    Route(message.data(), (int32_t)message.size());
}

// The "Debug" box of a windowed program's main thread; elsewhere the whole
// text goes to standard error, so nothing waits for a reader.
static void ShowBox(const char *box, const char *message) {
    PlatformMessageBoxHook hook = Platform_GetMessageBoxHook();
    // The dialog is used only when a hook is installed and the caller is the main thread.
    if (hook && Platform_IsMainThread())
        hook("Debug", box);
    else
        Platform_Write(STDERR_FILENO, message, (size_t)String_Length(message));
}

// A null argument of the diagnostics layer itself: no lock, no log.
[[noreturn]] static void NullArgument(void) {
    char box[BOX_SIZE];
    String_Format(box, BOX_SIZE, ASSERT_POINTER_FORMAT, (const char *)nullptr, locked_file,
                  locked_line);
    ShowBox(box, box);
    // This exits without Debug_Unlock, since a null argument reaches here before any lock of this
    // layer's own.
    exit(1);
}

// ---- Start and end ---------------------------------------------------------

int Debug_ParseOptions(uint32_t *flags, const char16_t *command_line) {
    static const struct {
        const char16_t *word;
        uint32_t bits;
    } options[] = {
        {u"verbose", DEBUG_VERBOSE},
        {u"window", DEBUG_WINDOW},
        {u"append", DEBUG_APPEND},
        {u"debug", DEBUG_STDOUT},
        {u"file", DEBUG_FILE},
        {u"memtest", DEBUG_MEMTEST},
        {u"perthread", DEBUG_FILE | DEBUG_PER_THREAD},
    };
    // Options only add bits: bits already in *flags stay set, and "perthread" also turns on file
    // output.
    DEBUG_ASSERT_POINTER(flags);
    DEBUG_ASSERT_POINTER(command_line);
    for (const auto &option : options) {
        if (CommandLine_HasOption(command_line, option.word))
            *flags |= option.bits;
    }
    return 1;
}

int Debug_Init(const char16_t *name, uint32_t flags) {
    debug_flags.store(flags);
    // The log name is kept only for file output with a given name; otherwise any earlier name
    // stays in use.
    if ((flags & DEBUG_FILE) && name) {
        String_CopyWide(log_name, name, NAME_SIZE);
        // Without "append", every start begins with an empty log file.
        if (!(flags & DEBUG_APPEND)) {
            char path[NAME_SIZE * 3];
            String_WideToUtf8(path, log_name, (int32_t)sizeof path);
            Platform_DeleteFile(path);
        }
    }
    // "window" has no console to open here: the terminal on standard output
    // serves as the console.
    if (stdout_fd.load() < 0)
        stdout_fd.store(STDOUT_FILENO);
    // A later Debug_Init keeps the mutex it already has. If creation fails, debug_mutex stays null
    // and Debug_Lock returns 0.
    if (!debug_mutex.load()) {
        char16_t path[NAME_SIZE] = {0};
        Module_GetFileName(path, NAME_SIZE);
        uint32_t crc;
        String_ChecksumWide(path, &crc);
        char16_t mutex_name[NAME_SIZE];
        // The name comes from a checksum of this program's file path, so only processes of the
        // same program file share the lock.
        String_FormatWide(mutex_name, NAME_SIZE, u"Global\\DaxLibDebug@%08X", crc);
        MutexStruct *mutex = nullptr;
        if (Mutex_Create(&mutex)) {
            Mutex_SetName(mutex, mutex_name);
            Mutex_SetGlobal(mutex, 1);
            debug_mutex.store(mutex);
        }
    }
    return 1;
}

int Debug_Shutdown(void) {
    // The exchange clears the shared pointer before the mutex is destroyed, so a second shutdown
    // finds null and does nothing.
    MutexStruct *mutex = debug_mutex.exchange(nullptr);
    if (mutex)
        Mutex_Destroy(&mutex);
    return 1;
}

uint32_t Debug_GetFlags(void) {
    return debug_flags.load();
}

int Debug_SetOutputHandle(int32_t fd) {
    stdout_fd.store(fd);
    return 1;
}

int Debug_SetConsoleHook(DebugConsoleHook hook, void *user) {
    DEBUG_LOCK();
    console_hook = hook;
    console_hook_user = user;
    Debug_Unlock();
    return 1;
}

// ---- Locking and printing --------------------------------------------------

int Debug_Lock(const char *file, uint32_t line) {
    // The position is recorded before the mutex is checked, so assertions can name it even without
    // a lock.
    locked_file = file;
    locked_line = line;
    MutexStruct *mutex = debug_mutex.load();
    return Mutex_IsValid(mutex) && Mutex_Lock(mutex, WAIT_NO_LIMIT, file ? file : "", line);
}

int Debug_Unlock(void) {
    return Mutex_Unlock(debug_mutex.load(), __FILE__, __LINE__);
}

// This prints without touching the lock, for callers that must not take it, such as the mutex
// layer reporting its own failures.
int Debug_PrintNoLock(const char *format, ...) {
    if (!format)
        NullArgument();
    if (!Routed())
        return 1;
    WritePrefix();
    va_list arguments;
    va_start(arguments, format);
    RouteFormatted(format, arguments);
    va_end(arguments);
    return 1;
}

int Debug_Print(const char *format, ...) {
    if (!format)
        NullArgument();
    if (Routed()) {
        WritePrefix();
        va_list arguments;
        va_start(arguments, format);
        RouteFormatted(format, arguments);
        va_end(arguments);
    }
    // The unlock runs even when nothing is routed, so the lock taken by the caller's Debug_Lock is
    // always released.
    Debug_Unlock();
    return 1;
}

int Debug_PrintToStderr(const char *format, ...) {
    if (!format)
        NullArgument();
    if (Routed()) {
        std::string message;
        va_list arguments;
        va_start(arguments, format);
        String_FormatToSink(format, arguments, &message, AppendMessage);
        va_end(arguments);
        // This route writes no time prefix and sends the text to standard error.
        RouteTo(STDERR_FILENO, message.data(), (int32_t)message.size());
    }
    Debug_Unlock();
    return 1;
}

int Debug_Write(const char *text, int32_t length) {
    if (!text)
        NullArgument();
    // This writes raw text: there is no lock, no prefix and no formatting, and a length of zero or
    // less writes nothing.
    Route(text, length);
    return 1;
}

int Debug_PrintIndented(int32_t indent, const char *format, ...) {
    if (!format)
        NullArgument();
    // Unlike Debug_Print, this takes the lock itself.
    DEBUG_LOCK();
    if (Routed()) {
        // The empty format routes nothing but still writes the verbose prefix.
        Debug_PrintNoLock("");
        char spaces[64];
        // This writes indent + 1 spaces in chunks of up to 64; for example, an indent of 100 gives
        // 64 then 37 spaces, and an indent of 0 or less gives none.
        for (int32_t left = indent > 0 ? indent + 1 : 0; left > 0; left -= 64) {
            int32_t piece = left < 64 ? left : 64;
            for (int32_t i = 0; i < piece; i++)
                spaces[i] = ' ';
            Route(spaces, piece);
        }
        va_list arguments;
        va_start(arguments, format);
        RouteFormatted(format, arguments);
        va_end(arguments);
    }
    Debug_Unlock();
    return 1;
}

int Debug_HexDump(const void *data, int32_t length) {
    if (!data)
        NullArgument();
    const unsigned char *bytes = (const unsigned char *)data;
    // A length of zero or less prints nothing. For 20 bytes there are two rows, and the second
    // shows 4 bytes followed by twelve "00" bytes and dots.
    for (int32_t offset = 0; offset < length; offset += 16) {
        // The longest row is 10 + 48 + 2 + 16 + 3 + 1 = 80 bytes, which fits in 96.
        char row[96];
        int32_t at = String_Format(row, (int32_t)sizeof row, "%08X: ", offset);
        for (int32_t i = 0; i < 16; i++) {
            unsigned byte = offset + i < length ? bytes[offset + i] : 0;
            at += String_Format(row + at, (int32_t)sizeof row - at, "%02x ", byte);
        }
        row[at++] = '[';
        row[at++] = ' ';
        for (int32_t i = 0; i < 16; i++) {
            unsigned char c = offset + i < length ? bytes[offset + i] : 0;
            // The row is the format of its own print, so '%' never appears.
            row[at++] = (c != 0 && c != '%' && c >= 0x20 && c < 0x7F) ? (char)c : '.';
        }
        row[at++] = ' ';
        row[at++] = ']';
        row[at++] = '\n';
        row[at] = 0;
        // Each row takes and releases the lock on its own, so another thread's lines may appear
        // between rows.
        DEBUG_LOCK();
        Debug_Print(row);
    }
    return 1;
}

int Debug_PrintLastError(void) {
    int code = Platform_GetLastError();
    // When no error is recorded, this prints nothing and returns 0.
    if (code == 0)
        return 0;
    char text[512];
    Platform_GetErrorText(code, text, sizeof text);
    DEBUG_LOCK();
    Debug_Print("Win32 %04d / %s", code, text);
    return 1;
}

int Debug_GetErrnoText(const char **text) {
    static const struct {
        int number;
        const char *text;
    } texts[] = {
        {ENOENT, "No such file or directory"},
        {E2BIG, "Argument list too long"},
        {ENOEXEC, "Exec format error"},
        {EBADF, "Invalid file handle"},
        {ECHILD, "No spawned processes"},
        {EAGAIN, "No more processes"},
        {ENOMEM, "Not enough memory"},
        {EACCES, "Permission denied"},
        {EEXIST, "File exists"},
        {EXDEV, "Cross-device link"},
        {EINVAL, "Invalid argument"},
        {EMFILE, "Too many open files"},
        {ENOSPC, "No space left on device"},
        {EDOM, "Math argument"},
        {ERANGE, "Result too large"},
        {EDEADLK, "Resource deadlock would occur"},
    };
    DEBUG_ASSERT_POINTER(text);
    int number = errno;
    // An errno of zero gives an empty text and a result of 0.
    if (number == 0) {
        *text = "";
        return 0;
    }
    // The texts above for their symbols; every other number of this
    // platform in the system's own words.
    *text = strerror(number);
    for (const auto &entry : texts) {
        if (entry.number == number)
            *text = entry.text;
    }
    return 1;
}

int Debug_ConsolePrint(const char *format, ...) {
    if (!format)
        NullArgument();
    char message[MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int32_t length = String_FormatV(message, MESSAGE_SIZE, format, arguments);
    va_end(arguments);
    // Console prints ignore the option flags and the log file, and write only to the console
    // descriptor.
    int fd = stdout_fd.load();
    if (length > 0 && fd >= 0) {
        Platform_ConsoleSetStatusShown(fd, 0); // a new status line overwrites the old one
        WriteConsole(fd, message, length);
    }
    Debug_Unlock();
    // The result is 1 only when formatting produced text.
    return length > 0;
}

int Debug_ClearConsoleLine(void) {
    int fd = stdout_fd.load();
    int width, column;
    if (fd < 0 || !Platform_ConsoleGetInfo(fd, &width, &column))
        return 0;
    static const char spaces[] = "                                        ";
    DEBUG_LOCK();
    Platform_ConsoleSetStatusShown(fd, 0);
    // This pads from the cursor to one column short of the width; for example, width 80 and column
    // 10 give 40 then 29 spaces.
    for (int n = width - column; n > 1; n -= 40)
        Platform_Write(fd, spaces, (size_t)(n - 1 < 40 ? n - 1 : 40));
    DEBUG_LOCK();
    // The carriage return moves the cursor back to the line start, and the line is then marked as
    // showing a status.
    Platform_Write(fd, "\r", 1);
    Platform_ConsoleSetStatusShown(fd, 1);
    Debug_Unlock();
    Debug_Unlock();
    return 1;
}

// ---- Assertions ------------------------------------------------------------

[[noreturn]] static void FatalV(const char *format, va_list arguments) {
    va_list again;
    // The arguments are read twice, once for the full message and once for the shorter dialog
    // text, and va_copy makes the second read possible.
    va_copy(again, arguments);
    char message[MESSAGE_SIZE];
    int32_t length = String_FormatV(message, MESSAGE_SIZE, format, arguments);
    Route(message, length);
    char box[BOX_SIZE];
    String_FormatV(box, BOX_SIZE, format, again);
    va_end(again);
    ShowBox(box, length > 0 ? message : "");
    // This releases the lock taken before the fatal print, so other processes sharing it can go on
    // after this one exits.
    Debug_Unlock();
    exit(1);
}

void Debug_Fatal(const char *format, ...) {
    if (!format)
        NullArgument();
    va_list arguments;
    va_start(arguments, format);
    FatalV(format, arguments);
}

// A record pointer is shown as its address; printing it as text would read
// the record's binary fields.
static const char *PointerText(const void *pointer, char *buffer, int32_t size) {
    buffer[0] = 0;
    if (pointer)
        String_Format(buffer, size, "0x%I64X", (unsigned long long)(uintptr_t)pointer);
    return buffer;
}

void Debug_AssertPointer(const void *pointer) {
    char shown[32];
    // This never returns: every call ends the process through Debug_Fatal.
    Debug_Fatal(ASSERT_POINTER_FORMAT, PointerText(pointer, shown, 32), locked_file, locked_line);
}

void Debug_AssertType(const void *record, const char *actual_tag, const char *expected_tag) {
    char shown[32];
    // This report names the line recorded by the last Debug_Lock but not its file.
    Debug_Fatal("ASSERT:\tUnexpected type pointer `%s'\n\t%s !=\n\t%s @ Line %d\n",
                PointerText(record, shown, 32), actual_tag, expected_tag, (int)locked_line);
}

int Debug_Check(int condition, const char *format, ...) {
    if (!format)
        NullArgument();
    // Only a condition of exactly 1 passes; 0, 2 or -1 all end the process.
    if (condition != 1) {
        va_list arguments;
        va_start(arguments, format);
        FatalV(format, arguments);
    }
    Debug_Unlock();
    // A passing check releases the caller's lock and returns 0.
    return 0;
}
