// MD5 through OpenSSL's EVP interface.
#include "md5/md5.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <openssl/evp.h>

// Stored in each record's type field by Md5_Create; the debug type checks in the other functions
// compare against it.
const char MD5_TYPE[] = "Md5Struct (md5.cpp)";

static EVP_MD_CTX *ContextOf(Md5Struct *md) {
    return (EVP_MD_CTX *)md->context;
}

// The algorithm, fetched from OpenSSL's providers once for the process (a
// fetch at every Init costs more than hashing a small file); never freed.
static const EVP_MD *Algorithm(void) {
    // A function-local static is initialised once, even when threads race on the first call; if
    // the provider fetch fails, the built-in MD5 method is used instead.
    static const EVP_MD *md5 = [] {
        const EVP_MD *fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md5;
}

int Md5_Create(Md5Struct **md) {
    DEBUG_ASSERT_POINTER(md);
    *md = (Md5Struct *)MEMORY_ALLOC(sizeof(Md5Struct));
    if (!*md)
        return 0;
    (*md)->type = MD5_TYPE;
    (*md)->context = EVP_MD_CTX_new();
    // On a failed context allocation the record is freed again, so the caller gets 0 and has
    // nothing to destroy.
    if (!(*md)->context) {
        MEMORY_FREE(md, sizeof(Md5Struct));
        return 0;
    }
    return 1;
}

int Md5_Destroy(Md5Struct **md) {
    DEBUG_ASSERT_POINTER(md);
    DEBUG_ASSERT_TYPE(*md, MD5_TYPE);
    EVP_MD_CTX_free(ContextOf(*md));
    return MEMORY_FREE(md, sizeof(Md5Struct));
}

int Md5_Init(Md5Struct *md) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    md->bytes = 0;
    md->finished = 0;
    // bytes and finished are reset before the context is reinitialised, so a record reused after
    // Md5_Final reports fresh counts; OpenSSL returns 1 on success.
    return EVP_DigestInit_ex(ContextOf(md), Algorithm(), nullptr) == 1;
}

int Md5_Update(Md5Struct *md, const void *bytes, uint32_t count) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    DEBUG_ASSERT_POINTER(bytes);
    if (count == 0)
        return 0;
    // Counted in 64 bits, so a total past 4 GiB fed in 32-bit pieces does not wrap.
    md->bytes += count;
    return EVP_DigestUpdate(ContextOf(md), bytes, count) == 1;
}

int Md5_Final(Md5Struct *md) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    unsigned int length = 0;
    // An MD5 digest is 16 bytes; any other length, or a failed finish, leaves finished at 0, so
    // the text stays unavailable.
    if (EVP_DigestFinal_ex(ContextOf(md), md->digest, &length) != 1 || length != 16)
        return 0;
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

int Md5_GetByteCount(Md5Struct *md, uint64_t *bytes) {
    DEBUG_ASSERT_TYPE(md, MD5_TYPE);
    DEBUG_ASSERT_POINTER(bytes);
    *bytes = md->bytes;
    return 1;
}
