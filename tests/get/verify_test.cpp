// Files checked against the checksums a user gives or a sum file holds: a
// right sum is said in the report line, a wrong one fails with its own exit
// status and moves the file aside, after fetching it once more whole; the
// digest file written is one that sha256sum -c accepts.
#include "get_support.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <regex>

namespace {

class Verify : public ::testing::Test {
  protected:
    TempDir work_;
    std::string Out() { return work_.file("out"); }
};

std::string HexOf(const EVP_MD *md, const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; i++) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string Wrong(std::string hex) {
    hex[0] = hex[0] == '0' ? '1' : '0';
    return hex;
}

// Each way of giving a sum, right and wrong: a right one succeeds saying
// what matched; a wrong one exits 32 with the file moved aside and the
// expected and found digests named.
TEST_F(Verify, GivenAndListedChecksums) {
    const std::string body = RandomBytes(300000, 41);
    FaultServer server([&](FaultConnection &c, const std::string &) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
    });
    const std::string sha256 = HexOf(EVP_sha256(), body), sha512 = HexOf(EVP_sha512(), body);
    const std::string md5 = Md5Of(body);
    const struct {
        std::string option, value; // --checksum, or the text of a --checksum-file
        std::string algorithm, expected;
    } rows[] = {
        {"--checksum", "sha256:" + sha256, "sha256", sha256},
        {"--checksum", "sha-512=" + sha512, "sha512", sha512},
        {"--checksum", "md5:" + md5, "md5", md5},
        {"--checksum-file", sha256 + "  f.bin\n", "sha256", sha256},
        {"--checksum-file", "# sums\n" + sha512 + " *f.bin\n", "sha512", sha512},
        {"--checksum-file", "SHA256 (f.bin) = " + sha256 + "\n", "sha256", sha256},
        {"--checksum-file", md5 + "  other.bin\n" + md5 + "  ./f.bin\n", "md5", md5},
    };
    for (const auto &row : rows) {
        for (bool right : {true, false}) {
            std::filesystem::remove_all(Out());
            std::string value = row.value;
            for (size_t at = value.find(row.expected); !right && at != std::string::npos;
                 at = value.find(row.expected, at + 1))
                value.replace(at, row.expected.size(), Wrong(row.expected));
            if (row.option == "--checksum-file") {
                WriteFile(work_.file("SUMS"), value);
                value = work_.file("SUMS");
            }
            ProcessResult result = RunGet(
                {"-t", "1", row.option, value, "-o", Out(), Base(server) + "/f.bin"}, work_.path());
            if (right) {
                EXPECT_EQ(result.exit_code, 0) << row.value << "\n" << result.err;
                EXPECT_NE(result.out.find(md5 + " " + row.algorithm + " OK)"), std::string::npos)
                    << result.out;
                EXPECT_TRUE(ReadFile(Out() + "/f.bin") == body);
                continue;
            }
            EXPECT_EQ(result.exit_code, 32) << row.value << "\n" << result.err;
            EXPECT_NE(result.out.find("Failed ("), std::string::npos);
            EXPECT_NE(result.out.find("ms checksum mismatch)"), std::string::npos) << result.out;
            EXPECT_FALSE(FileExists(Out() + "/f.bin")); // nothing expecting it finds it
            EXPECT_TRUE(ReadFile(Out() + "/f.bin.tovask-bad") == body);
            const std::string source = row.option == "--checksum" ? "--checksum" : value;
            EXPECT_NE(result.err.find("Error: Checksum mismatch: " + source + " says " +
                                      row.algorithm + " " + Wrong(row.expected) +
                                      ", the file has " + row.expected),
                      std::string::npos)
                << result.err;
        }
    }
    ProcessResult two = RunGet(
        {"--checksum", "sha256:" + sha256, Base(server) + "/a", Base(server) + "/b"}, work_.path());
    EXPECT_EQ(two.exit_code, 2);
    EXPECT_EQ(RunGet({"--checksum", "sha256:abc", Base(server) + "/a"}, work_.path()).exit_code, 2);
}

