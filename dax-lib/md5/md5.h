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

int Md5_Create(Md5Struct **md);
int Md5_Destroy(Md5Struct **md);
int Md5_Init(Md5Struct *md);
int Md5_Update(Md5Struct *md, const void *bytes, uint32_t count);
int Md5_Final(Md5Struct *md);
int Md5_GetDigestText(Md5Struct *md, char *text, int32_t size);
int Md5_Transform(Md5Struct *md, const unsigned char *block);
