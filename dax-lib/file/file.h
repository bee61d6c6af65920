// Output files and path helpers on wide (UTF-16) paths of at most 259
// characters. Both '/' and '\' count as separators; '/' is written.
// Builds on dax-core, dax-str and POSIX files (with extended attributes).
#pragma once

#include <cstdint>

// ---- File record -----------------------------------------------------------

#define FILE_PATH_SIZE 260

#define FILE_READ 0x1u
#define FILE_WRITE 0x2u
#define FILE_BINARY 0x4u
#define FILE_TEXT 0x8u
#define FILE_CREATE 0x10u
#define FILE_TRUNCATE 0x20u
#define FILE_PERMIT_READ 0x40u
#define FILE_PERMIT_WRITE 0x80u
#define FILE_READWRITE 0x100u
#define FILE_APPEND 0x200u

// What writes a file's bytes: write(2) by default; a test puts its own in
// place to give the errors of a failing disk. Returns what write(2) would
// (the count written, or -1 with errno set).
typedef int64_t (*FileWriteFunction)(void *user, int32_t descriptor, const void *data,
                                     uint64_t length);

typedef struct FileStruct {
    const char *type;
    int32_t descriptor;               // -1 when no file is open
    int32_t null_file;                // 1: open, write and seek succeed without touching the disk
    char16_t path[FILE_PATH_SIZE];    // the full path of the open file
    int32_t report_errors;            // 1: failures are written to the debug log
    int32_t root_length;              // see File_SetRoot; -1: nothing confined
    FileWriteFunction write_function; // null: write(2)
    void *write_user;
} FileStruct;

extern const char FILE_TYPE[];

// What a file on disk says of itself (File_GetFactsOfBytes).
typedef struct FileFactsStruct {
    uint64_t size;
    int64_t modified;   // the modification time, seconds since 1970 (UTC)
    int32_t attributes; // 1: its file system keeps extended attributes
} FileFactsStruct;

// ---- Record operations -----------------------------------------------------

// A record with no file open, nothing confined; 0 when memory runs out.
int File_Create(FileStruct **file);
// Closes its file and frees it; *file becomes null.
int File_Destroy(FileStruct **file);
// Opens path (made full from the current directory; a file to read that is
// not there, from the working directory) as File_OpenBytes does.
int File_Open(FileStruct *file, const char16_t *path, uint32_t flags);
// Closes the open file, if any; always 1.
int File_Close(FileStruct *file);
// Writes all length bytes at the file's position, a short write followed by
// another for the rest. 1 when every byte went. 0 when the disk took fewer:
// *count is how many it did take (they are in the file, the rest is not)
// and errno says why (ENOSPC, EDQUOT, EIO, EPIPE, ...; ENOSPC when a write
// took nothing), with the reason in the diagnostics log when the record
// reports errors.
int File_Write(FileStruct *file, const void *data, int32_t length, int32_t *count);
// Puts function in the place of write(2) for this record's writes (null: back
// to write(2)); user is passed to it.
int File_SetWriteFunction(FileStruct *file, FileWriteFunction function, void *user);
// Moves the position: origin 0 from the start, 1 from the position, 2
// from the end.
int File_Seek(FileStruct *file, int64_t offset, int32_t origin);
// 1 when a file is open (a null record always is).
int File_IsOpen(FileStruct *file);
// Reads up to length bytes at offset of the open file (opened for writing
// or not) through its own descriptor, never its name; *count is what was
// read (fewer only at the end of the file). 0 on failure (a file opened for
// writing that its permissions let no one read, an I/O error).
int File_ReadAt(FileStruct *file, int64_t offset, void *buffer, int32_t length, int32_t *count);
// The open file's size (fstat); 0 when no file is open, it is no regular
// file (a device has no size to tell) or it fails.
int File_GetOpenSize(FileStruct *file, uint64_t *size);
// Cuts or extends the open file to size bytes.
int File_SetSize(FileStruct *file, int64_t size);
// Reserves disk space for the open file's first size bytes and makes it at
// least that long, so later writes cannot run out of space; where the file
// system cannot reserve, the file is only extended (sparse). 0, with errno
// set (ENOSPC for a full disk), when neither is possible.
int File_Allocate(FileStruct *file, int64_t size);
// Sets the open file's modification time (its access time is left).
int File_SetModifiedTime(FileStruct *file, int64_t seconds);
// Sets an extended attribute ("user.NAME") of the open file; a null value
// removes it. 0 when the file system keeps none, or refuses.
int File_SetAttribute(FileStruct *file, const char *name, const char *value);
// Whether the open file has the extended attribute ("user.NAME"): 1 it
// has, 0 it has not, -1 its file system keeps none (or no file is open).
int File_HasAttribute(FileStruct *file, const char *name);
// 1: the record writes nowhere (opens, writes, seeks and resizes succeed
// and touch no disk; reads fail).
int File_SetNull(FileStruct *file, int32_t null_file);
// Nothing in this library starts a directory search: always 1.
int File_CloseFind(FileStruct *file);
// Opens a path given as bytes, as the system names files: a name that is
// not UTF-8 is kept as it is, and the path is as long as the system allows
// (255 bytes a name, 4095 in all; longer fails). The directories on the way
// are made when writing. An open to write never waits, and never opens a
// FIFO or socket; below the root (File_SetRoot) no device either: those
// fail with errno FILE_ERROR_NOT_REGULAR. A path outside it (the user's
// own, as /dev/null) may be a device. An open to read takes what it finds.
int File_OpenBytes(FileStruct *file, const char *path, uint32_t flags);
// errno of an open refused because the name is no regular file (a value no
// system call gives).
#define FILE_ERROR_NOT_REGULAR 4095
// errno of an open below the root refused because a symbolic link stood in
// the way.
#define FILE_ERROR_LINK 4094
// Confines the paths this record opens for writing from now on: their first
// length bytes (of the UTF-8 path) are the directory the user chose (which
// may itself be a symbolic link); every directory and the file below it are
// made and opened without following a link, and a link met on the way fails
// the open with "Error: Refusing to write through a symbolic link [path]".
// -1 (the default) confines nothing.
int File_SetRoot(FileStruct *file, int32_t length);
// The size of the file at path as this record would open it (confined as
// File_SetRoot says); 0 when it is missing or a link stands in the way.
int File_GetSizeOf(FileStruct *file, const char16_t *path, uint64_t *size);
int File_GetSizeOfBytes(FileStruct *file, const char *path, uint64_t *size);
// Size, modification time and whether extended attributes are kept, of the
// file at path, read through one open confined as File_GetSizeOf is; 0,
// and the facts zero, when it is missing, no regular file, or refused.
int File_GetFactsOfBytes(FileStruct *file, const char *path, FileFactsStruct *facts);
// The extended attribute name of the file at path (confined the same way),
// cut to size: 1 when it is there, 0 (value empty) when it is not, the file
// system keeps none, or the file cannot be opened.
int File_GetAttributeOfBytes(FileStruct *file, const char *path, const char *name, char *value,
                             int32_t size);
