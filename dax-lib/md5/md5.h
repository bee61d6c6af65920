// The MD5 digest of RFC 1321. Builds on dax-core.
#pragma once

#include <cstdint>

typedef struct Md5Struct {
    const char *type;
    uint32_t count_low; // bytes fed so far, as two 32-bit words
    uint32_t count_high;
    uint32_t state[4];
    unsigned char buffer[64]; // the tail that does not yet fill a block
    unsigned char digest[16]; // valid once finished
    int32_t finished;
} Md5Struct;

extern const char MD5_TYPE[];

// A zeroed record: Md5_Init it before the first Update.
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
// One 64-byte block into the state, without counting it: for tests and
// callers that pad themselves.
int Md5_Transform(Md5Struct *md, const unsigned char *block);
