// Whole transfers against nginx: plain, into memory, resumed, at 64-bit
// offsets, and over TLS with and without a trusted certificate.
#include "dax-core/dax-core.h"
#include "fetch_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

class Nginx : public ::testing::Test {
  protected:
    // Writes the content into the directory nginx serves and returns its plain-HTTP address. The
    // root is shared by all tests, while `out_` is each test's own download directory.
    std::string Serve(const std::string &name, const std::string &content) {
        WriteFile(World().root.file(name), content);
        return World().Url("/" + name);
    }
    TempDir out_;
};

TEST_F(Nginx, GetIntoFile) {
    std::string content = RandomBytes(300000, 1);
    FetchOutcome outcome = Fetch(Serve("plain.bin", content), out_.file("plain.bin"));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("plain.bin")), content);
    // `delivered` must equal the file, so the callback receives each body byte once and in order.
    EXPECT_EQ(outcome.delivered, content);
}

TEST_F(Nginx, GetIntoMemory) {
    std::string page = "<html><a href=\"x\">x</a></html>" + std::string(20000, ' ');
    // No output path is given, so the body is kept in memory and read through the buffer getter.
    FetchOutcome outcome = Fetch(Serve("page.html", page));
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(outcome.memory, page);
}

TEST_F(Nginx, ResumeContinuesAPartialFile) {
    std::string content = RandomBytes(1 << 20, 2);
    std::string url = Serve("resume.bin", content);
    WriteFile(out_.file("resume.bin"), content.substr(0, 600000));
    FetchOutcome outcome = Fetch(url, out_.file("resume.bin"), true);
    EXPECT_EQ(outcome.status, 206);
    EXPECT_EQ(outcome.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("resume.bin")), content);
    // Resuming from 600000 fetches again from 600000 − 1024 = 598976, and those repeated bytes
    // reach the callback too.
    EXPECT_EQ(outcome.delivered, content.substr(600000 - 1024));
}

TEST_F(Nginx, ResumeBeyondTwoGigabytes) {
    // The size is 2^31 + 2^20. Only the last MiB is written, at offset 2^31, so the rest of the
    // file is a hole that reads as zeros.
    const off_t size = (off_t(1) << 31) + (1 << 20);
    std::string tail = RandomBytes(1 << 20, 3);
    int fd = open(World().root.file("huge.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - (off_t)tail.size()),
              (ssize_t)tail.size());
    close(fd);
    // `have` leaves the last 2^19 bytes missing. The local file is extended with zeros to `have`,
    // and the first 2^19 bytes of `tail` are written at 2^31, so it matches the server's file up
    // to `have`.
    const off_t have = size - (1 << 19);
    // The partial file holds what the server has up to its length.
    fd = open(out_.file("huge.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_EQ(ftruncate(fd, have), 0);
    const off_t tail_start = size - (off_t)tail.size();
    ASSERT_EQ(pwrite(fd, tail.data(), (size_t)(have - tail_start), tail_start),
              (ssize_t)(have - tail_start));
    close(fd);
    FetchOutcome outcome = Fetch(World().Url("/huge.bin"), out_.file("huge.bin"), true);
    EXPECT_EQ(outcome.status, 206);
    EXPECT_EQ(outcome.complete, 1);
    // Expects 524288 missing bytes plus 1024 fetched again, 525312 in all. These start at an
    // offset past 2^31, beyond any 32-bit offset.
    EXPECT_EQ(outcome.delivered.size(), (size_t)(size - have + 1024));
    fd = open(out_.file("huge.bin").c_str(), O_RDONLY);
    std::string got(tail.size(), 0);
    EXPECT_EQ(pread(fd, got.data(), got.size(), size - (off_t)tail.size()), (ssize_t)tail.size());
    // The file must end exactly at the server's size.
    EXPECT_EQ(lseek(fd, 0, SEEK_END), size);
    close(fd);
    // Compares the last 2^19 + 1024 bytes of the tail region, the part the resumed transfer wrote.
    EXPECT_EQ(got.substr(got.size() - (1 << 19) - 1024),
              tail.substr(tail.size() - (1 << 19) - 1024));
    // The source file is removed so the more-than-2-GiB file does not stay in the shared root.
    unlink(World().root.file("huge.bin").c_str());
}

TEST_F(Nginx, NotFoundLeavesAnExistingFileAlone) {
    WriteFile(out_.file("keep.bin"), "precious");
    FetchOutcome outcome = Fetch(World().Url("/missing.bin"), out_.file("keep.bin"));
    // A 404 reply sets no error code but does not count as complete; nothing reaches the callback
    // and the file keeps its contents.
    EXPECT_EQ(outcome.status, 404);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.complete, 0);
    EXPECT_EQ(outcome.delivered, "");
    EXPECT_EQ(ReadFile(out_.file("keep.bin")), "precious");
}

TEST_F(Nginx, TlsWithATrustedCertificate) {
    std::string content = RandomBytes(200000, 4);
    Serve("secure.bin", content);
    // The test certificate must verify for both the host name and the IP address.
    for (const char *host : {"localhost", "127.0.0.1"}) {
        std::string url = "https://" + std::string(host) + ":" +
                          std::to_string(World().nginx->tls_port()) + "/secure.bin";
        FetchOutcome outcome = Fetch(url, out_.file("secure.bin"));
        EXPECT_EQ(outcome.error, 0) << url;
        EXPECT_EQ(outcome.complete, 1) << url;
        EXPECT_EQ(ReadFile(out_.file("secure.bin")), content) << url;
    }
}

TEST_F(Nginx, SelfSignedCertificateIsRefusedUnlessInsecure) {
    std::string content = "secret";
    Serve("self.txt", content);
    std::string url =
        "https://localhost:" + std::to_string(World().nginx->self_signed_port()) + "/self.txt";
    FetchOutcome refused = Fetch(url, out_.file("self.txt"));
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.error, TOVASK_ERROR_TLS);
    // A refused handshake must not even create the output file.
    EXPECT_FALSE(FileExists(out_.file("self.txt")));
    FetchOutcome accepted = Fetch(url, out_.file("self.txt"), false, [](TovaskStruct *transfer) {
        SocketStruct *socket = nullptr;
        Tovask_GetSocket(transfer, &socket);
        // Turning verification off through `prepare` lets the same self-signed server succeed.
        Socket_SetVerify(socket, 0);
    });
    EXPECT_EQ(accepted.complete, 1);
    EXPECT_EQ(ReadFile(out_.file("self.txt")), content);
}

TEST_F(Nginx, PlainServerOnTheTlsPortOfAnHttpsAddressFails) {
    // The TLS client gets plain HTTP bytes from nginx's plain port instead of a handshake.
    std::string url = "https://127.0.0.1:" + std::to_string(World().nginx->port()) + "/x";
    FetchOutcome outcome = Fetch(url);
    EXPECT_EQ(outcome.error, TOVASK_ERROR_TLS); // an answer, not a passing failure
}

} // namespace
