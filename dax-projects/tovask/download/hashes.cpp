// One pass over an output's bytes, every digest asked for fed from it.
#include "download/hashes.h"

#include "dax-core/dax-core.h"

#include <cstring>
#include <new>
#include <openssl/evp.h>
#include <strings.h>

namespace {
// Pairs an algorithm bit with OpenSSL's constructor for its EVP_MD; a SHA's position in SHAS is
// also its slot in the sha and hex arrays.
struct Sha {
    uint32_t algorithm;
    const EVP_MD *(*md)(void);
};
const Sha SHAS[] = {{DOWNLOAD_HASH_SHA256, EVP_sha256}, {DOWNLOAD_HASH_SHA512, EVP_sha512}};
const size_t SHA_COUNT = sizeof SHAS / sizeof SHAS[0];
} // namespace

struct DownloadHashesStruct {
    Md5Struct *md5 = nullptr;
    // selected only takes effect at DownloadHashes_Reset. running holds just the digests whose
    // context was made and initialised, so a selected SHA whose allocation or init failed is
    // skipped by every update and keeps an empty hex.
    uint32_t selected = DOWNLOAD_HASH_MD5; // from the next reset
    uint32_t running = DOWNLOAD_HASH_MD5;  // since the last reset
    // A context is allocated the first time a Reset selects its SHA and is reused by later Resets.
    // Only Destroy frees it; EVP_MD_CTX_free accepts the null slots that were never made.
    EVP_MD_CTX *sha[SHA_COUNT] = {};
    std::string hex[SHA_COUNT];
    bool finished = false;
};

// If Md5_Create fails, the half-built struct is deleted and *hashes is left null. Until a Select
// and a Reset happen, MD5 is the only running digest.
int DownloadHashes_Create(DownloadHashesStruct **hashes) {
    DEBUG_ASSERT_POINTER(hashes);
    *hashes = new (std::nothrow) DownloadHashesStruct;
    if (!*hashes)
        return 0;
    if (!Md5_Create(&(*hashes)->md5)) {
        delete *hashes;
        *hashes = nullptr;
        return 0;
    }
    Md5_Init((*hashes)->md5);
    return 1;
}

void DownloadHashes_Destroy(DownloadHashesStruct **hashes) {
    if (!*hashes)
        return;
    for (EVP_MD_CTX *context : (*hashes)->sha)
        EVP_MD_CTX_free(context);
    Md5_Destroy(&(*hashes)->md5);
    delete *hashes;
    *hashes = nullptr;
}

void DownloadHashes_Select(DownloadHashesStruct *hashes, uint32_t algorithms) {
    // Unknown bits are dropped and MD5 is forced on, so for example Select(0x8 |
    // DOWNLOAD_HASH_SHA256) stores 0x3, and Select(0) still keeps MD5.
    hashes->selected = (algorithms & DOWNLOAD_HASH_ALL) | DOWNLOAD_HASH_MD5;
}

uint32_t DownloadHashes_Selected(DownloadHashesStruct *hashes) {
    return hashes->selected;
}

void DownloadHashes_Reset(DownloadHashesStruct *hashes) {
    Md5_Init(hashes->md5);
    hashes->running = DOWNLOAD_HASH_MD5;
    hashes->finished = false;
    // Every hex text is cleared, even for SHAs that are no longer selected, so Hex cannot return a
    // digest left over from an earlier output; a context that is no longer selected stays
    // allocated but is not running.
    for (size_t i = 0; i < SHA_COUNT; i++) {
        hashes->hex[i].clear();
        if (!(hashes->selected & SHAS[i].algorithm))
            continue;
        if (!hashes->sha[i])
            hashes->sha[i] = EVP_MD_CTX_new();
        if (hashes->sha[i] && EVP_DigestInit_ex(hashes->sha[i], SHAS[i].md(), nullptr) == 1)
            hashes->running |= SHAS[i].algorithm;
    }
}

void DownloadHashes_Update(DownloadHashesStruct *hashes, const void *bytes, size_t count) {
    DownloadHashes_UpdateSome(hashes, DOWNLOAD_HASH_ALL, bytes, count);
}

uint32_t DownloadHashes_Running(DownloadHashesStruct *hashes) {
    return hashes->running;
}

