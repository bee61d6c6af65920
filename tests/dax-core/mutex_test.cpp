/*
 * Tests mutexes and signals. Null or foreign records are refused, and a mutex is recursive for its
 * owning thread but exclusive for others. Records given one name share one lock, and a release by
 * a thread that does not own the mutex fails and is logged. A manual-reset signal stays set until
 * it is cleared. Other threads try locks with timeout 0, so a held lock shows at once as 0 instead
 * of a wait.
 */
#include "dax-core/dax-core.h"
#include "debug_fixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A record whose first field names another type is refused by Mutex_IsValid, and every call given
// a null record or null out-pointer returns 0.
TEST(Mutex, InvalidRecordsAreRefusedSilently) {
    struct {
        const char *type;
    } foreign = {"OtherStruct (other.cpp)"};
    MutexStruct *fake = (MutexStruct *)(void *)&foreign;
    EXPECT_EQ(Mutex_Lock(nullptr, -1, __FILE__, __LINE__), 0);
    EXPECT_EQ(Mutex_Unlock(nullptr, __FILE__, __LINE__), 0);
    EXPECT_EQ(Mutex_IsValid(fake), 0);
    EXPECT_EQ(Mutex_SetName(nullptr, u"x"), 0);
    EXPECT_EQ(Mutex_SetGlobal(nullptr, 1), 0);
    EXPECT_EQ(Mutex_Create(nullptr), 0);
    MutexStruct *none = nullptr;
    EXPECT_EQ(Mutex_Destroy(&none), 0);
}

// a is locked twice, so it must be unlocked twice before another thread can take it.
TEST(Mutex, RecursiveForItsOwnerAndExclusiveForOthers) {
    MutexStruct *a = nullptr, *b = nullptr;
    ASSERT_EQ(Mutex_Create(&a), 1);
    ASSERT_EQ(Mutex_Create(&b), 1);
    EXPECT_EQ(Mutex_Lock(a, -1, __FILE__, __LINE__), 1);
    EXPECT_EQ(Mutex_Lock(a, -1, __FILE__, __LINE__), 1);
    std::atomic<int> other_a{-1}, other_b{-1};
    // try_both releases b when it gets it, so the ended thread does not leave b held.
    auto try_both = [&] {
        other_a = Mutex_Lock(a, 0, __FILE__, __LINE__);
        other_b = Mutex_Lock(b, 0, __FILE__, __LINE__);
        if (other_b == 1)
            Mutex_Unlock(b, __FILE__, __LINE__);
    };
    std::thread(try_both).join();
    EXPECT_EQ(other_a, 0);
    EXPECT_EQ(other_b, 1); // two unnamed records are two mutexes
    EXPECT_EQ(Mutex_Unlock(a, __FILE__, __LINE__), 1);
    std::thread(try_both).join();
    EXPECT_EQ(other_a, 0); // one unlock still leaves it held
    EXPECT_EQ(Mutex_Unlock(a, __FILE__, __LINE__), 1);
    std::thread([&] {
        other_a = Mutex_Lock(a, 0, __FILE__, __LINE__);
        Mutex_Unlock(a, __FILE__, __LINE__);
    }).join();
    EXPECT_EQ(other_a, 1);
    EXPECT_EQ(Mutex_Destroy(&a), 1);
    EXPECT_EQ(a, nullptr);
    Mutex_Destroy(&b);
}

