// The file record: opened with the library's flags, written and sought at
// 64-bit offsets through its descriptor.
#include "file/file.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Tag stored in each record's type field, which DEBUG_ASSERT_TYPE compares against.
const char FILE_TYPE[] = "FileStruct (file.cpp)";

static const int32_t UTF8_PATH_SIZE = FILE_PATH_SIZE * 3;

// FILE_READ wins over the write flags and gives O_RDONLY; FILE_WRITE and FILE_READWRITE both give
// O_RDWR. Every open that is not a read also gets O_NONBLOCK, which SettleKind clears once the
// file's kind is accepted.
static int OpenFlags(uint32_t flags) {
    // A write's open never waits for a FIFO's peer; what is read may be a
    // pipe the caller means (-i <(...)).
    int open_flags = O_CLOEXEC | ((flags & FILE_READ) ? 0 : O_NONBLOCK);
    if (flags & FILE_READ)
        open_flags |= O_RDONLY;
    else if (flags & FILE_WRITE)
        open_flags |= O_RDWR; // read back through the same descriptor (File_ReadAt)
    else if (flags & FILE_READWRITE)
        open_flags |= O_RDWR;
    if (flags & FILE_CREATE)
        open_flags |= O_CREAT;
    if (flags & FILE_TRUNCATE)
        open_flags |= O_TRUNC;
    if (flags & FILE_APPEND)
        open_flags |= O_APPEND;
    return open_flags;
}

// descriptor -1 marks the record closed, and root_length -1 leaves its opens unconfined until
// File_SetRoot.
int File_Create(FileStruct **file) {
    DEBUG_ASSERT_POINTER(file);
    *file = (FileStruct *)MEMORY_ALLOC(sizeof(FileStruct));
    if (!*file)
        return 0;
    (*file)->type = FILE_TYPE;
    (*file)->descriptor = -1;
    (*file)->root_length = -1;
    return 1;
}

int File_Destroy(FileStruct **file) {
    DEBUG_ASSERT_POINTER(file);
    DEBUG_ASSERT_TYPE(*file, FILE_TYPE);
    File_CloseFind(*file);
    // Any descriptor still open is closed before the record is freed.
    if ((*file)->descriptor >= 0)
        File_Close(*file);
    return MEMORY_FREE(file, sizeof(FileStruct));
}

// Opens below the record's root without following links; -1 on failure,
// errno FILE_ERROR_LINK when a link stood in the way.
static int OpenConfined(FileStruct *file, const char *path, uint32_t flags) {
    int32_t link = 0;
    // A link met on the way becomes errno FILE_ERROR_LINK, so File_OpenBytes reports it like any
    // other failed open.
    int descriptor = File_OpenBeneath(path, file->root_length, OpenFlags(flags), &link);
    if (link)
        errno = FILE_ERROR_LINK;
    return descriptor;
}

// After an open without waiting: false for a FIFO or socket, and for a
// device below the root; else the descriptor blocks again, as writes expect.
static bool SettleKind(int descriptor, bool confined) {
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return false;
    // Regular files always pass; a character or block device passes only unconfined, so /dev/null
    // can be written without a root but not below one. FIFOs and sockets never pass.
    bool device = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
    if (!S_ISREG(info.st_mode) && (confined || !device))
        return false;
    // Clearing O_NONBLOCK can itself fail, and that also rejects the descriptor.
    int status = fcntl(descriptor, F_GETFL);
    return status >= 0 && fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) == 0;
}