void DownloadHashes_UpdateSome(DownloadHashesStruct *hashes, uint32_t which, const void *bytes,
                               size_t count) {
    // Nothing is fed for an empty chunk, so a null bytes pointer with count 0 never reaches
    // OpenSSL or Md5_Update.
    if (count == 0)
        return;
    // The mask running & which limits updates to contexts that were initialised; the result of
    // EVP_DigestUpdate is not checked.
    for (size_t i = 0; i < SHA_COUNT; i++)
        if (hashes->running & which & SHAS[i].algorithm)
            EVP_DigestUpdate(hashes->sha[i], bytes, count);
    if (!(which & DOWNLOAD_HASH_MD5))
        return;
    // Md5_Update takes 32-bit counts.
    const unsigned char *at = (const unsigned char *)bytes;
    for (size_t left = count; left > 0;) {
        // The input is cut into pieces of 2^30 bytes, so for example 3 GiB plus 5 bytes goes as
        // three calls of 0x40000000 and then one of 5.
        uint32_t piece = left > 0x40000000u ? 0x40000000u : (uint32_t)left;
        Md5_Update(hashes->md5, at, piece);
        at += piece;
        left -= piece;
    }
}

void DownloadHashes_Finish(DownloadHashesStruct *hashes) {
    // The flag makes a second Finish do nothing, so MD5 and each EVP context are finalised only
    // once per Reset.
    if (hashes->finished)
        return;
    hashes->finished = true;
    Md5_Final(hashes->md5);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA_COUNT; i++) {
        if (!(hashes->running & SHAS[i].algorithm))
            continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // If finalising fails, that algorithm's hex stays empty, so Hex then returns "" for it.
        if (EVP_DigestFinal_ex(hashes->sha[i], digest, &length) != 1)
            continue;
        // Each digest byte becomes two lower-case hex characters, high nibble first: 0x3f gives
        // "3f", and SHA-256's 32 bytes give 64 characters.
        for (unsigned int k = 0; k < length; k++) {
            hashes->hex[i] += digits[digest[k] >> 4];
            hashes->hex[i] += digits[digest[k] & 15];
        }
    }
}

// The count is the one the MD5 record keeps, so bytes given to UpdateSome without the MD5 bit are
// not included in it.
uint64_t DownloadHashes_Count(DownloadHashesStruct *hashes) {
    uint64_t bytes = 0;
    Md5_GetByteCount(hashes->md5, &bytes);
    return bytes;
}

Md5Struct *DownloadHashes_GetMd5(DownloadHashesStruct *hashes) {
    return hashes->md5;
}

// The result is "" until Finish has run, and also for any value that is not exactly one known bit,
// such as 0x3.
std::string DownloadHashes_Hex(DownloadHashesStruct *hashes, uint32_t algorithm) {
    if (!hashes->finished)
        return "";
    if (algorithm == DOWNLOAD_HASH_MD5) {
        char text[40];
        Md5_GetDigestText(hashes->md5, text, sizeof text);
        return text;
    }
    for (size_t i = 0; i < SHA_COUNT; i++)
        if (SHAS[i].algorithm == algorithm)
            return hashes->hex[i];
    return "";
}

const char *DownloadHashes_Name(uint32_t algorithm) {
    switch (algorithm) {
    case DOWNLOAD_HASH_MD5:
        return "md5";
    case DOWNLOAD_HASH_SHA256:
        return "sha256";
    case DOWNLOAD_HASH_SHA512:
        return "sha512";
    default:
        return "";
    }
}

// The lengths must be equal before strncasecmp is called, so name need not be NUL-terminated and a
// prefix such as "sha" matches nothing; "SHA-256" with length 7 gives DOWNLOAD_HASH_SHA256.
uint32_t DownloadHashes_FromName(const char *name, size_t length) {
    static const struct {
        const char *name;
        uint32_t algorithm;
    } names[] = {{"md5", DOWNLOAD_HASH_MD5},
                 {"sha256", DOWNLOAD_HASH_SHA256},
                 {"sha-256", DOWNLOAD_HASH_SHA256},
                 {"sha512", DOWNLOAD_HASH_SHA512},
                 {"sha-512", DOWNLOAD_HASH_SHA512}};
    for (const auto &entry : names)
        if (length == strlen(entry.name) && strncasecmp(name, entry.name, length) == 0)
            return entry.algorithm;
    return 0;
}

// A hex digest has twice the byte length of its digest: MD5's 16, SHA-256's 32 and SHA-512's 64
// bytes.
uint32_t DownloadHashes_FromHexLength(size_t length) {
    return length == 32    ? DOWNLOAD_HASH_MD5
           : length == 64  ? DOWNLOAD_HASH_SHA256
           : length == 128 ? DOWNLOAD_HASH_SHA512
                           : 0;
}
