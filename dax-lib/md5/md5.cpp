// MD5 as in RFC 1321. Whole 64-byte blocks are compressed straight from the
// caller's input; only a tail shorter than a block is copied.
#include "md5/md5.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>

const char MD5_TYPE[] = "Md5Struct (md5.cpp)";

static inline uint32_t Rotate(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

static inline uint32_t Word(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, 4); // x86-64 is little-endian, as MD5 reads its words
    return w;
}

#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
#define STEP(f, a, b, c, d, x, t, s)                                                               \
    a += f(b, c, d) + (x) + (t);                                                                   \
    a = Rotate(a, s) + b;

static void Compress(uint32_t state[4], const unsigned char *block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = Word(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    STEP(F, a, b, c, d, x[0], 0xd76aa478, 7)
    STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12)
    STEP(F, c, d, a, b, x[2], 0x242070db, 17)
    STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22)
    STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7)
    STEP(F, d, a, b, c, x[5], 0x4787c62a, 12)
    STEP(F, c, d, a, b, x[6], 0xa8304613, 17)
    STEP(F, b, c, d, a, x[7], 0xfd469501, 22)
    STEP(F, a, b, c, d, x[8], 0x698098d8, 7)
    STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12)
    STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17)
    STEP(F, b, c, d, a, x[11], 0x895cd7be, 22)
    STEP(F, a, b, c, d, x[12], 0x6b901122, 7)
    STEP(F, d, a, b, c, x[13], 0xfd987193, 12)
    STEP(F, c, d, a, b, x[14], 0xa679438e, 17)
    STEP(F, b, c, d, a, x[15], 0x49b40821, 22)

    STEP(G, a, b, c, d, x[1], 0xf61e2562, 5)
    STEP(G, d, a, b, c, x[6], 0xc040b340, 9)
    STEP(G, c, d, a, b, x[11], 0x265e5a51, 14)
    STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    STEP(G, a, b, c, d, x[5], 0xd62f105d, 5)
    STEP(G, d, a, b, c, x[10], 0x02441453, 9)
    STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14)
    STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5)
    STEP(G, d, a, b, c, x[14], 0xc33707d6, 9)
    STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14)
    STEP(G, b, c, d, a, x[8], 0x455a14ed, 20)
    STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5)
    STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    STEP(G, c, d, a, b, x[7], 0x676f02d9, 14)
    STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    STEP(H, a, b, c, d, x[5], 0xfffa3942, 4)
    STEP(H, d, a, b, c, x[8], 0x8771f681, 11)
    STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16)
    STEP(H, b, c, d, a, x[14], 0xfde5380c, 23)
    STEP(H, a, b, c, d, x[1], 0xa4beea44, 4)
    STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23)
    STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4)
    STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11)
    STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16)
    STEP(H, b, c, d, a, x[6], 0x04881d05, 23)
    STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4)
    STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11)
    STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23)

    STEP(I, a, b, c, d, x[0], 0xf4292244, 6)
    STEP(I, d, a, b, c, x[7], 0x432aff97, 10)
    STEP(I, c, d, a, b, x[14], 0xab9423a7, 15)
    STEP(I, b, c, d, a, x[5], 0xfc93a039, 21)
    STEP(I, a, b, c, d, x[12], 0x655b59c3, 6)
    STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    STEP(I, c, d, a, b, x[10], 0xffeff47d, 15)
    STEP(I, b, c, d, a, x[1], 0x85845dd1, 21)
    STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    STEP(I, c, d, a, b, x[6], 0xa3014314, 15)
    STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21)
    STEP(I, a, b, c, d, x[4], 0xf7537e82, 6)
    STEP(I, d, a, b, c, x[11], 0xbd3af235, 10)
    STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    STEP(I, b, c, d, a, x[9], 0xeb86d391, 21)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

int Md5_Create(Md5Struct **md) {
    DEBUG_ASSERT_POINTER(md);
    *md = (Md5Struct *)MEMORY_ALLOC(sizeof(Md5Struct));
    if (!*md)
        return 0;
    (*md)->type = MD5_TYPE;
    return 1;
}

int Md5_Destroy(Md5Struct **md) {
    DEBUG_ASSERT_POINTER(md);
    DEBUG_ASSERT_TYPE(*md, MD5_TYPE);
    return MEMORY_FREE(md, sizeof(Md5Struct));
}

int Md5_Init(Md5Struct *md) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    md->count_low = md->count_high = 0;
    memset(md->buffer, 0, sizeof md->buffer);
    md->state[0] = 0x67452301;
    md->state[1] = 0xefcdab89;
    md->state[2] = 0x98badcfe;
    md->state[3] = 0x10325476;
    md->finished = 0;
    return 1;
}

int Md5_Transform(Md5Struct *md, const unsigned char *block) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    DEBUG_ASSERT_POINTER(block);
    Compress(md->state, block);
    return 1;
}

int Md5_Update(Md5Struct *md, const void *bytes, uint32_t count) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    DEBUG_ASSERT_POINTER(bytes);
    if (count == 0)
        return 0;
    const unsigned char *in = (const unsigned char *)bytes;
    uint64_t total = ((uint64_t)md->count_high << 32) | md->count_low;
    uint32_t index = (uint32_t)(total % 64);
    total += count;
    md->count_low = (uint32_t)total;
    md->count_high = (uint32_t)(total >> 32);
    if (index > 0 && count >= 64 - index) {
        uint32_t fill = 64 - index;
        memcpy(md->buffer + index, in, fill);
        Compress(md->state, md->buffer);
        in += fill;
        count -= fill;
        index = 0;
    }
    for (; count >= 64 && index == 0; in += 64, count -= 64)
        Compress(md->state, in);
    memcpy(md->buffer + index, in, count);
    return 1;
}

int Md5_Final(Md5Struct *md) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    static const unsigned char padding[64] = {0x80};
    uint64_t bits = ((((uint64_t)md->count_high << 32) | md->count_low)) * 8;
    unsigned char length[8];
    for (int i = 0; i < 8; i++)
        length[i] = (unsigned char)(bits >> (8 * i));
    uint32_t index = md->count_low % 64;
    Md5_Update(md, padding, index < 56 ? 56 - index : 120 - index);
    Md5_Update(md, length, 8);
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            md->digest[4 * i + k] = (unsigned char)(md->state[i] >> (8 * k));
    md->finished = 1;
    return 1;
}

int Md5_GetDigestText(Md5Struct *md, char *text, int32_t size) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    DEBUG_ASSERT_POINTER(text);
    if (!md->finished) {
        if (size > 0)
            text[0] = 0;
        return 0;
    }
    return String_ToHex(text, size, md->digest, 16);
}
