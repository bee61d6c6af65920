// How an attempt ended, a whole file's or a part's, and what follows: one
// classifier that every retry decision reads, and one policy for the next
// try and its pause. Builds on the transfer (tovask).
#pragma once

#include <cstdint>
#include <string>

#include "tovask/tovask.h"

#define DOWNLOAD_MAX_PAUSE 60 // seconds between attempts, at the most
// The longest Retry-After honoured: a server asking more ends the job, with
// a reason that says when it may be tried again.
#define DOWNLOAD_MAX_ASKED_PAUSE 600

typedef enum DownloadOutcomeKind {
    DOWNLOAD_OUTCOME_DONE,      // the body is whole
    DOWNLOAD_OUTCOME_NETWORK,   // passing: a reset, a stall, a refused connection, a body cut short
    DOWNLOAD_OUTCOME_SERVER,    // passing: the server's 408, 429, 500, 502, 503 or 504
    DOWNLOAD_OUTCOME_CHANGED,   // another version of the resource: the file starts from byte 0
    DOWNLOAD_OUTCOME_PERMANENT, // another answer, TLS, the address, a host that does not exist
    DOWNLOAD_OUTCOME_LOCAL,     // the output could not be opened or written
    DOWNLOAD_OUTCOME_CANCELLED, // the front end stopped it
} DownloadOutcomeKind;

typedef struct DownloadOutcomeStruct {
    DownloadOutcomeKind kind;
    int32_t retry_after; // seconds the answer that ended it asked for (0 to 600); -1: none
} DownloadOutcomeStruct;

// Classifies the transfer's end: complete as Tovask_Process left it. Only
// requests that may be repeated (not POST) end in a passing kind.
void DownloadOutcome_Classify(TovaskStruct *transfer, int32_t complete, bool cancelled,
                              DownloadOutcomeStruct *outcome);
// 1 for the kinds another attempt may not meet (NETWORK, SERVER).
int DownloadOutcome_IsPassing(const DownloadOutcomeStruct *outcome);
// The policy: whether attempt (from 1) is followed by another of tries, and
// after how many seconds: what the answer asked (Retry-After), else none
// after an attempt that moved the body on, else 1, 2, 4, ... up to
// DOWNLOAD_MAX_PAUSE for the failures in a row that moved nothing
// (fruitless, this one counted).
bool DownloadOutcome_Retry(const DownloadOutcomeStruct *outcome, int32_t attempt, int32_t tries,
                           int32_t fruitless, int32_t *seconds);
// When the next attempt comes, as a retry line says it: "at once", "in 4 s".
std::string DownloadOutcome_When(int32_t seconds);

// ---- What a front end reports ------------------------------------------------

// Exit statuses by kind of failure, as wget documents them; a run's status
// is the most telling of its downloads' (DownloadOutcome_Worse).
#define DOWNLOAD_EXIT_OK 0
#define DOWNLOAD_EXIT_GENERIC 1   // an interrupt, a refused address or link
#define DOWNLOAD_EXIT_USAGE 2     // the command line or a configuration file
#define DOWNLOAD_EXIT_FILE 3      // the output could not be made or written
#define DOWNLOAD_EXIT_NETWORK 4   // lookup, connect, reset, stall, a body cut short, a proxy
#define DOWNLOAD_EXIT_TLS 5       // the peer's certificate or name was refused
#define DOWNLOAD_EXIT_AUTH 6      // 401 or 407: credentials missing or refused
#define DOWNLOAD_EXIT_PROTOCOL 7  // an answer that breaks HTTP, a redirect not followed
#define DOWNLOAD_EXIT_SERVER 8    // the server answered with an error
#define DOWNLOAD_EXIT_CHECKSUM 32 // the file is not the one its checksum names (aria2's number)

// The exit status of a failed attempt (never DOWNLOAD_EXIT_OK: a failure
// the transfer does not explain is DOWNLOAD_EXIT_GENERIC).
int32_t DownloadOutcome_ExitStatus(TovaskStruct *transfer, bool cancelled);
// wget's precedence: the lower status wins, except that 0 and 1 give way
// to any other.
int32_t DownloadOutcome_Worse(int32_t a, int32_t b);
// Why an attempt failed, in a few words for a report line: "404 Not
// Found", "connection refused", "disk full", "interrupted".
std::string DownloadOutcome_Words(TovaskStruct *transfer, bool cancelled);
