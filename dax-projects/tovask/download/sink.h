// Where a job's body bytes end up besides the file the transfer writes: the
// digests (hashes.h) that follow the output in order from its first byte, hashing beside
// the transfer for a large body, reading the file back where parts wrote it
// out of order, and standard output. One owner of the digest: the job's
// data callback and its parts feed it only through these calls.
// Builds on md5, file and the hashing helper (digest.h).
#pragma once

#include <cstdint>

#include <string>

#include "download/hashes.h"
#include "file/file.h"
#include "md5/md5.h"

typedef struct DownloadSinkStruct DownloadSinkStruct;

// A sink with its digest; 0, nothing made, when memory runs out.
int DownloadSink_Create(DownloadSinkStruct **sink);
// Ends any hashing helper and frees the sink and its digest; *sink is null.
void DownloadSink_Destroy(DownloadSinkStruct **sink);
// The MD5, as the front ends show it (valid once finished).
Md5Struct *DownloadSink_GetMd5(DownloadSinkStruct *sink);
// The digests (DOWNLOAD_HASH_* bits; MD5 always) computed from the next
// DownloadSink_Restart on.
void DownloadSink_SelectHashes(DownloadSinkStruct *sink, uint32_t algorithms);
// Adds digests to those computed when no byte is hashed yet (at a body's
// start, before DownloadSink_BeginBody); 0 when they come too late.
int DownloadSink_AddHashes(DownloadSinkStruct *sink, uint32_t algorithms);
// A finished digest in lower-case hex; "" when it was not computed.
std::string DownloadSink_GetHex(DownloadSinkStruct *sink, uint32_t algorithm);
// Digests not computed as the body came (a checksum found after it): the
// file's first size bytes read back through its open descriptor; afterwards
// DownloadSink_GetHex gives them. 0, none kept, when the file cannot give
// every byte.
int DownloadSink_HashLate(DownloadSinkStruct *sink, FileStruct *file, uint32_t algorithms,
                          int64_t size);
// Empties the digest: the output starts again from its first byte.
void DownloadSink_Restart(DownloadSinkStruct *sink);
// A body begins at byte kept of the output (0: the output starts again).
// The digest then holds exactly the bytes before it: those of the file it
// lacks are read back through file first (a file that cannot give them
// leaves the digest short, which DownloadSink_Covers tells). total: the
// size expected (0 unknown); a large one is hashed beside the transfer.
void DownloadSink_BeginBody(DownloadSinkStruct *sink, FileStruct *file, int64_t kept,
                            int64_t total);
// Bytes of the body in order, their first at offset `at` of the body: any
// already in the digest (a resume's overlap) are not hashed twice.
void DownloadSink_Add(DownloadSinkStruct *sink, int64_t at, const void *data, int32_t length);
// Hashes the file's bytes from the digest's end up to end (a file that the
// server said is whole already).
void DownloadSink_HashFileUpTo(DownloadSinkStruct *sink, FileStruct *file, int64_t end);
// From now on the digest reads the file back (parts write it out of order):
// file stays open until the sink stops hashing.
void DownloadSink_FollowFile(DownloadSinkStruct *sink, FileStruct *file);
// The followed file is whole up to end (never moves back). Without a helper
// thread at most `most` bytes are read back in this call.
void DownloadSink_SetPrefix(DownloadSinkStruct *sink, int64_t end, int64_t most);
// Waits for the helper to hash what it was given and ends it (a retry or a
// part's end: what the digest holds stays).
void DownloadSink_StopHashing(DownloadSinkStruct *sink);
// 1 when the digest holds exactly size bytes: every byte of an output of
// that size, read or received, is in it.
int DownloadSink_Covers(DownloadSinkStruct *sink, uint64_t size);
// Stops hashing and finishes the digest.
void DownloadSink_Finish(DownloadSinkStruct *sink);
// Writes a piece of a body to standard output whole, pieces of two jobs never
// mixed (a lock of its own); 0, with errno set, when it could not (EPIPE for
// a closed pipe: SIGPIPE is ignored).
int DownloadSink_WriteStandardOutput(const void *data, int32_t length);
