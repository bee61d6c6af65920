// The steps of a job that its segments share (segments.cpp): not for front
// ends, which use download.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/download.h"

// 1 when the front end asked the job to stop.
bool DownloadJob_Cancelled(DownloadStruct *job);
// The socket's cancel check for a transfer of the job (Socket_SetCancelCheck).
int32_t DownloadJob_SocketCancelled(void *job);
// Calls the front end's progress callback, if any.
void DownloadJob_Progress(DownloadStruct *job);
// The user's request options (headers, form fields, proxies, TLS switch) on
// a transfer of the job.
void DownloadJob_ApplyOptions(DownloadStruct *job, TovaskStruct *transfer);
// Hashes the file's bytes from job->hashed up to end (at most most bytes in
// this call), read back through file into block (sized at the first call,
// kept by the caller).
void DownloadJob_HashFileUpTo(DownloadStruct *job, FileStruct *file, int64_t end, int64_t most,
                              std::vector<char> &block);
// The address as error lines show it (its password as "***").
std::string DownloadJob_Shown(const char *address);
