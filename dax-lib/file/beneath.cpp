// Files below a directory the user chose, reached without following a
// symbolic link: every directory on the way is made and opened relative to
// the one before it with O_NOFOLLOW, so a link planted in the output tree
// (or a dangling one) can never redirect a write outside it.
#include "file/file.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const int32_t UTF8_PATH_SIZE = FILE_PATH_SIZE * 3;

static bool IsLink(int directory, const std::string &name) {
    struct stat info;
    return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

// Opens relative (its separators '/' or '\') below the open directory with
// the open flags; directories on the way are made when the flags create.
// -1 on failure, with *link set when a symbolic link was in the way.
static int OpenBelow(int directory, const std::string &relative, int flags, bool *link) {
    size_t start = 0;
    for (;;) {
        size_t end = relative.find_first_of("/\\", start);
        std::string part = relative.substr(start, end == std::string::npos ? end : end - start);
        if (end == std::string::npos) {
            int descriptor = openat(directory, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (descriptor < 0)
                *link = IsLink(directory, part);
            close(directory);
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
            *link = IsLink(directory, part);
            close(directory);
            return -1;
        }
        close(directory);
        directory = next;
    }
}

int File_OpenBeneath(const char16_t *path, int32_t root_length, int32_t open_flags, int32_t *link) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(link);
    char16_t root[FILE_PATH_SIZE] = u"";
    String_CopyWide(root, path,
                    root_length + 1 < FILE_PATH_SIZE ? root_length + 1 : FILE_PATH_SIZE);
    if (root[0] && (open_flags & O_CREAT))
        File_CreateDirectory(root); // the user's own choice: links there are followed
    char root_name[UTF8_PATH_SIZE], relative[UTF8_PATH_SIZE];
    String_WideToUtf8(root_name, root[0] ? root : u".", UTF8_PATH_SIZE);
    String_WideToUtf8(relative, path + root_length, UTF8_PATH_SIZE);
    *link = 0;
    int directory = open(root_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    bool through_link = false;
    int descriptor = OpenBelow(directory, relative, open_flags, &through_link);
    *link = through_link ? 1 : 0;
    return descriptor;
}

int File_GetSizeOf(FileStruct *file, const char16_t *path, uint64_t *size) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    DEBUG_ASSERT_POINTER(size);
    int32_t length = String_LengthWide(path);
    if (file->root_length < 0 || file->root_length >= length)
        return File_GetSize(path, size);
    *size = 0;
    int32_t link = 0;
    int descriptor = File_OpenBeneath(path, file->root_length, O_RDONLY, &link);
    if (descriptor < 0)
        return 0;
    struct stat info;
    int ok = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    if (ok)
        *size = (uint64_t)info.st_size;
    close(descriptor);
    return ok;
}

int File_SetRoot(FileStruct *file, int32_t length) {
    DEBUG_ASSERT_TYPE(file, FILE_TYPE);
    file->root_length = length;
    return 1;
}
