// Where the body goes when it cannot go: a reader that closes the pipe, a
// full device. tovask-get stops, fails and says why.
#include "get_support.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Output : public ::testing::Test {
  protected:
    TempDir work_;
};

// A server that streams a body of 200 MiB for as long as the client takes it.
struct Streamer {
    std::atomic<int64_t> sent{0};
    static constexpr int64_t kSize = 200LL * 1024 * 1024;
    FaultServer server{[this](FaultConnection &c, const std::string &) {
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n"))
            return;
        const std::string piece(64 * 1024, 'p');
        while (sent < kSize && c.Send(piece))
            sent += (int64_t)piece.size();
    }};
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
    }
};

// `tovask-get -O - URL | head -c 10`: once the reader is gone the download
// ends with the reason and a failure, instead of fetching the rest.
TEST_F(Output, AClosedPipeEndsTheDownload) {
    Streamer streamer;
    int body[2];
    ASSERT_EQ(pipe(body), 0);
    const std::string errors = work_.file("stderr.txt");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(body[1], STDOUT_FILENO);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        close(body[0]);
        close(body[1]);
        execl(TOVASK_GET, TOVASK_GET, "-t", "1", "-O", "-", streamer.Url().c_str(),
              (char *)nullptr);
        _exit(127);
    }
    close(body[1]);
    char first[10];
    size_t got = 0;
    while (got < sizeof first) {
        ssize_t n = read(body[0], first + got, sizeof first - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(body[0]); // as head -c 10 does
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, sizeof first);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3); // the output could not be written
    std::string err = ReadFile(errors);
    EXPECT_NE(
        err.find("Error: Cannot write to standard output: Broken pipe [" + streamer.Url() + "]"),
        std::string::npos)
        << err;
    EXPECT_EQ(err.find("Success"), std::string::npos) << err;
    EXPECT_LT(streamer.sent.load(), Streamer::kSize);
}

// A device that takes no byte: the reason names it, and nothing counts as
// downloaded.
TEST_F(Output, AFullDeviceSaysSo) {
    Streamer streamer;
    ProcessResult result = RunGet({"-t", "1", "-O", "/dev/full", streamer.Url()}, work_.path());
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.err.find("Error: Disk full writing /dev/full [" + streamer.Url() + "]"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("  Failed ("), std::string::npos) << result.out;
}

} // namespace
