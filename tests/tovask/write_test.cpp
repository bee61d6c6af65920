// A disk that fails under a transfer: the run fails with the reason naming
// the file, and the body counts as written exactly what the disk took.
#include "fetch_support.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Takes at most per_call bytes a write and budget bytes in all; then fails
// with error.
struct FailingDisk {
    int64_t budget;
    int64_t per_call;
    int error;
    int64_t took = 0;
    // Takes the smaller of the offered length, the room left in budget and per_call, then writes
    // that much for real with POSIX write(). Once took has reached budget, each call fails with
    // error in errno. For the quota case (150000 budget, 4096 per call), if each call is offered
    // 4096 bytes or more, 36 calls take 147456 bytes, the 37th takes the last 2544, and the next
    // one fails with EDQUOT.
    static int64_t Write(void *user, int32_t descriptor, const void *data, uint64_t length) {
        auto *disk = (FailingDisk *)user;
        int64_t room = disk->budget - disk->took;
        if (room <= 0) {
            errno = disk->error;
            return -1;
        }
        int64_t take = (int64_t)length;
        take = take < room ? take : room;
        take = take < disk->per_call ? take : disk->per_call;
        int64_t wrote = (int64_t)write(descriptor, data, (size_t)take);
        // A failed or empty real write returns -1 or 0 and leaves took as it is, so took always
        // matches what is in the file.
        if (wrote > 0)
            disk->took += wrote;
        return wrote;
    }
};

struct DiskCase {
    const char *name;
    int64_t budget;
    int64_t per_call;
    int error;
    // An empty reason marks a case where no write fails; otherwise the expected failure text is
    // reason, then the target path, then after.
    const char *reason; // before the path; "": the download succeeds
    const char *after;  // after the path
};

class WriteFaults : public ::testing::TestWithParam<DiskCase> {};

TEST_P(WriteFaults, OnlyWhatTheDiskTookCounts) {
    const DiskCase &c = GetParam();
    const std::string body = RandomBytes(300000, 7);
    FaultServer server([&](FaultConnection &connection, const std::string &) {
        connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
    });
    TempDir out;
    const std::string path = out.file("f.bin");
    // took starts at zero; the transfer's writes go through this object from the setup callback
    // on.
    FailingDisk disk{c.budget, c.per_call, c.error};
    FetchOutcome outcome = Fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin",
                                 path, false, [&](TovaskStruct *transfer) {
                                     FileStruct *file;
                                     Tovask_GetFile(transfer, &file);
                                     File_SetWriteFunction(file, FailingDisk::Write, &disk);
                                 });
    std::string saved = ReadFile(path);
    // In the success case the saved file must equal the body, even though each write takes only
    // part of it.
    if (!c.reason[0]) {
        EXPECT_EQ(outcome.complete, 1) << c.name;
        EXPECT_TRUE(saved == body) << c.name << ": " << saved.size();
        return;
    }
    EXPECT_EQ(outcome.error, TOVASK_ERROR_FILE) << c.name;
    EXPECT_EQ(outcome.failure, c.reason + path + c.after) << c.name;
    // The file length, the transfer's own written_end and the disk's count must all agree, and the
    // bytes kept must be an unchanged prefix of the body.
    EXPECT_EQ((int64_t)saved.size(), disk.took) << c.name;
    EXPECT_EQ(outcome.written_end, disk.took) << c.name;
    EXPECT_TRUE(saved == body.substr(0, saved.size())) << c.name;
}

// Big enough that neither the budget nor the per-call cap ever limits a write.
const int64_t kLots = INT64_MAX / 2;

INSTANTIATE_TEST_SUITE_P(
    Disks, WriteFaults,
    ::testing::Values(DiskCase{"short writes that all go through", kLots, 1000, 0, "", ""},
                      DiskCase{"input/output error at the first write", 0, kLots, EIO,
                               "Cannot write to ", ": Input/output error"},
                      DiskCase{"disk full in the middle of a write", 100003, kLots, ENOSPC,
                               "Disk full writing ", ""},
                      DiskCase{"quota full after short writes", 150000, 4096, EDQUOT,
                               "Disk full writing ", ""}),
    [](const ::testing::TestParamInfo<DiskCase> &info) {
        // Google Test accepts only letters, digits and underscores in parameter names, so
        // everything else in the description is dropped, e.g. "input/output error at the first
        // write" becomes "inputoutputerrorattthefirstwrite" minus the stray letter, that is the
        // words run together.
        std::string name;
        for (const char *c = info.param.name; *c; c++)
            if (isalnum((unsigned char)*c))
                name += *c;
        return name;
    });

} // namespace
