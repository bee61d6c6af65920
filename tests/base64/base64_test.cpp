/*
 * Checks the Base64 encoders against known text and encoding pairs, against their output-size
 * rule, with bytes at or above 0x80, and when building a Basic authorization value. Each call
 * returns 1 when the whole result and its terminator fit, and 0 otherwise.
 */
#include "base64/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, Rfc4648Vectors) {
    struct {
        const char *text, *encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"user:p@ss", "dXNlcjpwQHNz"}};
    for (const auto &c : cases) {
        char out[32];
        EXPECT_EQ(Base64_EncodeString(c.text, out, sizeof out), 1) << c.text;
        EXPECT_STREQ(out, c.encoded) << c.text;
    }
}

// Encoding 4 bytes gives 8 characters, so 9 bytes are needed with the terminator. At size 8 the
// call fails and leaves an empty string instead of partial output.
TEST(Base64, SizeRuleIsCheckedBeforeWriting) {
    char out[16] = "junk";
    EXPECT_EQ(Base64_Encode("abcd", 4, out, 8), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Base64_Encode("abcd", 4, out, 9), 1);
    EXPECT_STREQ(out, "YWJjZA==");
    EXPECT_EQ(Base64_Encode("", 0, out, 4), 1);
    EXPECT_STREQ(out, "");
    // A buffer of size 0 is not written at all, not even its terminator.
    out[0] = 'x';
    EXPECT_EQ(Base64_Encode("abcd", 4, out, 0), 0);
    EXPECT_EQ(out[0], 'x');
}

TEST(Base64, HighBytesAreUnsigned) {
    const unsigned char bytes[] = {0xFF, 0xFE, 0x80};
    char out[8];
    // 0xFF 0xFE 0x80 comes out as "//6A" only if each byte is read as unsigned; a sign-extended
    // byte would give other characters.
    EXPECT_EQ(Base64_Encode(bytes, 3, out, sizeof out), 1);
    EXPECT_STREQ(out, "//6A");
    EXPECT_EQ(Base64_EncodeSixBits(0), 'A');
    EXPECT_EQ(Base64_EncodeSixBits(62), '+');
    EXPECT_EQ(Base64_EncodeSixBits(63), '/');
}

// RFC 7617's example, an empty password, and a value that does not fit.
TEST(Base64, BasicCredentials) {
    char out[64];
    EXPECT_EQ(Base64_BasicCredentials("Aladdin", "open sesame", out, sizeof out), 1);
    EXPECT_STREQ(out, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(Base64_BasicCredentials("ann", "", out, sizeof out), 1);
    EXPECT_STREQ(out, "Basic YW5uOg==");
    // The full value "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==" is 34 characters, so a 20-byte buffer is
    // refused.
    EXPECT_EQ(Base64_BasicCredentials("Aladdin", "open sesame", out, 20), 0);
}

} // namespace
