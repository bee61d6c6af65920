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
    // md5sum's form when MD5 is asked for first.
    result = RunGet({"--digest", "md5", "--digest-file", work_.file("manifest"), "-o", Out(),
                     Base(server) + "/"},
                    work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    check = RunProcess({"/usr/bin/md5sum", "-c", work_.file("manifest")}, Out());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err << ReadFile(work_.file("manifest"));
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

namespace {

// The report line of the job that fetched address ("" when none did).
std::string ReportOf(const std::string &out, const std::string &address) {
    std::smatch match;
    std::regex started("([0-9A-F]{4}) Downloading " +
                       std::regex_replace(address, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                       R"(\.\.)");
    if (!std::regex_search(out, match, started))
        return "";
    std::regex ended(match[1].str() + "  (Success|Failed) \\(([^\n]*)\\)");
    return std::regex_search(out, match, ended) ? match[0].str() : "";
}

// A server of files by path (the rest 404), changed between runs, that
// keeps the paths asked for.
class Published {
  public:
    Published()
        : server_([this](FaultConnection &c, const std::string &request) {
              std::string path = PathOf(request), body;
              bool found;
              {
                  std::lock_guard<std::mutex> guard(lock_);
                  asked_.push_back(path);
                  auto it = files_.find(path.substr(0, path.find('?')));
                  found = it != files_.end();
                  if (found)
                      body = it->second;
              }
              const char *type = path.back() == '/' ? "Content-Type: text/html\r\n" : "";
              c.Send(found ? OkAnswer(body, type)
                           : "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
          }) {}
    void Set(std::map<std::string, std::string> files) {
        std::lock_guard<std::mutex> guard(lock_);
        files_ = std::move(files);
        asked_.clear();
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }
    std::string Base() { return ::Base(server_); }

  private:
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> asked_;
    FaultServer server_;
};

// Each sidecar and sums file beside an address, right and wrong: they are
// asked for in their order, up to the first that names the file, and a
// 404 says nothing.
TEST_F(Verify, SidecarsAndSumsFilesBesideTheFile) {
    const std::string body = RandomBytes(1200 * 1024, 48); // past the size sidecars are sought at
    const std::string sha256 = HexOf(EVP_sha256(), body), sha512 = HexOf(EVP_sha512(), body);
    const std::string md5 = Md5Of(body), other = HexOf(EVP_sha256(), "other");
    const std::vector<std::string> order = {
        "/d/f.iso.sha256", "/d/f.iso.sha512", "/d/f.iso.sha256sum", "/d/f.iso.md5",
        "/d/SHA256SUMS",   "/d/SHA512SUMS",   "/d/MD5SUMS"};
    const struct {
        std::string text; // of order[row], its digest to be made wrong
        std::string algorithm, expected;
    } rows[] = {
        {sha256 + "  f.iso\n", "sha256", sha256},
        {sha512 + "\n", "sha512", sha512}, // a digest alone
        {"SHA256 (f.iso) = " + sha256 + "\n", "sha256", sha256},
        {md5 + "  /build/out/f.iso\n", "md5", md5},
        {other + "  g.iso\n" + sha256 + "  f.iso\n", "sha256", sha256},
        {sha512 + " *f.iso\n", "sha512", sha512},
        {md5 + "  ./f.iso\n", "md5", md5},
    };
    Published published;
    for (size_t row = 0; row < order.size(); row++) {
        for (bool right : {true, false}) {
            std::filesystem::remove_all(Out());
            std::string text = rows[row].text;
            if (!right)
                text.replace(text.find(rows[row].expected), rows[row].expected.size(),
                             Wrong(rows[row].expected));
            published.Set({{"/d/f.iso", body}, {order[row], text}});
            const std::string address = published.Base() + "/d/f.iso";
            ProcessResult result = RunGet({"-t", "1", "-o", Out(), address}, work_.path());
            std::vector<std::string> expected = {"/d/f.iso"};
            expected.insert(expected.end(), order.begin(), order.begin() + (long)row + 1);
            EXPECT_EQ(published.Asked(), expected) << order[row];
            // (A 404 as a number of its own: the server's port may hold the digits.)
            EXPECT_FALSE(std::regex_search(result.err, std::regex("(^|[^0-9])404([^0-9]|$)")))
                << result.err;
            if (right) {
                EXPECT_EQ(result.exit_code, 0) << order[row] << "\n" << result.err;
                EXPECT_NE(result.out.find(md5 + " " + rows[row].algorithm + " OK)"),
                          std::string::npos)
                    << order[row] << "\n"
                    << result.out;
                EXPECT_TRUE(ReadFile(Out() + "/f.iso") == body);
                continue;
            }
            EXPECT_EQ(result.exit_code, 32) << order[row] << "\n" << result.err;
            EXPECT_TRUE(ReadFile(Out() + "/f.iso.tovask-bad") == body);
            EXPECT_NE(result.err.find("Error: Checksum mismatch: " + published.Base() + order[row] +
                                      " says " + rows[row].algorithm + " " +
                                      Wrong(rows[row].expected) + ", the file has " +
                                      rows[row].expected),
                      std::string::npos)
                << result.err;
        }
    }
}

// Sidecars cost requests only where they are worth them: none for a small
// file, an address with a query, or with --no-discover-checksum; none for a
// file a digest field already checks; a directory's sums file once a run
// for all its files.
TEST_F(Verify, SidecarsAreSoughtSparingly) {
    const std::string big = RandomBytes(1100 * 1024, 49), big2 = RandomBytes(1100 * 1024, 50);
    const std::string small = RandomBytes(1000, 51);
    Published published;
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> asked;
    } rows[] = {
        {{"/d/small"}, {"/d/small"}},
        {{"/d/big?x=1"}, {"/d/big?x=1"}},
        {{"--no-discover-checksum", "/d/big"}, {"/d/big"}},
        {{"/d/big"},
         {"/d/big", "/d/big.sha256", "/d/big.sha512", "/d/big.sha256sum", "/d/big.md5",
          "/d/SHA256SUMS", "/d/SHA512SUMS", "/d/MD5SUMS"}},
    };
    for (const auto &row : rows) {
        published.Set({{"/d/small", small}, {"/d/big", big}});
        std::vector<std::string> arguments = {"-o", Out()};
        for (const std::string &argument : row.arguments)
            arguments.push_back(argument[0] == '/' ? published.Base() + argument : argument);
        std::filesystem::remove_all(Out());
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, 0) << row.arguments.back() << "\n" << result.err;
        EXPECT_EQ(published.Asked(), row.asked) << row.arguments.back();
    }
    // A digest field checks the file: nothing more is asked.
    FaultServer fielded([&](FaultConnection &c, const std::string &) {
        c.Send(
            OkAnswer(big, "Repr-Digest: sha-256=:" + Base64Of(HexOf(EVP_sha256(), big)) + ":\r\n"));
    });
    ProcessResult result = RunGet({"-o", Out(), Base(fielded) + "/d/big"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(fielded.requests().size(), 1u);
    // Two files of one directory: its SHA256SUMS is fetched once.
    published.Set({{"/d/big", big},
                   {"/d/big2", big2},
                   {"/d/SHA256SUMS", HexOf(EVP_sha256(), big) + "  big\n" +
                                         HexOf(EVP_sha256(), big2) + "  big2\n"}});
    result =
        RunGet({"-j", "2", "-o", Out(), published.Base() + "/d/big", published.Base() + "/d/big2"},
               work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> asked = published.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/d/SHA256SUMS"), 1) << result.out;
    EXPECT_NE(ReportOf(result.out, published.Base() + "/d/big").find(" sha256 OK)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(ReportOf(result.out, published.Base() + "/d/big2").find(" sha256 OK)"),
              std::string::npos)
        << result.out;
}

// A mirror's listing that holds a sums file or a file's sidecar: each file
// it lists is checked against it, below folders too, whatever their sizes.
TEST_F(Verify, AMirrorChecksWhatItsListingsPublish) {
    const std::string a = RandomBytes(2000, 52), b = RandomBytes(3000, 53),
                      c = RandomBytes(4000, 54), d = RandomBytes(5000, 55);
    Published published;
    published.Set({
        {"/tree/", "<a href=\"../\">..</a><a href=\"a.bin\">a</a> <a href=\"b.bin\">b</a> "
                   "<a href=\"SHA256SUMS\">sums</a> <a href=\"sub/\">sub</a>"},
        {"/tree/a.bin", a},
        {"/tree/b.bin", b},
        {"/tree/SHA256SUMS", HexOf(EVP_sha256(), a) + "  a.bin\n" + Wrong(HexOf(EVP_sha256(), b)) +
                                 "  b.bin\n" + HexOf(EVP_sha256(), d) + "  sub/d.bin\n"},
        {"/tree/sub/", "<a href=\"c.bin\">c</a> <a href=\"c.bin.sha512\">c.sha512</a> "
                       "<a href=\"d.bin\">d</a>"},
        {"/tree/sub/c.bin", c},
        {"/tree/sub/c.bin.sha512", HexOf(EVP_sha512(), c) + "  c.bin\n"},
        {"/tree/sub/d.bin", d},
    });
    const std::string base = published.Base();
    ProcessResult result = RunGet({"-t", "1", "-o", Out(), base + "/tree/"}, work_.path());
    EXPECT_EQ(result.exit_code, 32) << result.err; // b's sum is wrong
    EXPECT_NE(ReportOf(result.out, base + "/tree/a.bin").find(" sha256 OK)"), std::string::npos)
        << result.out;
    EXPECT_NE(ReportOf(result.out, base + "/tree/b.bin").find("Failed ("), std::string::npos)
        << result.out;
    EXPECT_TRUE(ReadFile(Out() + "/b.bin.tovask-bad") == b);
    EXPECT_NE(result.err.find("Error: Checksum mismatch: " + base + "/tree/SHA256SUMS says sha256"),
              std::string::npos)
        << result.err;
    EXPECT_NE(ReportOf(result.out, base + "/tree/sub/c.bin").find(" sha512 OK)"), std::string::npos)
        << result.out;
    EXPECT_NE(ReportOf(result.out, base + "/tree/sub/d.bin").find(" sha256 OK)"), std::string::npos)
        << result.out;
    // The sums and the sidecar are kept as the mirror's files.
    EXPECT_TRUE(FileExists(Out() + "/SHA256SUMS"));
    EXPECT_TRUE(FileExists(Out() + "/sub/c.bin.sha512"));
}

} // namespace
