// Files of the diagnostics layer, terminal output and error texts.
#include "platform/posix/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The column of the cursor on standard output, as far as this process wrote it.
static std::atomic<int> stdout_column{0};
static std::atomic<PlatformMessageBoxHook> message_box_hook{nullptr};

static void TrackColumn(const char *data, size_t length) {
    int column = stdout_column.load();
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\r' || c == '\n')
            column = 0;
        else if (c == '\t')
            column = (column / 8 + 1) * 8;
        else if ((c & 0xC0) != 0x80)
            column++;
    }
    stdout_column.store(column);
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
        done += (size_t)wrote;
    }
    return 1;
}

int Platform_Write(int fd, const char *data, size_t length) {
    int result = WriteAll(fd, data, length);
    if (fd == STDOUT_FILENO)
        TrackColumn(data, length);
    return result;
}

int Platform_ConsoleGetInfo(int fd, int *width, int *column) {
    if (!isatty(fd))
        return 0;
    struct winsize size;
    int columns = 80;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        columns = size.ws_col;
    if (width)
        *width = columns;
    if (column)
        *column = fd == STDOUT_FILENO ? stdout_column.load() % columns : 0;
    return 1;
}

int Platform_AppendToFile(const char *path, const char *data, size_t length) {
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
    const char *message = strerror_r(code, text, sizeof text);
    snprintf(buffer, size, "%s\n", message);
}

void Platform_SetMessageBoxHook(PlatformMessageBoxHook hook) {
    message_box_hook.store(hook);
}

PlatformMessageBoxHook Platform_GetMessageBoxHook(void) {
    return message_box_hook.load();
}
