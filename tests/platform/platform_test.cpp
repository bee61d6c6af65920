/*
 * Tests the POSIX platform layer: the command line rebuilt as UTF-16, manual-reset events,
 * recursive locks, named locks backed by files in the runtime folder, threads with timed join and
 * cancel, error texts, module and library lookup, and thread ids across fork. Each test creates
 * and releases its own objects. Tests that point XDG_RUNTIME_DIR at a temporary folder unset it
 * when they end.
 */
#include "platform/posix/platform.h"
#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace {

// Arguments are joined with spaces, and only the empty one and those holding a space are put in
// double quotes. Valid UTF-8 ("caf" plus C3 A9) becomes é. The lone byte FF, which is not UTF-8,
// becomes U+FFFD.
TEST(PlatformCommandLine, QuotesEmptyArgumentsAndArgumentsWithSpaces) {
    const char *argv[] = {"/opt/my app/tovask", "-file", "", "X: 1", "caf\xc3\xa9", "\xff"};
    Platform_SetArguments(6, const_cast<char **>(argv));
    EXPECT_EQ(std::u16string(Platform_GetCommandLine()),
              u"\"/opt/my app/tovask\" -file \"\" \"X: 1\" caf\u00e9 \ufffd");
}

// A wait of 0 only polls, a positive wait gives up after that many milliseconds, and -1 waits
// without limit. Each wait returns 1 when the event is set and 0 on timeout. Set with 1 sets the
// event and Set with 0 resets it.
TEST(PlatformEvent, ManualResetStaysSetUntilReset) {
    PlatformEvent *event = nullptr;
    ASSERT_EQ(Platform_EventCreate(&event), 1);
    EXPECT_EQ(Platform_EventWait(event, 0), 0);
    EXPECT_EQ(Platform_EventWait(event, 20), 0);
    Platform_EventSet(event, 1);
    EXPECT_EQ(Platform_EventWait(event, 0), 1);
    EXPECT_EQ(Platform_EventWait(event, -1), 1);
    Platform_EventSet(event, 0);
    EXPECT_EQ(Platform_EventWait(event, 0), 0);
    // A waiter without limit wakes when another thread sets it.
    std::thread setter([event] {
        Platform_Sleep(20);
        Platform_EventSet(event, 1);
    });
    EXPECT_EQ(Platform_EventWait(event, -1), 1);
    setter.join();
    Platform_EventDestroy(&event);
    EXPECT_EQ(event, nullptr);
}

// Releasing a lock that is not held returns 0 and sets errno to EPERM. The owner acquires twice
// and must release twice, so the third release fails. Another thread can neither release the lock
// nor acquire it within 10 ms while the owner holds it.
TEST(PlatformLock, RecursiveAndOwnedByOneThread) {
    PlatformLock *lock = nullptr;
    ASSERT_EQ(Platform_LockCreate(&lock, nullptr), 1);
    EXPECT_EQ(Platform_LockRelease(lock), 0);
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(Platform_LockAcquire(lock, -1), 1);
    ASSERT_EQ(Platform_LockAcquire(lock, -1), 1);
    std::atomic<int> other_result{-1}, other_release{-1};
    std::thread other([&] {
        other_release = Platform_LockRelease(lock);
        other_result = Platform_LockAcquire(lock, 10);
    });
    other.join();
    EXPECT_EQ(other_release, 0);
    EXPECT_EQ(other_result, 0);
    EXPECT_EQ(Platform_LockRelease(lock), 1);
    EXPECT_EQ(Platform_LockRelease(lock), 1);
    EXPECT_EQ(Platform_LockRelease(lock), 0);
    Platform_LockDestroy(&lock);
}