// A resume that splices two versions gives a file of neither: here a
// server that ignores If-Range, and versions that differ only at their
// start, so the bytes the resume fetches again to compare still match. The
// mismatch fetches the file again from its first byte, and that one is
// right.
TEST_F(Verify, AMismatchAfterAResumeFetchesTheWholeFileAgain) {
    const std::string new_version = RandomBytes(400000, 43);
    std::string old_version = new_version;
    old_version.replace(0, 1000, RandomBytes(1000, 42));
    std::atomic<int> whole{0}, ranged{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        if (RangeOf(request, (int64_t)new_version.size(), &first, &last)) {
            ranged++;
            std::string part = new_version.substr((size_t)first);
            c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(new_version.size() - 1) + "/" +
                   std::to_string(new_version.size()) +
                   "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part);
        } else {
            whole++;
            c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                   std::to_string(new_version.size()) + "\r\n\r\n" + new_version);
        }
    });
    std::filesystem::create_directories(Out());
    WriteFile(Out() + "/f.bin", old_version.substr(0, 150000)); // a partial file of the old one
    ProcessResult result = RunGet({"-c", "--checksum", "sha256:" + HexOf(EVP_sha256(), new_version),
                                   "-o", Out(), Base(server) + "/f.bin"},
                                  work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(ReadFile(Out() + "/f.bin") == new_version);
    EXPECT_EQ(ranged, 1);
    EXPECT_EQ(whole, 1);
    EXPECT_NE(result.err.find("; fetching the file again from its first byte"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find(Md5Of(new_version) + " sha256 OK)"), std::string::npos) << result.out;
}

// --digest shows the digests asked for; --digest-file writes lines that
// sha256sum -c accepts in the output directory, names coreutils escapes
// included.
TEST_F(Verify, DigestsShownAndAManifestForSha256sum) {
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        if (path == "/") {
            std::string page = "<a href=\"a.txt\">a</a> <a href=\"sub/b.txt\">b</a> "
                               "<a href=\"back%5Cslash.txt\">c</a>";
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(page.size()) + "\r\n\r\n" + page);
        } else {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                   "\r\n\r\n" + path);
        }
    });
    ProcessResult result = RunGet({"--digest", "sha512", "--digest", "sha256", "--digest-file",
                                   work_.file("manifest"), "-o", Out(), Base(server) + "/"},
                                  work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(Md5Of("/a.txt") + " sha256:" + HexOf(EVP_sha256(), "/a.txt") +
                              " sha512:" + HexOf(EVP_sha512(), "/a.txt") + ")"),
              std::string::npos)
        << result.out;
    std::string manifest = ReadFile(work_.file("manifest"));
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 3) << manifest;
    EXPECT_EQ(manifest.find(HexOf(EVP_sha256(), "/a.txt")), std::string::npos); // the first asked
    ProcessResult check = RunProcess({"/usr/bin/sha512sum", "-c", work_.file("manifest")}, Out());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err << manifest;
    EXPECT_NE(check.out.find("sub/b.txt: OK"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("back\\slash.txt: OK"), std::string::npos) << check.out;
}

} // namespace

