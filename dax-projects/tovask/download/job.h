// The steps of a job that its segments share (segments.cpp): not for front
// ends, which use download.h.
#pragma once

#include <cstdint>
#include <string>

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
// The address as error lines show it (its password as "***").
std::string DownloadJob_Shown(const char *address);
