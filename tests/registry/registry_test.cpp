#include "dax-core/dax-core.h"
#include "registry/registry.h"
#include "registry/store.h"
#include "test_support.h"

#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        into_ = std::make_unique<ScopedChdir>(logs_.path());
        Debug_Init(u"debug.log", DEBUG_FILE);
        ASSERT_EQ(Registry_Open(&key_, "HKCU", u"Software\\Tovask", 1), 1);
    }
    void TearDown() override {
        if (key_)
            Registry_Close(&key_);
        Debug_Shutdown();
        Debug_Init(nullptr, 0);
        into_.reset();
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string Log() { return ReadFile(logs_.file("debug.log")); }
    std::string StoreText() { return ReadFile(config_.file("tovask/registry.reg")); }
    TempDir config_, logs_;
    std::unique_ptr<ScopedChdir> into_;
    RegistryStruct *key_ = nullptr;
};

TEST_F(Registry, KeysAreCreatedOnFirstOpen) {
    RegistryStruct *again = nullptr;
    EXPECT_EQ(Registry_Open(&again, "HKCU", u"Software\\Tovask", 0), 1);
    Registry_Close(&again);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(Registry_Open(&again, "HKCU", u"Software\\Other", 0), 0);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(Log(), "");
    EXPECT_NE(StoreText().find("[HKEY_CURRENT_USER\\Software\\Tovask]"), std::string::npos);
}

TEST_F(Registry, StringsAndNumbersRoundTrip) {
    std::string long_text;
    for (int i = 0; i < 300; i++)
        long_text +=
            "line " + std::to_string(i) + " with \"quotes\", \\back\\slashes\\ and\ttabs\r\n";
    const std::string strings[] = {"plain", "caf\xc3\xa9 \xe2\x82\xac", "", long_text,
                                   "http://a/\r\nhttp://b/"};
    for (const std::string &text : strings) {
        ASSERT_EQ(Registry_SetString(key_, "Text", text.c_str()), 1);
        int32_t length = 0;
        ASSERT_EQ(Registry_GetStringLength(key_, "Text", &length), 1);
        EXPECT_EQ(length, (int32_t)text.size() + 1);
        std::vector<char> buffer((size_t)length);
        ASSERT_EQ(Registry_GetString(key_, "text", buffer.data(), length), 1);
        EXPECT_EQ(std::string(buffer.data()), text);
    }
    for (int32_t number : {0, -1, 10, INT_MAX, INT_MIN}) {
        ASSERT_EQ(Registry_SetInt32(key_, "Number", number), 1);
        int32_t read = 12345;
        ASSERT_EQ(Registry_GetInt32(key_, "Number", &read), 1);
        EXPECT_EQ(read, number);
    }
    Registry_SetInt32(key_, "Thread Count", 10);
    EXPECT_NE(StoreText().find("\"Thread Count\"=dword:0000000a\n"), std::string::npos)
        << StoreText();
}

TEST_F(Registry, MissingValuesAndSmallBuffers) {
    int32_t value = 77;
    EXPECT_EQ(Registry_GetInt32(key_, "Width", &value), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(Log(), "");
    Registry_SetString(key_, "Short", "abc");
    int32_t length = 0;
    Registry_GetStringLength(key_, "Short", &length);
    EXPECT_EQ(length, 4);
    char small[3];
    EXPECT_EQ(Registry_GetString(key_, "Short", small, 3), 0);
    EXPECT_EQ(Log(), "Error: Buffer size is too small to get registry data\n");
    EXPECT_EQ(Registry_GetInt32(key_, "Short", &value), 1); // four bytes fit
    Registry_SetString(key_, "Longer", "abcd");
    Registry_SetReportErrors(key_, 1);
    EXPECT_EQ(Registry_GetInt32(key_, "Longer", &value), 0);
    EXPECT_EQ(Registry_GetInt32(key_, "Width", &value), 0);
    std::vector<std::string> lines = SplitLines(Log());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Error: Unable to get int32 [Longer:Software\\Tovask]");
    EXPECT_EQ(lines[2], "Error: Unable to get int32 [Width:Software\\Tovask]");
}

TEST_F(Registry, DamagedLinesAreSkipped) {
    Registry_SetInt32(key_, "Kept", 5);
    WriteFile(config_.file("tovask/registry.reg"),
              StoreText() +
                  "garbage line\n\"Half\"=\"open\n\"Bad\"=dword:xyz\n\"After\"=dword:00000001\n");
    int32_t value = 0;
    EXPECT_EQ(Registry_GetInt32(key_, "Kept", &value), 1);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(Registry_GetInt32(key_, "After", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_NE(Log().find("Error: Skipped 3 unreadable lines of the settings file"),
              std::string::npos)
        << Log();
}

TEST_F(Registry, WriterKilledMidWriteLeavesAWholeFile) {
    std::string big(20000, 'x');
    for (int round = 0; round < 10; round++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0;; i++)
                Registry_SetString(key_, ("Value" + std::to_string(i % 50)).c_str(), big.c_str());
        }
        usleep(20000 + 7000 * round);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        Store store;
        int unreadable = -1;
        ASSERT_TRUE(Store_Read(config_.file("tovask/registry.reg"), store, &unreadable));
        EXPECT_EQ(unreadable, 0) << round;
        EXPECT_NE(Store_FindKey(store, "HKEY_CURRENT_USER\\Software\\Tovask"), nullptr);
    }
}

TEST_F(Registry, TwoProcessesKeepEachOthersValues) {
    pid_t children[2];
    for (int child = 0; child < 2; child++) {
        children[child] = fork();
        if (children[child] == 0) {
            for (int i = 0; i < 100; i++)
                Registry_SetInt32(
                    key_, ("P" + std::to_string(child) + "-" + std::to_string(i)).c_str(), i);
            _exit(0);
        }
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    for (int child = 0; child < 2; child++) {
        for (int i = 0; i < 100; i++) {
            int32_t value = -1;
            EXPECT_EQ(
                Registry_GetInt32(
                    key_, ("P" + std::to_string(child) + "-" + std::to_string(i)).c_str(), &value),
                1);
            EXPECT_EQ(value, i);
        }
    }
}

TEST(RegistryStore, FileIsPrivate) {
    TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    RegistryStruct *key = nullptr;
    ASSERT_EQ(Registry_Open(&key, "HKCU", u"Software\\Tovask", 1), 1);
    Registry_SetString(key, "Urls", "http://user:secret@host/");
    Registry_Close(&key);
    struct stat info;
    ASSERT_EQ(stat(config.file("tovask/registry.reg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
