// The CRC-32 of zlib and PNG (reflected, polynomial 0xEDB88320).
#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

// Builds the 256-entry table on the first call through the initialiser of a function-local static,
// which C++ runs once even with concurrent callers; later calls return the table as it is.
static const uint32_t *Table(void) {
    static uint32_t table[256];
    static bool built = [] {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return true;
    }();
    (void)built;
    return table;
}

int Crc32_Init(uint32_t *crc) {
    DEBUG_ASSERT_POINTER(crc);
    *crc = 0xFFFFFFFFu;
    return 1;
}

int Crc32_Update(uint32_t *crc, const void *data, int32_t length) {
    DEBUG_ASSERT_POINTER(crc);
    DEBUG_ASSERT_POINTER(data);
    const uint32_t *table = Table();
    const unsigned char *bytes = (const unsigned char *)data;
    uint32_t c = *crc;
    // One table step per byte. A length of 0 or less leaves *crc unchanged, so pieces of any size
    // can be fed in turn.
    for (int32_t i = 0; i < length; i++)
        c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    *crc = c;
    return 1;
}

int Crc32_Final(uint32_t *crc) {
    DEBUG_ASSERT_POINTER(crc);
    *crc = ~*crc;
    return 1;
}

int String_ChecksumWide(const char16_t *text, uint32_t *crc) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(crc);
    Crc32_Init(crc);
    // UTF-16LE bytes, whatever the host's byte order
    for (const char16_t *at = text; *at; at++) {
        // Low byte first, so 'A' (0x0041) adds the bytes 0x41 and 0x00.
        unsigned char pair[2] = {(unsigned char)(*at & 0xFF), (unsigned char)(*at >> 8)};
        Crc32_Update(crc, pair, 2);
    }
    return Crc32_Final(crc);
}