int File_OpenBytes(FileStruct *file, const char *path, uint32_t flags) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(path);
    // Only writes are confined, and only when a root is set and shorter than the path: root_length
    // 5 with "/out/a.txt" (10 bytes) is confined, root_length 10 is not.
    bool confined =
        file->root_length >= 0 && !(flags & FILE_READ) && file->root_length < String_Length(path);
    // A null file reports success without opening, leaving descriptor and path untouched.
    if (file->null_file)
        return 1;
    // Unconfined writes make their parent directories here; a slash only at the start names the
    // root directory and makes none. Confined opens get directories from File_OpenBeneath when
    // FILE_CREATE is set.
    if (!(flags & FILE_READ) && !confined) {
        // The directories on the way, as the path names them.
        const char *slash = strrchr(path, '/');
        if (slash && slash != path) {
            std::string directory(path, (size_t)(slash - path));
            std::vector<char16_t> wide(directory.size() + 2);
            String_Utf8ToWide(wide.data(), directory.c_str(), (int32_t)wide.size());
            File_CreateDirectory(wide.data());
        }
    }
    int descriptor =
        confined ? OpenConfined(file, path, flags) : open(path, OpenFlags(flags), 0644);
    // Retried with write-only access while keeping the other flags, confined or not as before.
    if (descriptor < 0 && errno == EACCES && (flags & FILE_WRITE) && !(flags & FILE_READ)) {
        // A file we may write but not read: written all the same; reading it
        // back then fails honestly.
        int write_only = (OpenFlags(flags) & ~O_ACCMODE) | O_WRONLY;
        int32_t link = 0;
        descriptor = confined ? File_OpenBeneath(path, file->root_length, write_only, &link)
                              : open(path, write_only, 0644);
    }
    // Only non-read opens are checked; a rejected kind is closed and reported as
    // FILE_ERROR_NOT_REGULAR, whatever SettleKind's own failure was.
    if (descriptor >= 0 && !(flags & FILE_READ) && !SettleKind(descriptor, confined)) {
        close(descriptor);
        descriptor = -1;
        errno = FILE_ERROR_NOT_REGULAR;
    }
    if (descriptor < 0) {
        file->descriptor = -1;
        if (file->report_errors) {
            const char *text;
            Debug_GetErrnoText(&text);
            DEBUG_ERROR("Cannot open file [%s @ %~s]\n", text, path);
        }
        return 0;
    }
    file->descriptor = descriptor;
    // path records the byte path in UTF-16; File_Open overwrites it with the full path.
    String_Utf8ToWide(file->path, path, FILE_PATH_SIZE);
    return 1;
}

int File_Open(FileStruct *file, const char16_t *path, uint32_t flags) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(path);
    char16_t full[FILE_PATH_SIZE] = {0};
    // full, with its working-directory fallback for a read of a missing file, is only recorded in
    // file->path after a successful open; the open itself uses path as given.
    File_MakeFullPath(path, full, FILE_PATH_SIZE);
    if ((flags & FILE_READ) && !File_Exists(full))
        File_MakeFullPathFromWorkingDirectory(path, full, FILE_PATH_SIZE);
    char name[UTF8_PATH_SIZE];
    String_WideToUtf8(name, path, UTF8_PATH_SIZE);
    if (!File_OpenBytes(file, name, flags))
        return 0;
    String_CopyWide(file->path, full, FILE_PATH_SIZE);
    return 1;
}

int File_Close(FileStruct *file) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    // Resets path and descriptor even when nothing was open, so a second call changes nothing.
    file->path[0] = 0;
    if (file->descriptor >= 0)
        close(file->descriptor);
    file->descriptor = -1;
    return 1;
}

int File_Write(FileStruct *file, const void *data, int32_t length, int32_t *count) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(data);
    DEBUG_ASSERT_POINTER(count);
    *count = 0;
    if (file->null_file) {
        *count = length;
        return 1;
    }
    // A short write is followed by another for the rest; the one after it
    // says why the disk took no more (ENOSPC, EDQUOT, EIO).
    int64_t done = 0;
    // A length of 100 written as 60 then 40 returns 1; if the second write returns 0, errno
    // becomes ENOSPC, *count is 60 and the result 0. A write_function replaces write() and gets
    // write_user and the descriptor.
    while (done < length) {
        int64_t wrote =
            file->write_function
                ? file->write_function(file->write_user, file->descriptor,
                                       (const char *)data + done, (size_t)(length - done))
                : (int64_t)write(file->descriptor, (const char *)data + done,
                                 (size_t)(length - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = ENOSPC; // a file that takes nothing more is full
            break;
        }
        done += wrote;
    }
    *count = (int32_t)done;
    if (done == length)
        return 1;
    // errno is kept across the report so the caller still sees the write's own cause.
    int saved = errno;
    if (file->report_errors) {
        const char *text;
        Debug_GetErrnoText(&text);
        DEBUG_ERROR("Cannot write to file [%s %d/%d]\n", text, *count, length);
    }
    errno = saved;
    return 0;
}

int File_SetWriteFunction(FileStruct *file, FileWriteFunction function, void *user) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    file->write_function = function;
    file->write_user = user;
    return 1;
}

