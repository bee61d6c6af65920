// Path helpers. A path is absolute when it starts with '/'; there are no
// drive letters or UNC paths here, and "/" plays the part of a drive root.
#include "file/file.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cerrno>
#include <sys/stat.h>

// Room for the UTF-8 form of a full wide path: one UTF-16 unit takes at most three UTF-8 bytes (a
// surrogate pair, two units, takes four), so 260 units fit in 780 bytes.
static const int32_t UTF8_PATH_SIZE = FILE_PATH_SIZE * 3;

static bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Converts the wide path to UTF-8 on the stack and asks stat(2): 1 when it succeeds, else 0 with
// errno left as stat set it.
static int Stat(const char16_t *path, struct stat *info) {
    char name[UTF8_PATH_SIZE];
    String_WideToUtf8(name, path, UTF8_PATH_SIZE);
    return stat(name, info) == 0;
}

int File_GetSize(const char16_t *path, uint64_t *size) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(size);
    struct stat info;
    *size = 0;
    if (!Stat(path, &info))
        return 0;
    *size = (uint64_t)info.st_size;
    return 1;
}

int File_Exists(const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    struct stat info;
    // A path whose directory cannot be searched fails stat with EACCES, and that still counts as
    // existing; only other errors, such as ENOENT, give 0.
    return Stat(path, &info) || errno == EACCES;
}

int File_IsDirectory(const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    struct stat info;
    // The empty path is refused before stat is asked.
    return path[0] && Stat(path, &info) && S_ISDIR(info.st_mode);
}

int File_HasTrailingSeparator(const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    int32_t length = String_LengthWide(path);
    return length > 0 && IsSeparator(path[length - 1]);
}

// Judged by spelling alone, without touching the disk: "a/b" is a file path, while "a/b/" and "a\"
// are not.
int File_IsFilePath(const char16_t *path) {
    return !File_HasTrailingSeparator(path);
}

int File_IsUncPath(const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    return 0;
}

int File_AddTrailingSeparator(char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    if (!path[0])
        return 0;
    // Only '/' is ever added, capped at FILE_PATH_SIZE units, so "dir\" is left as it is.
    if (!File_HasTrailingSeparator(path))
        String_AppendWideN(path, u"/", FILE_PATH_SIZE);
    return 1;
}

int File_GetDrive(const char16_t *path, char16_t *out, int32_t size) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(out);
    if (size > 0)
        out[0] = 0;
    return 1;
}

int File_GetDirectory(const char16_t *path, char16_t *out, int32_t size) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(out);
    int32_t keep = String_LengthWide(path);
    // Walks back to just past the last separator: "a/b/c.txt" keeps 4 and gives "a/b/", while
    // "c.txt" keeps 0 and gives "".
    while (keep > 0 && !IsSeparator(path[keep - 1]))
        keep--;
    // The terminator needs a unit too, so a size of 4 refuses "a/b/".
    if (keep >= size)
        return 0;
    for (int32_t i = 0; i < keep; i++)
        out[i] = path[i];
    out[keep] = 0;
    return 1;
}

// An absolute path as it is, else the base directory (from getter) and path.
static int MakeFull(const char16_t *path, char16_t *out, int32_t size,
                    int (*base)(char16_t *, int32_t)) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(out);
    // An absolute path is copied only when it fits together with its terminator.
    if (path[0] == u'/')
        return String_LengthWide(path) < size && String_CopyWide(out, path, size);
    // The base fills out and gets a separator, and path is appended only when the sum leaves room:
    // base "/home/u" with "x" gives "/home/u/x".
    return base(out, size) && File_AddTrailingSeparator(out) &&
           String_LengthWide(out) + String_LengthWide(path) < size &&
           String_AppendWideN(out, path, size);
}

int File_MakeFullPath(const char16_t *path, char16_t *out, int32_t size) {
    return MakeFull(path, out, size, Path_GetCurrentDirectory);
}

int File_MakeFullPathFromWorkingDirectory(const char16_t *path, char16_t *out, int32_t size) {
    return MakeFull(path, out, size, Path_GetWorkingDirectory);
}

int File_GetParentDirectory(const char16_t *path, char16_t *out, int32_t size) {
    DEBUG_ASSERT_POINTER(path);
    DEBUG_ASSERT_POINTER(out);
    int32_t length = String_LengthWide(path);
    if (length <= 1) {
        // "/" is its own parent; a relative name of one letter has none.
        bool root = length == 1 && IsSeparator(path[0]);
        String_CopyWide(out, root ? path : u"", size);
        return root ? 1 : 0;
    }
    // A trailing separator is dropped first, so "/a/b/" gives "/a" and not "/a/b".
    String_CopyWide(out, path, size);
    length = String_LengthWide(out);
    if (length > 0 && IsSeparator(out[length - 1]))
        out[--length] = 0;
    for (int32_t i = length - 1; i >= 0; i--) {
        if (IsSeparator(out[i])) {
            // For "/a" the separator is at index 0, and cutting there would leave ""; the
            // terminator goes after it instead, giving "/".
            out[i == 0 ? 1 : i] = 0; // the root keeps its '/'
            return 1;
        }
    }
    // "a/" reaches this point as "a" with no separator left.
    return 0;
}

int File_CreateDirectory(const char16_t *path) {
    DEBUG_ASSERT_POINTER(path);
    // The copy lets a trailing separator be added without touching the caller's string.
    char16_t copy[FILE_PATH_SIZE];
    String_CopyWide(copy, path, FILE_PATH_SIZE);
    if (!copy[0])
        return 0;
    if (File_IsDirectory(copy))
        return 1;
    // Parents first, from the top down. A relative path of one component
    // has no parent to create.
    char16_t parent[FILE_PATH_SIZE];
    // Recursion climbs until it meets a directory that is there, then creates on the way back
    // down: with /a present, "/a/b/c" makes /a/b and then /a/b/c.
    if (File_GetParentDirectory(copy, parent, FILE_PATH_SIZE) && !File_CreateDirectory(parent))
        return 0;
    File_AddTrailingSeparator(copy);
    char name[UTF8_PATH_SIZE];
    String_WideToUtf8(name, copy, UTF8_PATH_SIZE);
    // EEXIST counts as success, so a directory made by someone else between the check and mkdir is
    // no failure; the umask trims 0755.
    if (mkdir(name, 0755) == 0 || errno == EEXIST)
        return 1;
    // errno is saved before DEBUG_ERROR, which could change it.
    int error = errno;
    DEBUG_ERROR("Cannot create directory (%d) [%!s]\n", error, path);
    return 0;
}
