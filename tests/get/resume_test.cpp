// Resumes that continue only the resource a file began with: the validator
// a partial file keeps (ETag attribute, Last-Modified time) goes out as
// If-Range, a part of another size or a whole answer starts the file again,
// and a file the server says is whole is left as it is.
#include "get_support.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class Resume : public ::testing::Test {
  protected:
    TempDir site_, work_;
    std::string Out() { return work_.file("out"); }
};

// The digest of the success line of job 0000, or "" when it failed.
std::string DigestOf(const std::string &out) {
    std::smatch match;
    return std::regex_search(out, match, std::regex("0000  Success \\([^)]*?([0-9a-f]{32})\\)"))
               ? match[1].str()
               : "";
}

int64_t ModifiedTime(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (int64_t)info.st_mtim.tv_sec : -1;
}

void SetModifiedTime(const std::string &path, int64_t seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The value of a request header, or "(none)".
std::string HeaderOf(const std::string &request, const std::string &name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(none)";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

int64_t RangeStart(const std::string &request) {
    std::string range = HeaderOf(request, "Range");
    return range.rfind("bytes=", 0) == 0 ? std::stoll(range.substr(6)) : 0;
}

std::string Part(const std::string &content, int64_t from, int64_t total) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
           std::to_string(content.size() - 1) + "/" + std::to_string(total) +
           "\r\nContent-Length: " + std::to_string(content.size() - (size_t)from) +
           "\r\nConnection: close\r\n\r\n" + content.substr((size_t)from);
}

std::string Whole(const std::string &content, const std::string &headers = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(content.size()) +
           "\r\nConnection: close\r\n\r\n" + content;
}

// nginx answers If-Range with its own ETag: a file that changed on the
// server is fetched whole even where its last kilobyte on disk still
// matches (the overlap check alone would splice), and an unchanged one is
// continued.
TEST_F(Resume, NginxRestartsAChangedFileAndContinuesAnUnchangedOne) {
    const std::string common = RandomBytes(300000, 71);
    const std::string before = std::string(100, 'A') + common, now = std::string(100, 'B') + common;
    const std::string site_file = site_.file("v.bin"), local = Out() + "/v.bin";
    WriteFile(site_file, before);
    SetModifiedTime(site_file, 1700000000);
    NginxServer nginx(site_.path());
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/v.bin";
    ProcessResult first = RunGet({"-o", Out(), url}, work_.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(ModifiedTime(local), 1700000000); // the server's Last-Modified
    bool attributes = KeepsAttributes(Out());
    if (attributes) {
        EXPECT_EQ(Attribute(local, "user.xdg.origin.url"), url);
        EXPECT_EQ(Attribute(local, "user.tovask.etag").front(), '"');
    }

    // Cut as an interrupted download leaves it (its time kept), then the
    // server's file changes at its start only.
    ASSERT_EQ(truncate(local.c_str(), 60000), 0);
    SetModifiedTime(local, 1700000000);
    WriteFile(site_file, now);
    SetModifiedTime(site_file, 1700000100);
    ProcessResult changed = RunGet({"-c", "-o", Out(), url}, work_.path());
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_TRUE(ReadFile(local) == now);
    EXPECT_EQ(DigestOf(changed.out), Md5Of(now));
    EXPECT_NE(changed.err.find("starting the file again [" + url + "]"), std::string::npos)
        << changed.err;
    EXPECT_EQ(ModifiedTime(local), 1700000100);

    ASSERT_EQ(truncate(local.c_str(), 60000), 0);
    SetModifiedTime(local, 1700000100);
    ProcessResult unchanged = RunGet({"-c", "-o", Out(), url}, work_.path());
    EXPECT_EQ(unchanged.exit_code, 0) << unchanged.err;
    EXPECT_TRUE(ReadFile(local) == now);
    EXPECT_EQ(DigestOf(unchanged.out), Md5Of(now));
    EXPECT_EQ(ErrorsOf(unchanged.err), "");
}

// A download cut short keeps its validator; the resume sends it as
// If-Range, and a server whose resource changed answers with the whole new
// one, which replaces the partial file. The ETag when there is one, the
// Last-Modified time alone otherwise.
TEST_F(Resume, APartialFileKeepsItsValidatorForTheResume) {
    struct Case {
        std::string validator_header, changed_header, if_range;
    };
    const std::string modified = "Tue, 14 Nov 2023 22:13:20 GMT"; // 1700000000
    const Case cases[] = {
        {"ETag: \"v1\"\r\nLast-Modified: " + modified + "\r\n", "ETag: \"v2\"\r\n", "\"v1\""},
        {"Last-Modified: " + modified + "\r\n", "Last-Modified: Wed, 15 Nov 2023 00:00:00 GMT\r\n",
         modified},
    };
    for (const Case &c : cases) {
        const std::string before = RandomBytes(200000, 72), now = RandomBytes(200000, 73);
        std::atomic<int> attempt{0};
        FaultServer server([&](FaultConnection &connection, const std::string &) {
            if (++attempt == 1) {
                const std::string whole = Whole(before, c.validator_header);
                connection.Send(whole.substr(0, whole.size() - 140000));
                usleep(200000);
                connection.Reset();
            } else {
                connection.Send(Whole(now, c.changed_header)); // If-Range does not match
            }
        });
        const std::string url = Base(server) + "/f.bin", local = Out() + "/f.bin";
        ProcessResult cut = RunGet({"-q", "-t", "1", "-o", Out(), url}, work_.path());
        EXPECT_EQ(cut.exit_code, 4);
        // Partial: not the server's time (that would pass for its whole
        // file), the validator in the partial mark instead.
        EXPECT_NE(ModifiedTime(local), 1700000000) << c.if_range;
        if (KeepsAttributes(Out())) {
            EXPECT_EQ(Attribute(local, "user.tovask.etag"), "partial " + c.if_range);
        }
        ProcessResult resumed = RunGet({"-c", "-o", Out(), url}, work_.path());
        EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
        ASSERT_EQ(server.requests().size(), 2u);
        const std::string request = server.requests()[1];
        EXPECT_EQ(HeaderOf(request, "If-Range"), c.if_range) << request;
        EXPECT_EQ(RangeStart(request), 60000 - 1024) << request;
        EXPECT_TRUE(ReadFile(local) == now) << c.if_range;
        EXPECT_EQ(DigestOf(resumed.out), Md5Of(now));
        EXPECT_NE(resumed.err.find("The server sent the whole file, starting the file again"),
                  std::string::npos)
            << resumed.err;
        if (KeepsAttributes(Out())) { // whole now: the mark says so
            EXPECT_EQ(Attribute(local, "user.tovask.etag").rfind("partial ", 0), std::string::npos);
        }
        std::filesystem::remove(local);
    }
}

// A file this program did not begin has no validator to offer: the resume
// goes without If-Range (the overlap check still guards it).
TEST_F(Resume, AFileFromElsewhereResumesWithoutIfRange) {
    const std::string content = RandomBytes(100000, 74);
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        c.Send(Part(content, RangeStart(request), (int64_t)content.size()));
    });
    std::filesystem::create_directories(Out());
    WriteFile(Out() + "/g.bin", content.substr(0, 30000));
    ProcessResult result = RunGet({"-q", "-c", "-o", Out(), Base(server) + "/g.bin"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(server.requests().size(), 1u);
    if (KeepsAttributes(Out())) {
        EXPECT_EQ(HeaderOf(server.requests()[0], "If-Range"), "(none)");
    }
    EXPECT_TRUE(ReadFile(Out() + "/g.bin") == content);
}

// Within one run the resource's size is known from the answer that began
// the file: a part of a resource of another size is another resource.
TEST_F(Resume, APartOfAnotherSizeStartsTheFileAgain) {
    const std::string first = RandomBytes(100000, 75), other = RandomBytes(200000, 76);
    std::atomic<int> attempt{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int number = ++attempt;
        if (number == 1) {
            c.Send(Whole(first, "Accept-Ranges: bytes\r\n").substr(0, 50000));
            usleep(200000);
            c.Reset();
        } else if (RangeStart(request) > 0) {
            c.Send(Part(other, RangeStart(request), (int64_t)other.size()));
        } else {
            c.Send(Whole(first));
        }
    });
    const std::string url = Base(server) + "/s.bin";
    ProcessResult result = RunGet({"-t", "3", "-o", Out(), url}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(ReadFile(Out() + "/s.bin") == first);
    EXPECT_EQ(DigestOf(result.out), Md5Of(first));
    EXPECT_NE(result.err.find("The file's size changed on the server, starting the file again"),
              std::string::npos)
        << result.err;
}

// A 416 naming the local file's own size says the file is whole: success,
// the file as it was and its digest; naming a smaller size, the local file
// is longer than the resource and starts again.
TEST_F(Resume, A416SaysWhetherTheFileIsWhole) {
    const std::string local = RandomBytes(5000, 77), shorter = RandomBytes(3000, 78);
    for (size_t total : {local.size(), shorter.size()}) {
        FaultServer server([&](FaultConnection &c, const std::string &request) {
            if (RangeStart(request) > 0)
                c.Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                       std::to_string(total) + "\r\nContent-Length: 0\r\n\r\n");
            else
                c.Send(Whole(shorter));
        });
        std::filesystem::create_directories(Out());
        WriteFile(Out() + "/w.bin", local);
        ProcessResult result = RunGet({"-c", "-o", Out(), Base(server) + "/w.bin"}, work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string expected = total == local.size() ? local : shorter;
        EXPECT_TRUE(ReadFile(Out() + "/w.bin") == expected) << total;
        EXPECT_EQ(DigestOf(result.out), Md5Of(expected)) << result.out;
        EXPECT_EQ(server.requests().size(), total == local.size() ? 1u : 2u);
    }
}

// Each certificate problem is named for what it is.
TEST_F(Resume, EachCertificateProblemHasItsReason) {
    TestCertificates certificates(work_.path());
    usleep(1100000); // the expired certificate's last second has passed
    struct Case {
        std::string cert, host, trust, reason;
    };
    const std::string ca = "SSL_CERT_FILE=" + certificates.ca;
    const Case cases[] = {
        {certificates.expired_cert, "localhost", ca, "Certificate expired"},
        {certificates.other_name_cert, "localhost", ca, "Certificate does not match host name"},
        {certificates.other_name_cert, "127.0.0.1", ca, "Certificate does not match host name"},
        {certificates.self_signed_cert, "localhost", ca, "Certificate is self-signed"},
        {certificates.server_cert, "localhost", "SSL_CERT_FILE=/dev/null",
         "Certificate not trusted"},
    };
    for (const Case &c : cases) {
        const std::string key = c.cert == certificates.self_signed_cert
                                    ? certificates.self_signed_key
                                    : certificates.server_key;
        FaultServer server([](FaultConnection &, const std::string &) {}, c.cert, key);
        const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/x";
        ProcessResult result =
            RunProcess({TOVASK_GET, "-q", "-o", Out(), url}, work_.path(), {c.trust});
        EXPECT_EQ(result.exit_code, 5) << c.reason;
        EXPECT_NE(result.err.find("Error: " + c.reason + " [" + url + "]"), std::string::npos)
            << c.reason << ": " << result.err;
    }
}

// -N compares only a whole file with the server's: a partial one (cut
// short, or split with its state file beside it) is continued, never
// reported "Not modified"; once whole, the next -N run finds it unchanged.
TEST_F(Resume, TimestampingContinuesAPartialFile) {
    const std::string content = RandomBytes(6 << 20, 77);
    const std::string validators =
        "ETag: \"v1\"\r\nLast-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
    std::atomic<int> attempt{0};
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        int number = ++attempt;
        int64_t first = 0, last = 0;
        if (HeaderOf(request, "If-None-Match") != "(none)" ||
            HeaderOf(request, "If-Modified-Since") != "(none)") {
            c.Send("HTTP/1.1 304 Not Modified\r\n" + validators + "Connection: close\r\n\r\n");
        } else if (RangeOf(request, (int64_t)content.size(), &first, &last)) {
            c.Send("HTTP/1.1 206 Partial Content\r\n" + validators + "Content-Range: bytes " +
                   std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(content.size()) + "\r\nContent-Length: " +
                   std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n" +
                   content.substr((size_t)first, (size_t)(last - first + 1)));
        } else {
            const std::string whole = Whole(content, "Accept-Ranges: bytes\r\n" + validators);
            if (number == 1) { // the first download is cut short
                c.Send(whole.substr(0, 2 << 20));
                usleep(100000);
                c.Reset();
            } else {
                c.Send(whole);
            }
        }
    });
    const std::string url = Base(server) + "/f.bin", local = Out() + "/f.bin";
    const struct {
        const char *name;
        std::function<void()> leave_partial;
    } cases[] = {
        {"cut short",
         [&] {
             RunGet({"-q", "-t", "1", "-o", Out(), url}, work_.path());
         }},
        {"split, its state file beside it",
         [&] {
             std::filesystem::create_directories(Out());
             WriteFile(local, content.substr(0, 1 << 20) + std::string((5 << 20), '\0'));
             SetModifiedTime(local, 1700000000);
             WriteFile(local + ".tovask-segments", "tovask-segments 1\ntotal 6291456\n"
                                                   "validator \"v1\"\ndone 0 1048576\n");
         }},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(local);
        attempt = 0;
        c.leave_partial();
        ProcessResult updated =
            RunGet({"-N", "-s", "4", "-k", "1M", "-o", Out(), url}, work_.path());
        EXPECT_EQ(updated.exit_code, 0) << c.name << "\n" << updated.err;
        EXPECT_EQ(updated.out.find("Not modified"), std::string::npos) << c.name << updated.out;
        EXPECT_TRUE(ReadFile(local) == content) << c.name;
        EXPECT_EQ(DigestOf(updated.out), Md5Of(content)) << c.name;
        EXPECT_FALSE(FileExists(local + ".tovask-segments")) << c.name;
        ProcessResult again = RunGet({"-N", "-o", Out(), url}, work_.path());
        EXPECT_EQ(again.exit_code, 0) << c.name << "\n" << again.err;
        EXPECT_NE(again.out.find("Not modified"), std::string::npos) << c.name << again.out;
        EXPECT_EQ(ModifiedTime(local), 1700000000) << c.name; // whole: the server's time
    }
}

} // namespace