TEST(Mutex, RecordsOfOneNameAreOneMutex) {
    // Adding the process id keeps the name different between processes running this test at once.
    std::u16string name = u"tovask-mutex-test-";
    for (char c : std::to_string(getpid()))
        name += (char16_t)c;
    MutexStruct *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(Mutex_Create(&a), 1);
    ASSERT_EQ(Mutex_Create(&b), 1);
    ASSERT_EQ(Mutex_Create(&c), 1);
    EXPECT_EQ(Mutex_SetName(a, name.c_str()), 1);
    EXPECT_EQ(Mutex_SetName(b, u"another-name"), 1);
    EXPECT_EQ(Mutex_SetName(b, name.c_str()), 1); // the last name holds
    EXPECT_EQ(Mutex_SetName(c, (name + u"-other").c_str()), 1);
    // b now carries a's name, so holding a makes b fail at once, while c, with a different name,
    // is free.
    ASSERT_EQ(Mutex_Lock(a, -1, __FILE__, __LINE__), 1);
    std::atomic<int> got_b{-1}, got_c{-1};
    std::thread([&] {
        got_b = Mutex_Lock(b, 0, __FILE__, __LINE__);
        got_c = Mutex_Lock(c, 0, __FILE__, __LINE__);
        if (got_c == 1)
            Mutex_Unlock(c, __FILE__, __LINE__);
    }).join();
    EXPECT_EQ(got_b, 0);
    EXPECT_EQ(got_c, 1);
    EXPECT_EQ(Mutex_Unlock(a, __FILE__, __LINE__), 1);
    std::thread([&] {
        got_b = Mutex_Lock(b, 0, __FILE__, __LINE__);
        if (got_b == 1)
            Mutex_Unlock(b, __FILE__, __LINE__);
    }).join();
    EXPECT_EQ(got_b, 1);
    Mutex_Destroy(&a);
    Mutex_Destroy(&b);
    Mutex_Destroy(&c);
}

using MutexLog = DebugLogTest;

// A release from a thread that does not hold the mutex fails, and so does a release after the lock
// count reaches zero. Both are logged with the caller's file and line.
TEST_F(MutexLog, ReleaseByAThreadThatDoesNotHoldItFails) {
    Start(DEBUG_FILE);
    MutexStruct *mutex = nullptr;
    Mutex_Create(&mutex);
    Mutex_Lock(mutex, -1, __FILE__, __LINE__);
    int released = -1;
    std::thread([&] { released = Mutex_Unlock(mutex, "other.cpp", 12); }).join();
    EXPECT_EQ(released, 0);
    EXPECT_EQ(Mutex_Unlock(mutex, __FILE__, __LINE__), 1);
    EXPECT_EQ(Mutex_Unlock(mutex, "again.cpp", 13), 0);
    EXPECT_EQ(Log(), "Failed to release mutex [(1), other.cpp @ Line 12]\n"
                     "Failed to release mutex [(1), again.cpp @ Line 13]\n");
    Mutex_Destroy(&mutex);
}

// Signal_Wait returns 1 even on a timeout and reports through was_set whether the signal was set.
// Once set, waits return at once every time until Signal_Set(signal, 0) clears it. The thread sets
// the signal after 10 ms, ending a wait that allows up to 10000.
TEST(Signal, ManualResetWaits) {
    SignalHandle signal = nullptr;
    ASSERT_EQ(Signal_Create(&signal), 1);
    int32_t was_set = -1;
    EXPECT_EQ(Signal_Wait(signal, &was_set, 0, __FILE__, __LINE__), 1);
    EXPECT_EQ(was_set, 0);
    EXPECT_EQ(Signal_Set(signal, 1), 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(Signal_Wait(signal, &was_set, -1, __FILE__, __LINE__), 1);
        EXPECT_EQ(was_set, 1);
    }
    EXPECT_EQ(Signal_Set(signal, 0), 1);
    EXPECT_EQ(Signal_Wait(signal, &was_set, 10, __FILE__, __LINE__), 1);
    EXPECT_EQ(was_set, 0);
    std::thread setter([signal] {
        Platform_Sleep(10);
        Signal_Set(signal, 1);
    });
    EXPECT_EQ(Signal_Wait(signal, &was_set, 10000, __FILE__, __LINE__), 1);
    EXPECT_EQ(was_set, 1);
    setter.join();
    EXPECT_EQ(Signal_Destroy(&signal), 1);
    EXPECT_EQ(signal, nullptr);
}

} // namespace
