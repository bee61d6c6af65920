// A finished file checked against the checksum it must have.
#include "download/download.h"
#include "download/job.h"
#include "download/sink.h"

#include "dax-core/dax-core.h"
#include "file/file.h"

#include <cerrno>
#include <cstring>
#include <string>

// Moves a file that is not what its checksum says out of the way of
// anything that expects its name.
static std::string MoveAside(DownloadStruct *job, const char *path) {
    std::string bad = std::string(path) + ".tovask-bad";
    FileStruct *file;
    Tovask_GetFile(job->transfer, &file);
    if (File_IsOpen(file))
        File_Close(file);
    if (File_RenameBeneath(path, bad.c_str(), job->root_length))
        return "; kept as " + bad;
    return std::string("; it could not be moved aside: ") + strerror(errno);
}

bool DownloadJob_Verify(DownloadStruct *job, bool last, uint32_t *verified) {
    *verified = 0;
    DownloadChecksum expected;
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status);
    if ((job->flags & DOWNLOAD_FLAG_SPIDER) || status == 304 ||
        !DownloadJob_ExpectedChecksum(job, &expected))
        return true;
    std::string got = DownloadSink_GetHex(job->sink, expected.algorithm);
    if (got == expected.hex) {
        *verified = expected.algorithm;
        return true;
    }
    const char *name = DownloadHashes_Name(expected.algorithm);
    std::string reason = std::string("Checksum mismatch: ") + expected.source + " says " + name +
                         " " + expected.hex + ", the file has " + (got.empty() ? "none" : got);
    const char *path = nullptr;
    if (last && Tovask_GetOutputFile(job->transfer, &path) && path && path[0])
        reason += MoveAside(job, path);
    Tovask_FailBecause(job->transfer, TOVASK_ERROR_CHECKSUM, reason.c_str());
    return false;
}