// Opens path below its first root_length bytes with open(2) flags, without
// following a link there; -1 on failure, *link 1 when a link stood in the
// way. Directories on the way are made when the flags create.
int File_OpenBeneath(const char *path, int32_t root_length, int32_t open_flags, int32_t *link);
// Renames the file at from to to, both in one folder below the first
// root_length bytes, that folder reached as File_OpenBeneath reaches it
// (no link followed below the root; a root that holds the file itself, as
// -O names one, is the user's and renamed as it is); a file at to is
// replaced. 0, errno set, when it cannot be.
int File_RenameBeneath(const char *from, const char *to, int32_t root_length);

// ---- Path operations -------------------------------------------------------

// These follow links and confine nothing: for paths the user gave.
int File_GetSize(const char16_t *path, uint64_t *size);
int File_Exists(const char16_t *path);
int File_IsDirectory(const char16_t *path);
int File_HasTrailingSeparator(const char16_t *path);
int File_IsFilePath(const char16_t *path);
// No such paths here: always 0.
int File_IsUncPath(const char16_t *path);
// Adds '/' unless the path ends in a separator; 0 for an empty path.
int File_AddTrailingSeparator(char16_t *path);
// No drives here: out empty, 1.
int File_GetDrive(const char16_t *path, char16_t *out, int32_t size);
// The path up to and with its last separator ("" for a bare name); 0 when
// it does not fit size.
int File_GetDirectory(const char16_t *path, char16_t *out, int32_t size);
// An absolute path as it is, else joined to the current (or the working)
// directory; 0 when it does not fit size.
int File_MakeFullPath(const char16_t *path, char16_t *out, int32_t size);
int File_MakeFullPathFromWorkingDirectory(const char16_t *path, char16_t *out, int32_t size);
// The directory above path ("/" for "/"); 0 when it has none (a relative
// name of one component), and out is then no path to use.
int File_GetParentDirectory(const char16_t *path, char16_t *out, int32_t size);
// Makes the directory and those above it; 1 when it is there already. 0,
// with an error line, when one cannot be made.
int File_CreateDirectory(const char16_t *path);
