/*
 * Encodes bytes as Base64 into a buffer the caller supplies, and builds the value of a Basic
 * credentials header from a user and password with that encoder. Base64_Encode writes everything
 * or nothing. It checks the size first, then turns each group of three input bytes into four
 * letters and pads a short last group with '='. Base64_BasicCredentials encodes "user:password"
 * into its own buffer, then writes it after "Basic ".
 */
#include "base64/base64.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <string>

char Base64_EncodeSixBits(uint32_t value) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // value & 63 keeps the index inside the 64 letters, so any higher bits of value are ignored.
    return alphabet[value & 63];
}

int Base64_Encode(const void *bytes, int32_t length, char *out, int32_t size) {
    DEBUG_ASSERT_POINTER(bytes);
    DEBUG_ASSERT_POINTER(out);
    // out is emptied first, so a refused call leaves an empty string. The check below works in 64
    // bits so length * 4 cannot overflow: for 5 bytes it wants 10, and the text takes 8 letters
    // and a terminator.
    if (size > 0)
        out[0] = 0;
    // Always leaves room for the text and its terminator.
    if (length < 0 || (int64_t)size < (int64_t)length * 4 / 3 + 4)
        return 0;
    const unsigned char *in = (const unsigned char *)bytes;
    int32_t at = 0;
    for (int32_t i = 0; i < length; i += 3) {
        uint32_t b1 = in[i];
        uint32_t b2 = i + 1 < length ? in[i + 1] : 0;
        uint32_t b3 = i + 2 < length ? in[i + 2] : 0;
        out[at++] = Base64_EncodeSixBits(b1 >> 2);
        out[at++] = Base64_EncodeSixBits(((b1 & 3) << 4) | (b2 >> 4));
        // With one byte left in the last group, the third and fourth letters are '='. With two
        // left, only the fourth is '=': 4 bytes give 8 letters ending in "==".
        out[at++] = i + 1 < length ? Base64_EncodeSixBits(((b2 & 15) << 2) | (b3 >> 6)) : '=';
        out[at++] = i + 2 < length ? Base64_EncodeSixBits(b3 & 63) : '=';
    }
    out[at] = 0;
    return 1;
}

int Base64_EncodeString(const char *text, char *out, int32_t size) {
    return Base64_Encode(text, String_Length(text), out, size);
}

int Base64_BasicCredentials(const char *user, const char *password, char *out, int32_t size) {
    DEBUG_ASSERT_POINTER(user);
    DEBUG_ASSERT_POINTER(password);
    DEBUG_ASSERT_POINTER(out);
    std::string pair = std::string(user) + ":" + password;
    // This buffer is pair.size() * 4 / 3 + 8, above the + 4 that Base64_Encode asks for, so the
    // encoding itself always fits.
    std::string encoded(pair.size() * 4 / 3 + 8, '\0');
    if (size < 7 || !Base64_EncodeString(pair.c_str(), &encoded[0], (int32_t)encoded.size()))
        return 0;
    // The result is 1 only when out holds "Basic " followed by every encoded letter. A shorter
    // out, as when the text was cut to size, gives 0.
    return String_Format(out, size, "Basic %s", encoded.c_str()) > 0 &&
           String_Length(out) == 6 + String_Length(encoded.c_str());
}
