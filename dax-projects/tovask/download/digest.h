// Hashing a large body beside its transfer: the worker copies each piece
// into a small ring of blocks and a helper thread feeds them to the digest,
// so receiving, writing and hashing overlap instead of adding up. With SHA
// digests asked too (and more than one core), the helper computes MD5 and
// the worker the SHA digests as it adds, two busy threads for two cores.
// Builds on the digests (hashes.h), file and the platform layer's threads.
#pragma once

#include <cstdint>

#include "download/hashes.h"
#include "file/file.h"

typedef struct DownloadDigestStruct DownloadDigestStruct;

// Bodies at least this large are hashed beside the transfer.
#define DOWNLOAD_DIGEST_HELPER_SIZE (16 * 1024 * 1024)

// Null when the helper cannot be started (the caller then hashes itself).
DownloadDigestStruct *DownloadDigest_Start(DownloadHashesStruct *hashes);
// Waits while the ring is full. Not after DownloadDigest_FollowFile.
void DownloadDigest_Add(DownloadDigestStruct *digest, const void *data, int32_t length);
// From now on the digest follows the file: the helper reads back and hashes
// its bytes from `from` (all added so far) up to the end set last, after
// what the ring holds. The file stays open until the digest is finished.
void DownloadDigest_FollowFile(DownloadDigestStruct *digest, FileStruct *file, int64_t from);
// The followed file is whole up to end (never moves back).
void DownloadDigest_SetFileEnd(DownloadDigestStruct *digest, int64_t end);
// Hashes what is left, ends the helper and frees the record; the digest then
// holds every byte added, in order.
void DownloadDigest_Finish(DownloadDigestStruct **digest);
