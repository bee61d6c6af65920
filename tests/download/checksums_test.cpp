/*
 * Tests how downloads read expected checksums: algorithm-and-hex strings given by users, lines of
 * checksum files in GNU and BSD styles, coreutils name escaping, and digest fields of server
 * answers. Each parser returns whether a sum was taken, and fills a DownloadChecksum with its
 * algorithm, lower-case hex and, for files, the source name.
 */
#include "download/checksums.h"
#include "download/hashes.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The well-known SHA-256 and MD5 hex digests of the text "abc". The Base64 values further down
// encode the same bytes.
const std::string SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string MD5 = "900150983cd24fb0d6963f7d28e17f72";

TEST(Checksums, GivenAsUsersWriteThem) {
    const struct {
        std::string text;
        uint32_t algorithm; // 0: refused
    } rows[] = {
        {"sha256:" + SHA256, DOWNLOAD_HASH_SHA256},
        {"SHA-256=" + SHA256, DOWNLOAD_HASH_SHA256}, // aria2's
        {"sha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
         DOWNLOAD_HASH_SHA256},
        {"md5:" + MD5, DOWNLOAD_HASH_MD5},
        {"sha512:" + SHA256 + SHA256, DOWNLOAD_HASH_SHA512},
        {"sha256:" + MD5, 0},          // the length of another algorithm
        {"sha1:" + SHA256, 0},         // an algorithm not known
        {"sha256:" + SHA256 + "0", 0}, // one digit too many
        {"sha256:" + SHA256.substr(1) + "g", 0},
        {SHA256, 0}, // no algorithm
        {"sha256:", 0},
    };
    for (const auto &row : rows) {
        DownloadChecksum sum;
        // A given sum is taken only with a known algorithm name, in the name:hex or NAME=hex form,
        // and with exactly that algorithm's hex length. Upper-case hex is lowered.
        EXPECT_EQ(DownloadChecksums_ParseGiven(row.text.c_str(), &sum), row.algorithm != 0)
            << row.text;
        if (row.algorithm) {
            EXPECT_EQ(sum.algorithm, row.algorithm) << row.text;
            // Every accepted digest has a multiple of 32 hex digits, as MD5, SHA-256 and SHA-512
            // do.
            EXPECT_EQ(sum.hex.size() % 32, 0u);
            EXPECT_EQ(sum.hex.find_first_of("ABCDEF"), std::string::npos); // lower case
        }
    }
}

TEST(Checksums, SumFilesInEachForm) {
    const std::string text = "-----BEGIN PGP SIGNED MESSAGE-----\n"
                             "Hash: SHA256\n\n" +
                             SHA256 + "  plain.iso\n" + SHA256 + " *binary.iso\r\n" + MD5 +
                             "  ./dir/nested.txt\n" + "SHA256 (bsd name.tar) = " + SHA256 + "\n" +
                             "\\" + SHA256 + "  back\\\\slash\\nline\n" + MD5 +
                             "  SHA256 (odd) = name\n" + // coreutils', however it reads
                             "not a sum line\n" + SHA256 + "x  broken\n" + MD5 + " onespace\n" +
                             "MD5 (other) = " + SHA256 + "\n"; // a length of another algorithm
    // Six lines yield sums. The PGP header, Hash line, blank line and prose line are skipped, as
    // are the sum followed by an x, the MD5 line with a single space and the BSD line whose digest
    // length does not fit its algorithm.
    auto sums = DownloadChecksums_ParseFile(text.data(), text.size(), "SUMS");
    ASSERT_EQ(sums.size(), 6u);
    EXPECT_EQ(sums[0].first, "plain.iso");
    // The '*' binary marker and the trailing \r are not part of the name.
    EXPECT_EQ(sums[1].first, "binary.iso");
    // A leading "./" is stripped from names.
    EXPECT_EQ(sums[2].first, "dir/nested.txt");
    EXPECT_EQ(sums[2].second.algorithm, DOWNLOAD_HASH_MD5);
    EXPECT_EQ(sums[3].first, "bsd name.tar");
    EXPECT_EQ(sums[4].first, "back\\slash\nline");
    // Only the first split at the hash counts, so later text that looks like a BSD line stays part
    // of the name.
    EXPECT_EQ(sums[5].first, "SHA256 (odd) = name");
    for (const auto &[name, sum] : sums)
        EXPECT_EQ(sum.source, "SUMS") << name;
    EXPECT_EQ(sums[0].second.hex, SHA256);
    EXPECT_TRUE(DownloadChecksums_ParseFile("", 0, "x").empty());
}

TEST(Checksums, NamesEscapedAsCoreutilsWritesThem) {
    bool escaped = true;
    // A name with neither backslash nor newline comes back unchanged, with escaped set to false.
    EXPECT_EQ(DownloadChecksums_EscapeName("dir/plain name.txt", &escaped), "dir/plain name.txt");
    EXPECT_FALSE(escaped);
    EXPECT_EQ(DownloadChecksums_EscapeName("a\\b\nc", &escaped), "a\\\\b\\nc");
    EXPECT_TRUE(escaped);
    // What is written is read back as the same name.
    std::string line = "\\" + SHA256 + "  " + DownloadChecksums_EscapeName("a\\b\nc", &escaped);
    auto sums = DownloadChecksums_ParseFile(line.data(), line.size(), "m");
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0].first, "a\\b\nc");
}

} // namespace

namespace {

// Digest fields as servers send them: the strongest digest known wins;
// RFC 9530's fields name no MD5; what is not Base64 of the right length is
// no digest.
TEST(Checksums, DigestFieldsOfAnswers) {
    const std::string sha256 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="; // of "abc"
    const std::string md5 = "kAFQmDzST7DWlj99KOF/cg==";
    const struct {
        std::string value;
        bool structured;
        uint32_t algorithm; // 0: none
    } rows[] = {
        {"sha-256=:" + sha256 + ":", true, DOWNLOAD_HASH_SHA256},
        {"unixsum=:AAAA:, sha-256=:" + sha256 + ":;p=1", true, DOWNLOAD_HASH_SHA256},
        {"md5=:" + md5 + ":", true, 0},
        {"sha-256=" + sha256, true, 0},                  // not a byte sequence
        {"sha-256=:" + sha256.substr(4) + ":", true, 0}, // too short for SHA-256
        {"SHA-256=" + sha256, false, DOWNLOAD_HASH_SHA256},
        {"MD5=" + md5 + ", SHA-256=" + sha256, false, DOWNLOAD_HASH_SHA256},
        {"MD5=" + md5, false, DOWNLOAD_HASH_MD5},
        {"SHA-256=not*base64", false, 0},
        {"", false, 0},
    };
    for (const auto &row : rows) {
        DownloadChecksum sum;
        // The structured flag picks the syntax. With it, a value must sit between colons, and
        // parameters such as ;p=1 may follow. Without it, comma-separated NAME=Base64 pairs are
        // read. In both, the Base64 must decode to the algorithm's digest length.
        EXPECT_EQ(DownloadChecksums_ParseField(row.value.c_str(), row.structured, &sum),
                  row.algorithm != 0)
            << row.value;
        if (row.algorithm) {
            // Decoded bytes are stored as the same lower-case hex a user would give, so field and
            // given sums compare directly.
            EXPECT_EQ(sum.hex, row.algorithm == DOWNLOAD_HASH_MD5 ? MD5 : SHA256) << row.value;
        }
    }
}

} // namespace
