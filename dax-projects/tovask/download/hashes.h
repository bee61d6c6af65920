// The digests of one output, fed in one pass: MD5 always (the report line's
// and the window's), SHA-256 and SHA-512 through OpenSSL's EVP interface
// when they are asked for. Builds on md5 and OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "md5/md5.h"

#define DOWNLOAD_HASH_MD5 0x1u
#define DOWNLOAD_HASH_SHA256 0x2u
#define DOWNLOAD_HASH_SHA512 0x4u
#define DOWNLOAD_HASH_ALL 0x7u

typedef struct DownloadHashesStruct DownloadHashesStruct;

// MD5 alone, started; 0, nothing made, when memory runs out.
int DownloadHashes_Create(DownloadHashesStruct **hashes);
void DownloadHashes_Destroy(DownloadHashesStruct **hashes);
// The algorithms (DOWNLOAD_HASH_* bits; MD5 is always one) computed from
// the next DownloadHashes_Reset on.
void DownloadHashes_Select(DownloadHashesStruct *hashes, uint32_t algorithms);
uint32_t DownloadHashes_Selected(DownloadHashesStruct *hashes);
// Starts every selected digest again, empty.
void DownloadHashes_Reset(DownloadHashesStruct *hashes);
void DownloadHashes_Update(DownloadHashesStruct *hashes, const void *bytes, size_t count);
// The same bytes to some of the digests (DOWNLOAD_HASH_* bits): two
// threads may feed disjoint sets at once, each set in order.
void DownloadHashes_UpdateSome(DownloadHashesStruct *hashes, uint32_t which, const void *bytes,
                               size_t count);
// The digests computed since the last reset.
uint32_t DownloadHashes_Running(DownloadHashesStruct *hashes);
// Finishes every digest; their texts are then ready.
void DownloadHashes_Finish(DownloadHashesStruct *hashes);
// Bytes fed since the last reset.
uint64_t DownloadHashes_Count(DownloadHashesStruct *hashes);
// The MD5 record itself, as front ends read it.
Md5Struct *DownloadHashes_GetMd5(DownloadHashesStruct *hashes);
// The finished digest of one algorithm in lower-case hex; "" when it was not
// computed or is not finished.
std::string DownloadHashes_Hex(DownloadHashesStruct *hashes, uint32_t algorithm);

// "md5", "sha256" or "sha512" of one algorithm bit.
const char *DownloadHashes_Name(uint32_t algorithm);
// The algorithm a name gives, as users and tools write them ("sha256",
// "SHA-256", "sha-512", "MD5"); 0 for another.
uint32_t DownloadHashes_FromName(const char *name, size_t length);
// The algorithm a hex digest's length gives (32, 64, 128); 0 for another.
uint32_t DownloadHashes_FromHexLength(size_t length);
