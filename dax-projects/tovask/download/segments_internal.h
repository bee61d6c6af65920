// The record of a split download and the steps its files share
// (segments.cpp: splitting and the run of the parts; parts.cpp: positions
// and each part's connection; segments_state.cpp: the state file). Not for
// the job, which uses segments.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "download/download.h"
#include "download/segments.h"

const uint32_t PART_FILE_FLAGS = FILE_WRITE | FILE_BINARY | FILE_CREATE | FILE_PERMIT_WRITE;
const int32_t STATE_FILE_MAX = 1024 * 1024;
const int64_t HASH_PER_STEP = 1024 * 1024; // read back at a step without the hashing helper

// A range of the file still to fetch, or fetched.
struct Part {
    int64_t first = 0;                // the first byte a new request for it starts at
    int64_t end = 0;                  // exclusive
    TovaskStruct *transfer = nullptr; // null: waiting for a connection
    bool main = false;                // fetched by the job's own transfer
    bool whole = false;               // may be answered with the whole file (one connection left)
    bool done = false;                // every byte of it is in the file
    int32_t complete = 0;
    int32_t tries = 0;     // attempts that failed
    int32_t fruitless = 0; // failed attempts in a row that wrote nothing
    double wait_until = 0; // monotonic seconds: no new attempt before
    bool slot = false;     // holds one of the server's connections
};

struct DownloadSegmentsStruct {
    std::vector<Part> parts;
    int64_t total = 0;
    std::string validator;                // sent as If-Range by every part ("" none)
    std::string address;                  // where the job's transfer got its answer
    std::string server;                   // scheme, host and port: the connection count's key
    DownloadSlotsStruct *slots = nullptr; // the job's context's, for server
    std::string state_path;               // NAME.tovask-segments
    FileStruct *file = nullptr; // the job's own handle: allocation, reading back, the prefix
    int64_t resume_at = 0;      // a resume's first missing byte (0: none)
    int64_t piece = 0;          // what a connection asks for at once
    int64_t split_min = 0;      // no part is split smaller
    bool loaded = false;        // the parts came from a state file
    bool begun = false;         // the file is split
    bool fallback = false;      // one connection for the rest
    bool failed = false;
    bool changed = false; // a part came from another version: start again from byte 0
    int32_t limit = 1;    // connections at once: the job's, lowered to what the server takes
    bool capped = false;  // the server refused a connection beyond those it took
    bool main_slot = false;
    double state_time = 0;
};

// ---- Positions and parts (parts.cpp) ---------------------------------------

void Segments_AddPart(DownloadSegmentsStruct *segments, int64_t first, int64_t end);
// Where a part has come to: past the bytes its connection brought (received)
// or past those in the file already (written), never before its first byte.
int64_t Segments_ReceivedEnd(const Part &part);
int64_t Segments_WrittenEnd(const Part &part);
// The bytes from the first that are in the file: up to the first byte a
// part still lacks.
int64_t Segments_Prefix(const DownloadSegmentsStruct *segments);
// The ranges in the file, as [first, end) pairs in order.
std::vector<std::pair<int64_t, int64_t>>
Segments_DoneRanges(const DownloadSegmentsStruct *segments);
// The output file's path: the job has one when it splits or resumes.
std::string Segments_OutputOf(TovaskStruct *transfer);
// Cuts a waiting part down to one piece, its rest waiting after it.
void Segments_TakePiece(DownloadSegmentsStruct *segments, size_t index);
// Ends a part's connection: what it received is written, and the part then
// begins after it.
void Segments_StopPart(DownloadSegmentsStruct *segments, Part &part);
// A part's transfer came to rest: done, tried again, given to fewer
// connections or to one, or the job fails; never dropped.
void Segments_PartEnded(DownloadStruct *job, DownloadSegmentsStruct *segments, size_t index);
// Free connections take pieces from the front, or halves of the widest part.
void Segments_Schedule(DownloadStruct *job, DownloadSegmentsStruct *segments);

// ---- The state file (segments_state.cpp) -------------------------------------

// Opens a regular file with open(2) flags, never through a link and never
// waiting (a FIFO, device or socket of that name is refused); -1 on failure.
int Segments_OpenRegular(const std::string &path, int flags);
// Writes NAME.tovask-segments atomically and the prefix attribute.
void Segments_WriteState(DownloadSegmentsStruct *segments);
// Reads the state file's text; false when there is none (or it is too long).
bool Segments_ReadState(const std::string &path, std::string &text);
// Checks and reads the text into segments (total, validator) and done.
bool Segments_ParseState(const std::string &text, int64_t file_size,
                         DownloadSegmentsStruct *segments,
                         std::vector<std::pair<int64_t, int64_t>> &done);
// The claim of the job's state file name: a file of that name that another
// job of the process writes is neither read nor deleted.
bool Segments_ClaimState(DownloadStruct *job, const std::string &path);
void Segments_ReleaseState(DownloadStruct *job);
