// The channel between a second tovask and the running window: words arrive
// whole, one window listens at a time, a socket left by a crash is taken
// over, and the channel is refused to folders open to others and to other
// users.
#include "main/instance.h"
#include "test_support.h"

#include <cstring>

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Instance : public ::testing::Test {
  protected:
    void SetUp() override {
        chmod(folder_.path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    // The listener's next connection, taken when it arrives.
    int Receive(int listener, std::vector<std::string> *words) {
        pollfd entry = {listener, POLLIN, 0};
        if (poll(&entry, 1, 10000) != 1)
            return -1;
        return Instance_Receive(listener, words);
    }
    TempDir folder_;
};

TEST_F(Instance, WordsArriveWholeAndTheAnswerReturns) {
    std::string problem;
    std::string path = Instance_Path(&problem);
    ASSERT_EQ(path, folder_.path() + "/tovask/window") << problem;
    struct stat facts;
    ASSERT_EQ(stat((folder_.path() + "/tovask").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    int listener = Instance_Listen(path);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    const std::vector<std::string> sent = {"http://127.0.0.1:1/a b", "header", "X-Name: v\xC3\xA9",
                                           "", std::string(100000, 'x')};
    int handed = 0;
    std::string answer;
    std::thread client([&] { handed = Instance_Hand(path, sent, &answer); });
    std::vector<std::string> words;
    int connection = Receive(listener, &words);
    ASSERT_GE(connection, 0);
    EXPECT_EQ(words, sent);
    Instance_Answer(connection, "ok");
    client.join();
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(answer, "ok");
    // A refusal reaches the client as it was said.
    std::thread refused([&] { handed = Instance_Hand(path, {"x"}, &answer); });
    connection = Receive(listener, &words);
    ASSERT_GE(connection, 0);
    Instance_Answer(connection, "error: the window is closing");
    refused.join();
    EXPECT_EQ(handed, -1);
    EXPECT_EQ(answer, "error: the window is closing");
    Instance_Close(listener, path);
    EXPECT_EQ(Instance_Hand(path, {"x"}, &answer), 0); // nobody listens now
}

TEST_F(Instance, OneWindowListensAndACrashedOnesSocketIsTakenOver) {
    std::string problem;
    std::string path = Instance_Path(&problem);
    int first = Instance_Listen(path);
    ASSERT_GE(first, 0);
    EXPECT_EQ(Instance_Listen(path), -1);
    close(first); // as a window that was killed: the socket stays
    struct stat facts;
    ASSERT_EQ(lstat(path.c_str(), &facts), 0);
    std::string answer;
    EXPECT_EQ(Instance_Hand(path, {"x"}, &answer), 0);
    int second = Instance_Listen(path);
    EXPECT_GE(second, 0);
    Instance_Close(second, path);
    // Something else than a socket at its place is never removed.
    WriteFile(path, "mine");
    EXPECT_EQ(Instance_Listen(path), -1);
    EXPECT_EQ(ReadFile(path), "mine");
}

// A folder that others may enter, or that is a link, is no place for it.
TEST_F(Instance, FoldersOthersCouldUseAreRefused) {
    const std::string folder = folder_.path() + "/tovask";
    std::string problem;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(Instance_Path(&problem), "");
    EXPECT_NE(problem.find("not a folder of this user's alone"), std::string::npos) << problem;
    rmdir(folder.c_str());
    TempDir elsewhere;
    chmod(elsewhere.path().c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), folder.c_str()), 0);
    EXPECT_EQ(Instance_Path(&problem), "");
    unlink(folder.c_str());
    if (getuid() == 0) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(Instance_Path(&problem), "");
    }
}

// A socket that another user could reach (its mode changed): that user's
// words are refused by who they are.
TEST_F(Instance, AnotherUsersWordsAreRefused) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to speak as a second user";
    TempDir open;
    chmod(open.path().c_str(), 0777);
    const std::string path = open.path() + "/window";
    int listener = Instance_Listen(path);
    ASSERT_GE(listener, 0);
    chmod(path.c_str(), 0666);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        std::string answer;
        int handed = Instance_Hand(path, {"http://127.0.0.1:1/x"}, &answer);
        ssize_t put = write(pipe_ends[1], answer.data(), answer.size());
        (void)put;
        _exit(handed == -1 ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::vector<std::string> words;
    EXPECT_EQ(Receive(listener, &words), -1);
    EXPECT_TRUE(words.empty());
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char answer[256] = {};
    ssize_t got = read(pipe_ends[0], answer, sizeof answer - 1);
    close(pipe_ends[0]);
    EXPECT_GT(got, 0);
    EXPECT_STREQ(answer, "error: refused: another user");
    Instance_Close(listener, path);
}

// A message longer than allowed, or cut short, is refused without waiting
// longer than a second for it.
TEST_F(Instance, BrokenMessagesAreRefused) {
    std::string problem;
    std::string path = Instance_Path(&problem);
    int listener = Instance_Listen(path);
    ASSERT_GE(listener, 0);
    for (uint32_t length : {(uint32_t)INSTANCE_MESSAGE_MAX + 1, 100u}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(connect(fd, (sockaddr *)&address, sizeof address), 0);
        ASSERT_EQ(write(fd, &length, sizeof length), (ssize_t)sizeof length);
        ASSERT_EQ(write(fd, "abc", 3), 3); // and no more
        std::vector<std::string> words;
        EXPECT_EQ(Receive(listener, &words), -1) << length;
        char answer[64] = {};
        EXPECT_GT(read(fd, answer, sizeof answer - 1), 0);
        EXPECT_STREQ(answer, "error: a broken message\n");
        close(fd);
    }
    Instance_Close(listener, path);
}

} // namespace