// Two creates with the same name share one file in the runtime folder. In that file name the
// name's backslash becomes '_' and a fixed prefix is added. The file's mode is 0600.
TEST(PlatformLock, NamedLockFileIsPrivate) {
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    PlatformLock *first = nullptr, *second = nullptr;
    ASSERT_EQ(Platform_LockCreate(&first, "Global\\Test@1"), 1);
    ASSERT_EQ(Platform_LockCreate(&second, "Global\\Test@1"), 1);
    struct stat info;
    ASSERT_EQ(stat(runtime.file("dax-lib-Global_Test@1.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Two records of one name are one lock.
    ASSERT_EQ(Platform_LockAcquire(first, -1), 1);
    std::atomic<int> taken{-1};
    // The second handle cannot be taken within 10 ms while the first holds the lock, even from
    // another thread.
    std::thread other([&] { taken = Platform_LockAcquire(second, 10); });
    other.join();
    EXPECT_EQ(taken, 0);
    Platform_LockRelease(first);
    Platform_LockDestroy(&first);
    Platform_LockDestroy(&second);
    unsetenv("XDG_RUNTIME_DIR");
}

// With a runtime folder that anyone may write (0777), the lookup gives some other folder, and that
// folder has no group or other permission bits.
TEST(PlatformLock, RuntimeDirectoryOpenToOthersIsNotUsed) {
    TempDir shared;
    chmod(shared.path().c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", shared.path().c_str(), 1);
    char directory[4096];
    ASSERT_EQ(Platform_GetRuntimeDirectory(directory, sizeof directory), 1);
    EXPECT_NE(std::string(directory), shared.path());
    struct stat info;
    ASSERT_EQ(stat(directory, &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(PlatformThread, JoinWithTimeoutAndCancel) {
    // Static, so the captureless lambda that is passed as a plain function pointer can read it.
    static std::atomic<bool> release{false};
    PlatformThread *thread = nullptr;
    ASSERT_EQ(Platform_ThreadStart(
                  &thread,
                  [](void *) -> void * {
                      while (!release)
                          Platform_Sleep(1);
                      return nullptr;
                  },
                  nullptr),
              1);
    // The thread is still spinning, so a 10 ms join returns 0. After release is set, a join
    // without limit returns 1, and Release sets the handle to null.
    EXPECT_EQ(Platform_ThreadJoin(thread, 10), 0);
    release = true;
    EXPECT_EQ(Platform_ThreadJoin(thread, -1), 1);
    Platform_ThreadRelease(&thread);
    EXPECT_EQ(thread, nullptr);
}

TEST(PlatformThread, CancelEndsABlockedThread) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "GCC 12's AddressSanitizer misreads the stack of a cancelled thread";
#endif
    // The thread sleeps forever, so only a cancel can end it. The join then returns 1 within 5
    // seconds.
    PlatformThread *thread = nullptr;
    ASSERT_EQ(Platform_ThreadStart(
                  &thread,
                  [](void *) -> void * {
                      for (;;)
                          Platform_Sleep(1000);
                  },
                  nullptr),
              1);
    EXPECT_EQ(Platform_ThreadCancel(thread), 1);
    EXPECT_EQ(Platform_ThreadJoin(thread, 5000), 1);
    Platform_ThreadRelease(&thread);
}

TEST(PlatformErrors, TextsEndWithNewline) {
    char text[256];
    Platform_GetErrorText(ENOENT, text, sizeof text);
    // The error text keeps a trailing newline.
    EXPECT_EQ(std::string(text), "No such file or directory\n");
}

TEST(PlatformModule, ExecutablePathAndModuleOfThisProgram) {
    char path[4096];
    ASSERT_EQ(Platform_GetExecutablePath(path, sizeof path), 1);
    EXPECT_NE(std::string(path).find("platform_test"), std::string::npos);
    // The address of a function in this program must map back to a module whose path equals the
    // executable path.
    void *base = Platform_GetModuleBase((const void *)&Platform_GetModuleBase);
    ASSERT_NE(base, nullptr);
    char module[4096];
    ASSERT_EQ(Platform_GetModulePath(base, module, sizeof module), 1);
    EXPECT_STREQ(module, path);
    // A library is found by its soname. Symbol lookup gives null for a name the library lacks.
    void *library = Platform_LibraryLoad("libc.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(Platform_LibrarySymbol(library, "strlen"), nullptr);
    EXPECT_EQ(Platform_LibrarySymbol(library, "no_such_function_here"), nullptr);
    Platform_LibraryFree(library);
}

} // namespace

namespace {

// The child reports through its exit status: 0 if its thread id differs from the parent's and it
// counts as the main thread. A thread started by std::thread in the parent also gets an id of its
// own.
TEST(PlatformThreadId, ForkedChildHasItsOwnId) {
    uint32_t parent = Platform_GetThreadId();
    EXPECT_EQ(Platform_IsMainThread(), 1);
    pid_t pid = fork();
    if (pid == 0)
        _exit(Platform_GetThreadId() != parent && Platform_IsMainThread() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    uint32_t other = 0;
    std::thread([&] { other = Platform_GetThreadId(); }).join();
    EXPECT_NE(other, parent);
}

} // namespace