namespace {

std::string Base64Of(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    std::vector<unsigned char> out(bytes.size() * 2 + 4);
    int length =
        EVP_EncodeBlock(out.data(), (const unsigned char *)bytes.data(), (int)bytes.size());
    return std::string((const char *)out.data(), (size_t)length);
}

// The digests a server sends for what it answers (RFC 9530's Repr-Digest
// and Content-Digest, RFC 3230's Digest) are asked for and checked: a right
// one says so, a wrong one fails as a given sum does; one for a coded body
// is not applied to the decoded file; --no-discover-checksum turns it off.
TEST_F(Verify, DigestFieldsOfTheServer) {
    const std::string body = RandomBytes(200000, 44);
    const std::string sha256 = HexOf(EVP_sha256(), body), sha512 = HexOf(EVP_sha512(), body);
    std::string field; // the answer's digest header line
    std::mutex lock;
    FaultServer server([&](FaultConnection &c, const std::string &) {
        std::lock_guard<std::mutex> guard(lock);
        c.Send("HTTP/1.1 200 OK\r\n" + field + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    });
    const struct {
        std::string field, algorithm, source;
        bool checked;
    } rows[] = {
        {"Repr-Digest: sha-256=:" + Base64Of(sha256) + ":\r\n", "sha256", "Repr-Digest", true},
        {"Repr-Digest: sha-256=:" + Base64Of(sha256) + ":, sha-512=:" + Base64Of(sha512) + ":\r\n",
         "sha512", "Repr-Digest", true},
        {"Content-Digest: sha-512=:" + Base64Of(sha512) + ":\r\n", "sha512", "Content-Digest",
         true},
        {"Digest: SHA-256=" + Base64Of(sha256) + "\r\n", "sha256", "Digest", true},
        {"Digest: MD5=" + Base64Of(Md5Of(body)) + "\r\n", "md5", "Digest", true},
        {"Repr-Digest: sha-1=:" + Base64Of(sha256.substr(0, 40)) + ":\r\n", "", "", false},
    };
    for (const auto &row : rows) {
        for (bool right : {true, false}) {
            std::filesystem::remove_all(Out());
            {
                std::lock_guard<std::mutex> guard(lock);
                field = row.field;
                if (!right) { // another digest of the same algorithm
                    std::string hex = row.algorithm == "sha512"   ? sha512
                                      : row.algorithm == "sha256" ? sha256
                                                                  : Md5Of(body);
                    size_t at = field.find(Base64Of(hex));
                    if (at != std::string::npos)
                        field.replace(at, Base64Of(hex).size(), Base64Of(Wrong(hex)));
                }
            }
            ProcessResult result =
                RunGet({"-t", "1", "-o", Out(), Base(server) + "/f.bin"}, work_.path());
            if (right || !row.checked) {
                EXPECT_EQ(result.exit_code, 0) << row.field << result.err;
                bool said = result.out.find(" " + row.algorithm + " OK)") != std::string::npos;
                EXPECT_EQ(said, row.checked) << row.field << result.out;
            } else {
                EXPECT_EQ(result.exit_code, 32) << row.field << result.err;
                EXPECT_NE(result.err.find("Checksum mismatch: the server's " + row.source +
                                          " says " + row.algorithm),
                          std::string::npos)
                    << result.err;
                EXPECT_TRUE(FileExists(Out() + "/f.bin.tovask-bad"));
            }
        }
    }
    ASSERT_FALSE(server.requests().empty());
    EXPECT_NE(server.requests().back().find("\r\nWant-Repr-Digest: sha-512=3, sha-256=10\r\n"),
              std::string::npos);
    {
        std::lock_guard<std::mutex> guard(lock);
        field = "Repr-Digest: sha-256=:" + Base64Of(Wrong(sha256)) + ":\r\n";
    }
    ProcessResult off =
        RunGet({"--no-discover-checksum", "-o", Out(), Base(server) + "/g.bin"}, work_.path());
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(server.requests().back().find("Want-Repr-Digest"), std::string::npos);
}

// Repr-Digest describes the whole file, also on the 206 of a resume: the
// file is checked whole. A Content-Digest of a gzip body describes the
// coded bytes, and the file is saved decoded: it is not applied.
TEST_F(Verify, DigestFieldsOfPartsAndCodedBodies) {
    const std::string body = RandomBytes(300000, 45);
    const std::string packed = Gzip(body);
    const std::string sha256 = HexOf(EVP_sha256(), body);
    std::atomic<int> partial{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        std::string digest = "Repr-Digest: sha-256=:" + Base64Of(sha256) + ":\r\n";
        if (PathOf(request) == "/coded.txt") {
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                   "Content-Digest: sha-256=:" +
                   Base64Of(HexOf(EVP_sha256(), packed)) +
                   ":\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed);
        } else if (RangeOf(request, (int64_t)body.size(), &first, &last)) {
            partial++;
            std::string part = body.substr((size_t)first);
            c.Send("HTTP/1.1 206 Partial Content\r\n" + digest + "Content-Range: bytes " +
                   std::to_string(first) + "-" + std::to_string(body.size() - 1) + "/" +
                   std::to_string(body.size()) +
                   "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part);
        } else {
            c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n" + digest +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    });
    std::filesystem::create_directories(Out());
    WriteFile(Out() + "/f.bin", body.substr(0, 100000));
    ProcessResult resumed = RunGet({"-c", "-o", Out(), Base(server) + "/f.bin"}, work_.path());
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(partial, 1);
    EXPECT_NE(resumed.out.find(Md5Of(body) + " sha256 OK)"), std::string::npos) << resumed.out;
    ProcessResult coded = RunGet({"-o", Out(), Base(server) + "/coded.txt"}, work_.path());
    EXPECT_EQ(coded.exit_code, 0) << coded.err;
    EXPECT_TRUE(ReadFile(Out() + "/coded.txt") == body);
    EXPECT_EQ(coded.out.find(" OK)"), std::string::npos) << coded.out;
}

} // namespace

namespace {

// --checksum-file may name the sums' address: they are fetched first.
TEST_F(Verify, SumsFetchedFromTheirAddress) {
    const std::string body = RandomBytes(50000, 46);
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        std::string answer = path == "/SHA256SUMS" ? HexOf(EVP_sha256(), body) + "  f.bin\n"
                             : path == "/f.bin"    ? body
                                                   : "";
        c.Send((answer.empty() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n") +
               std::string("Content-Length: ") + std::to_string(answer.size()) + "\r\n\r\n" +
               answer);
    });
    ProcessResult result = RunGet(
        {"--checksum-file", Base(server) + "/SHA256SUMS", "-o", Out(), Base(server) + "/f.bin"},
        work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(" sha256 OK)"), std::string::npos) << result.out;
    EXPECT_FALSE(FileExists(Out() + "/SHA256SUMS")); // the sums are not kept with the files
    ProcessResult missing =
        RunGet({"--checksum-file", Base(server) + "/NOSUMS", "-o", Out(), Base(server) + "/f.bin"},
               work_.path());
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("no checksum line in '" + Base(server) + "/NOSUMS'"),
              std::string::npos)
        << missing.err;
}

} // namespace

namespace {

// A file fetched in parts is hashed read back in order, every digest side
// by side with MD5's: its SHA-256 checks as the whole file's.
TEST_F(Verify, ASplitFileIsCheckedWhole) {
    const std::string body = RandomBytes(24 << 20, 47);
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int64_t first = 0, last = 0;
        if (RangeOf(request, (int64_t)body.size(), &first, &last)) {
            std::string part = body.substr((size_t)first, (size_t)(last - first + 1));
            c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                   "-" + std::to_string(last) + "/" + std::to_string(body.size()) +
                   "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n");
            SendPaced(c, part, 1);
        } else {
            c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n");
            SendPaced(c, body, 1);
        }
    });
    ProcessResult result =
        RunGet({"-s", "4", "-k", "1M", "--checksum", "sha512:" + HexOf(EVP_sha512(), body),
                "--digest", "sha256", "-o", Out(), Base(server) + "/big.bin"},
               work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_GT(server.requests().size(), 1u); // in parts
    EXPECT_NE(result.out.find(Md5Of(body) + " sha256:" + HexOf(EVP_sha256(), body) + " sha512 OK)"),
              std::string::npos)
        << result.out;
}

} // namespace
