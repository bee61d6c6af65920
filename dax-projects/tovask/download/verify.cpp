// A finished file checked against the checksum it must have.
#include "download/download.h"
#include "download/job.h"
#include "download/sink.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "file/file.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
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

bool DownloadJob_SentFile(DownloadStruct *job) {
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status);
    return status != 304 && !(job->flags & DOWNLOAD_FLAG_SPIDER);
}

bool DownloadJob_Verify(DownloadStruct *job, bool last, uint32_t *verified) {
    *verified = 0;
    DownloadChecksum expected;
    if (!DownloadJob_SentFile(job) || !DownloadJob_ExpectedChecksum(job, &expected))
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

int Download_GetCheckSource(DownloadStruct *job, char *text, int32_t size) {
    DEBUG_ASSERT_TYPE(job, DOWNLOAD_TYPE);
    DownloadChecksum sum;
    bool known = job->verified && DownloadJob_ExpectedChecksum(job, &sum);
    if (text && size > 0)
        String_CopyN(text, known ? sum.source.c_str() : "", size);
    return known ? 1 : 0;
}

void DownloadJob_ReadDigestFields(DownloadStruct *job) {
    job->field_algorithm = 0;
    const char *value = nullptr;
    int32_t status = 0;
    Tovask_GetStatusCode(job->transfer, &status);
    // A content coding is part of what the fields describe, and the file is
    // saved decoded: nothing to compare it with.
    if (!DownloadJob_Discovers(job) || (status != 200 && status != 206) ||
        (Tovask_GetHeader(job->transfer, "Content-Encoding", &value) && value[0] &&
         strcasecmp(value, "identity") != 0))
        return;
    DownloadChecksum sum;
    const char *source = nullptr;
    if (Tovask_GetHeader(job->transfer, "Repr-Digest", &value) &&
        DownloadChecksums_ParseField(value, true, &sum))
        source = "Repr-Digest"; // the whole file's, for a part too
    else if (status == 200 && Tovask_GetHeader(job->transfer, "Content-Digest", &value) &&
             DownloadChecksums_ParseField(value, true, &sum))
        source = "Content-Digest";
    else if (Tovask_GetHeader(job->transfer, "Digest", &value) &&
             DownloadChecksums_ParseField(value, false, &sum))
        source = "Digest";
    // Computed from the first byte, or not at all: a digest that began
    // without it cannot check it.
    bool computed = source && ((DownloadJob_WantedHashes(job) & sum.algorithm) ||
                               DownloadSink_AddHashes(job->sink, sum.algorithm));
    if (!computed || sum.hex.size() >= sizeof job->field_hex)
        return;
    job->field_algorithm = sum.algorithm;
    memcpy(job->field_hex, sum.hex.c_str(), sum.hex.size() + 1);
    job->field_source = source;
}
