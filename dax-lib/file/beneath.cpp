// Files below a directory the user chose, reached without following a
// symbolic link: every directory on the way is made and opened relative to
// the one before it with O_NOFOLLOW, so a link planted in the output tree
// (or a dangling one) can never redirect a write outside it.
#include "file/file.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

static const int32_t UTF8_PATH_SIZE = FILE_PATH_SIZE * 3;

static bool IsLink(int directory, const std::string &name) {
    struct stat info;
    return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

// Opens relative (its separator '/') below the open directory with
// the open flags; directories on the way are made when the flags create.
// -1 on failure, with *link set when a symbolic link was in the way.
static int OpenBelow(int directory, const std::string &relative, int flags, bool *link) {
    size_t start = 0;
    for (;;) {
        size_t end = relative.find('/', start); // a '\\' is part of a name here
        std::string part = relative.substr(start, end == std::string::npos ? end : end - start);
        if (end == std::string::npos) {
            int descriptor = openat(directory, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
            int error = errno;
            if (descriptor < 0)
                *link = IsLink(directory, part);
            close(directory);
            errno = error; // the caller reports why
            return descriptor;
        }
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        int next = -1;
        if (part != "..") {
            if (flags & O_CREAT)
                mkdirat(directory, part.c_str(), 0755);
            next = openat(directory, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int error = errno;
            *link = IsLink(directory, part);
            close(directory);
            errno = error;
            return -1;
        }
        close(directory);
        directory = next;
    }
}

int File_OpenBeneath(const char *path, int32_t root_length, int32_t open_flags, int32_t *link) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(link);
    std::string root(path, (size_t)root_length);
    if (!root.empty() && (open_flags & O_CREAT)) {
        // The user's own choice: links there are followed.
        std::vector<char16_t> wide(root.size() + 2);
        String_Utf8ToWide(wide.data(), root.c_str(), (int32_t)wide.size());
        File_CreateDirectory(wide.data());
    }
    *link = 0;
    int directory = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    bool through_link = false;
    int descriptor = OpenBelow(directory, path + root_length, open_flags, &through_link);
    *link = through_link ? 1 : 0;
    return descriptor;
}

// The file at path opened for reading as this record would open it for
// writing (confined as File_SetRoot says); -1 when missing or refused.
static int OpenToRead(FileStruct *file, const char *path) {
    int32_t link = 0;
    return file->root_length < 0 || file->root_length >= String_Length(path)
               ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) // a FIFO's open never waits
               : File_OpenBeneath(path, file->root_length, O_RDONLY | O_NONBLOCK, &link);
}

int File_GetFactsOfBytes(FileStruct *file, const char *path, FileFactsStruct *facts) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(facts);
    *facts = FileFactsStruct{};
    int descriptor = OpenToRead(file, path);
    if (descriptor < 0)
        return 0;
    struct stat info;
    int ok = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        facts->size = (uint64_t)info.st_size;
        facts->modified = (int64_t)info.st_mtim.tv_sec;
        facts->attributes = flistxattr(descriptor, nullptr, 0) >= 0 ? 1 : 0;
    }
    close(descriptor);
    return ok;
}

int File_GetSizeOfBytes(FileStruct *file, const char *path, uint64_t *size) {
    DEBUG_ASSERT_POINTER(size);
    FileFactsStruct facts;
    int ok = File_GetFactsOfBytes(file, path, &facts);
    *size = facts.size;
    return ok;
}

int File_GetAttributeOfBytes(FileStruct *file, const char *path, const char *name, char *value,
                             int32_t size) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(value);
    if (size <= 0)
        return 0;
    value[0] = 0;
    int descriptor = OpenToRead(file, path);
    if (descriptor < 0)
        return 0;
    std::vector<char> whole(256);
    ssize_t length;
    while ((length = fgetxattr(descriptor, name, whole.data(), whole.size())) < 0 &&
           errno == ERANGE && whole.size() < 65536 * 4)
        whole.resize(whole.size() * 4);
    close(descriptor);
    if (length < 0)
        return 0;
    length = length < size - 1 ? length : size - 1;
    memcpy(value, whole.data(), (size_t)length);
    value[length] = 0;
    return 1;
}

int File_GetSizeOf(FileStruct *file, const char16_t *path, uint64_t *size) {
    DEBUG_ASSERT_POINTER(path);
    char name[UTF8_PATH_SIZE];
    String_WideToUtf8(name, path, UTF8_PATH_SIZE);
    return File_GetSizeOfBytes(file, name, size);
}

int File_SetRoot(FileStruct *file, int32_t length) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    file->root_length = length;
    return 1;
}

int File_RenameBeneath(const char *from, const char *to, int32_t root_length) {
    DEBUG_ASSERT_POINTER(from);
    DEBUG_ASSERT_POINTER(to);
    const char *slash = strrchr(from, '/');
    size_t folder = slash ? (size_t)(slash - from) + 1 : 0;
    if (strncmp(from, to, folder) != 0 || strchr(to + folder, '/')) {
        errno = EINVAL; // only within one folder
        return 0;
    }
    if (root_length < 0 || (size_t)root_length > folder) // the user chose the file itself
        return rename(from, to) == 0 ? 1 : 0;
    std::string root(from, (size_t)root_length);
    int directory = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return 0;
    std::string below(from + root_length, folder - (size_t)root_length);
    if (!below.empty()) { // the folder itself, opened as a file below the root is
        bool link = false;
        while (!below.empty() && below.back() == '/')
            below.pop_back();
        directory = OpenBelow(directory, below, O_RDONLY | O_DIRECTORY, &link);
        if (directory < 0)
            return 0;
    }
    int renamed = renameat(directory, from + folder, directory, to + folder);
    int error = errno;
    close(directory);
    errno = error;
    return renamed == 0 ? 1 : 0;
}
