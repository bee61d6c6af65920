// The MD5 digest of RFC 1321, computed by OpenSSL (its assembly for this
// CPU). Builds on dax-core and OpenSSL's libcrypto.
#pragma once

#include <cstdint>

typedef struct Md5Struct {
    const char *type;
    void *context;            // OpenSSL's digest context (EVP_MD_CTX)
    uint64_t bytes;           // bytes fed since Md5_Init
    unsigned char digest[16]; // valid once finished
    int32_t finished;
} Md5Struct;

extern const char MD5_TYPE[];

// A record ready for Md5_Init; 0 when memory runs out (nothing made).
int Md5_Create(Md5Struct **md);
int Md5_Destroy(Md5Struct **md);
// Starts a new digest; the record can be used again after Md5_Final.
int Md5_Init(Md5Struct *md);
// Any number of bytes, in pieces of any size; 0 (nothing done) for none.
int Md5_Update(Md5Struct *md, const void *bytes, uint32_t count);
// Pads and finishes; the digest is then in digest. Update after Final
// needs a new Init.
int Md5_Final(Md5Struct *md);
// 32 lower-case hex digits (size 33 holds them all; less is cut at a
// whole byte); 0, and an empty text, before Final.
int Md5_GetDigestText(Md5Struct *md, char *text, int32_t size);
// How many bytes the digest holds (fed since Md5_Init).
int Md5_GetByteCount(Md5Struct *md, uint64_t *bytes);