int File_Seek(FileStruct *file, int64_t offset, int32_t origin) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    if (file->null_file)
        return 1;
    // origin 1 counts from the current position, 2 from the end, and any other value from the
    // start.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (lseek(file->descriptor, (off_t)offset, whence) != (off_t)-1)
        return 1;
    if (file->report_errors) {
        const char *text;
        Debug_GetErrnoText(&text);
        DEBUG_ERROR("Cannot seek to position [%s / %I64d]\n", text, (long long)offset);
    }
    return 0;
}

int File_IsOpen(FileStruct *file) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    return file->null_file == 1 || file->descriptor >= 0;
}

int File_ReadAt(FileStruct *file, int64_t offset, void *buffer, int32_t length, int32_t *count) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(count);
    *count = 0;
    // Unlike writes, a read from a null file fails.
    if (file->null_file || file->descriptor < 0)
        return 0;
    int64_t done = 0;
    // Reads continue until length bytes or the end of the file; a short count at the end still
    // returns 1, but an error returns 0 with *count left 0 even after partial data.
    while (done < length) {
        ssize_t got = pread(file->descriptor, (char *)buffer + done, (size_t)(length - done),
                            (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        if (got == 0)
            break; // the end of the file
        done += got;
    }
    *count = (int32_t)done;
    return 1;
}

int File_GetOpenSize(FileStruct *file, uint64_t *size) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(size);
    *size = 0;
    struct stat info;
    // Only a regular file reports a size; anything else returns 0 with *size 0.
    if (file->null_file || file->descriptor < 0 || fstat(file->descriptor, &info) != 0 ||
        !S_ISREG(info.st_mode))
        return 0;
    *size = (uint64_t)info.st_size;
    return 1;
}

int File_SetSize(FileStruct *file, int64_t size) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    if (file->null_file)
        return 1;
    // ftruncate shrinks or extends the file to size.
    return file->descriptor >= 0 && ftruncate(file->descriptor, (off_t)size) == 0;
}

int File_Allocate(FileStruct *file, int64_t size) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    if (file->null_file)
        return 1;
    if (file->descriptor < 0) {
        errno = EBADF;
        return 0;
    }
    // fallocate, not posix_fallocate: the latter writes every block where
    // the file system cannot reserve, which for a large file takes minutes.
    int result;
    do {
        result = fallocate(file->descriptor, 0, 0, (off_t)size);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return 1;
    // Errors other than EOPNOTSUPP, such as ENOSPC, fail. Without support, a file already at least
    // size long succeeds as it is; a shorter one is extended by ftruncate, which only sets the
    // length.
    if (errno != EOPNOTSUPP)
        return 0;
    struct stat facts;
    if (fstat(file->descriptor, &facts) == 0 && facts.st_size >= size)
        return 1;
    return ftruncate(file->descriptor, (off_t)size) == 0;
}

int File_SetModifiedTime(FileStruct *file, int64_t seconds) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    if (file->null_file)
        return 1;
    // UTIME_OMIT leaves the access time as it is; the modification time is set to whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)seconds, 0}};
    return file->descriptor >= 0 && futimens(file->descriptor, times) == 0;
}

int File_SetAttribute(FileStruct *file, const char *name, const char *value) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(name);
    if (file->null_file)
        return 1;
    if (file->descriptor < 0)
        return 0;
    // A null value removes the attribute, and an attribute already absent (ENODATA) counts as
    // removed.
    if (!value)
        return fremovexattr(file->descriptor, name) == 0 || errno == ENODATA;
    return fsetxattr(file->descriptor, name, value, strlen(value), 0) == 0;
}

int File_HasAttribute(FileStruct *file, const char *name) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(name);
    // Three results: 1 present, 0 absent, -1 when it cannot be told (null or closed file, or
    // another error).
    if (file->null_file || file->descriptor < 0)
        return -1;
    if (fgetxattr(file->descriptor, name, nullptr, 0) >= 0)
        return 1;
    return errno == ENODATA ? 0 : -1;
}

int File_SetNull(FileStruct *file, int32_t null_file) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    // While set, opens, writes, seeks and the size, time and attribute setters succeed without
    // touching the disk, while File_ReadAt, File_GetOpenSize and File_HasAttribute report failure.
    file->null_file = null_file;
    return 1;
}

// Nothing in this library starts a directory search, so there is none to end.
int File_CloseFind(FileStruct *file) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    return 1;
}
