// Files of the diagnostics layer, terminal output and error texts.
#include "platform/posix/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Per terminal (standard output and error): the column of the cursor as far
// as this process wrote it, and whether a status line is showing.
struct Console {
    std::atomic<int> column{0};
    std::atomic<int> status_shown{0};
};
// There are three entries so that fd indexes the array directly. Entry 0 is never handed out by
// ConsoleOf.
static Console consoles[3];

static Console *ConsoleOf(int fd) {
    return fd == STDOUT_FILENO || fd == STDERR_FILENO ? &consoles[fd] : nullptr;
}
static std::atomic<PlatformMessageBoxHook> message_box_hook{nullptr};

// The column is counted in characters. A carriage return or newline resets it, and a tab moves to
// the next multiple of 8 (column 5 goes to 8, column 8 goes to 16). UTF-8 continuation bytes
// (10xxxxxx) are not counted, so a multi-byte character adds one.
static void TrackColumn(Console *console, const char *data, size_t length) {
    int column = console->column.load();
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\r' || c == '\n')
            column = 0;
        else if (c == '\t')
            column = (column / 8 + 1) * 8;
        else if ((c & 0xC0) != 0x80)
            column++;
    }
    console->column.store(column);
}

static int WriteAll(int fd, const char *data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t wrote = write(fd, data + done, length - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        // A write that accepts zero bytes of a non-empty request would make the loop spin forever,
        // so it is reported as a full file.
        if (wrote == 0) { // a file that takes nothing more is full
            errno = ENOSPC;
            return 0;
        }
        done += (size_t)wrote;
    }
    return 1;
}

int Platform_Write(int fd, const char *data, size_t length) {
    Console *console = ConsoleOf(fd);
    // exchange clears the flag and returns its old value, so only one write erases the status
    // line. "\033[K" clears from the cursor, which the status line left at its start, to the end
    // of the line.
    if (console && console->status_shown.exchange(0))
        WriteAll(fd, "\033[K", 3);
    int result = WriteAll(fd, data, length);
    // errno is saved so the caller sees the error from writing data, whatever the later steps
    // leave.
    int error = errno;
    if (console)
        TrackColumn(console, data, length);
    errno = error;
    return result;
}

void Platform_ConsoleSetStatusShown(int fd, int shown) {
    Console *console = ConsoleOf(fd);
    // Only a terminal takes the flag, so a redirected stream never receives the erase sequence.
    if (console && isatty(fd))
        console->status_shown.store(shown);
}

int Platform_ConsoleGetInfo(int fd, int *width, int *column) {
    if (!isatty(fd))
        return 0;
    struct winsize size;
    int columns = 80;
    // The width falls back to 80 columns when the size query fails or reports zero columns.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        columns = size.ws_col;
    if (width)
        *width = columns;
    if (column)
        *column = ConsoleOf(fd) ? ConsoleOf(fd)->column.load() % columns : 0;
    return 1;
}

int Platform_AppendToFile(const char *path, const char *data, size_t length) {
    // O_APPEND places each write at the current end of the file. O_CLOEXEC keeps the descriptor
    // out of programs this process executes. The 0600 mode applies only when the file is created.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    int result = WriteAll(fd, data, length);
    close(fd);
    return result;
}

int Platform_DeleteFile(const char *path) {
    return unlink(path) == 0;
}

int Platform_GetLastError(void) {
    return errno;
}

void Platform_SetLastError(int code) {
    errno = code;
}

void Platform_GetErrorText(int code, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return;
    char text[256];
    // This GNU strerror_r returns a pointer that may point at a static string instead of text, so
    // only the returned pointer is printed.
    const char *message = strerror_r(code, text, sizeof text);
    snprintf(buffer, size, "%s\n", message);
}

void Platform_SetMessageBoxHook(PlatformMessageBoxHook hook) {
    message_box_hook.store(hook);
}

PlatformMessageBoxHook Platform_GetMessageBoxHook(void) {
    return message_box_hook.load();
}

int32_t Platform_DecodeUtf8(const unsigned char *in, size_t left, uint32_t *code) {
    *code = 0xFFFD;
    if (left == 0)
        return 0;
    unsigned char lead = in[0];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    // 0x80 to 0xBF are continuation bytes. 0xC0 and 0xC1 can only begin overlong two-byte forms,
    // and a lead above 0xF4 would give a code above U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (need > left)
        return 0;
    // 0x7F >> need keeps only the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
    // 4.
    uint32_t value = lead & (0x7F >> need);
    for (size_t k = 1; k < need; k++) {
        if ((in[k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (in[k] & 0x3F);
    }
    // This is the smallest code each length may carry. Example: E0 80 80 decodes to 0, which is
    // below 0x800, so it is rejected as overlong.
    static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < shortest[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return (int32_t)need;
}
