// Segmented downloads: once the first answer shows that the server takes
// ranges, the rest of a large file is split into parts fetched over several
// connections at once, each written at its place in a file allocated to its
// full size. The digest follows the file in order (later parts are read back
// once the prefix reaches them); NAME.tovask-segments keeps the parts done
// for a resume. All of it runs on the job's own worker, between the steps of
// its first transfer. Builds on the job (job.h) and the transfer.
#pragma once

#include <cstdint>

#include "download/download.h"

#define DOWNLOAD_PIECE_MAX (64 * 1024 * 1024) // the most a connection asks for at once
#define DOWNLOAD_SEGMENTS_SUFFIX ".tovask-segments"

#define DOWNLOAD_ATTRIBUTE_PREFIX "user.tovask.prefix" // bytes from the first that are whole

// Before the first run of a job that resumes: the parts a state file beside
// the output file says are done (or the whole prefix its attribute names)
// make the job's transfer ask from the first missing byte. Nothing when
// neither is there.
void DownloadSegments_Load(DownloadStruct *job);
// Before a retry of the job's transfer that has not split yet: the resume
// point of the state file again.
void DownloadSegments_Rearm(DownloadStruct *job);
// At each piece of the job's body until it has decided: splits the rest of
// the file when the answer allows it and the job asks for more than one
// connection (or a state file named parts still to fetch). A file that
// cannot be allocated fails the transfer.
void DownloadSegments_Begin(DownloadStruct *job);
// 1 once the file is split.
int DownloadSegments_Active(DownloadStruct *job);
// One step of every part's transfer, starting and splitting parts as
// connections free up; hashes the in-order prefix, sets the job's figures to
// the sums and writes the state file at most once a second. *moved is set
// when a part moved.
void DownloadSegments_Step(DownloadStruct *job, bool *moved);
// Waits up to milliseconds until a socket of the job is ready.
void DownloadSegments_Wait(DownloadStruct *job, int32_t milliseconds);
// After the job's own transfer ended (its part done, or failed: the part is
// then fetched again by another connection): runs the parts to the end.
// *complete is 1 only when every part is in the file to its last byte and
// hashed (the state file is then removed). Otherwise the job's transfer
// carries the failure, or *changed is 1: a part came from another version
// of the resource, and the file must start again from its first byte
// (DownloadSegments_Abandon, then a new attempt).
void DownloadSegments_Finish(DownloadStruct *job, int32_t *complete, int32_t *changed);
// A split file that starts again: its parts end, its state file and prefix
// attribute go (nothing of the old version may be resumed), and the record
// is freed. The job keeps the claim of the state file's name.
void DownloadSegments_Abandon(DownloadStruct *job);
// Ends the parts (their bytes written), keeps the state file of an
// unfinished file, frees the record and gives back the claim of the state
// file's name.
void DownloadSegments_Destroy(DownloadStruct *job);
