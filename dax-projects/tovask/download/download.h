// A download job: one address fetched on a pool worker, with its digest,
// report lines and, for a directory-style page, one child job per link
// below it. A started job deletes itself.
// Builds on tovask (the transfer), md5, html and thread (the pool).
#pragma once

#include <cstdint>

#include "download/hashes.h"
#include "md5/md5.h"
#include "tovask/tovask.h"

// ---- Records ---------------------------------------------------------------

#define DOWNLOAD_FLAG_STDOUT 0x1u         // the body is echoed to standard output, no file
#define DOWNLOAD_FLAG_QUIET 0x2u          // no report lines
#define DOWNLOAD_FLAG_STATUS 0x4u         // the transfer's live status line after every step
#define DOWNLOAD_FLAG_NO_DISPOSITION 0x8u // the address names the file, never the server
#define DOWNLOAD_FLAG_TIMESTAMPING                                                                 \
    0x10u // a file on disk is fetched only when the server's is newer
#define DOWNLOAD_FLAG_KEEP_LISTINGS 0x20u // a directory page is saved as index.html too
#define DOWNLOAD_FLAG_REQUISITES 0x40u    // what saved pages load is fetched too (-p)
#define DOWNLOAD_FLAG_NO_CLOBBER 0x80u    // a file already on disk is never fetched again
#define DOWNLOAD_FLAG_SPIDER 0x100u       // files are asked for with HEAD, nothing is saved
#define DOWNLOAD_FLAG_KEEP_EXISTING                                                                \
    0x200u // a file on disk is kept: a new one is NAME.1, unless resuming

// What the request options show of each exchange, on standard error.
#define DOWNLOAD_TRACE_REQUEST 0x1u  // the request's head (credentials as "***")
#define DOWNLOAD_TRACE_RESPONSE 0x2u // the response's head

#define DOWNLOAD_DEFAULT_LEVEL 16                 // pages traversed below the first one
#define DOWNLOAD_LEVEL_UNLIMITED 0x3FFFFFFF       // as deep as the tree goes
#define DOWNLOAD_DEFAULT_TRIES 5                  // attempts in all when a failure is transient
#define DOWNLOAD_SPLIT_MAX 16                     // connections per file, at the most
#define DOWNLOAD_SPLIT_MIN_SIZE (4 * 1024 * 1024) // the smallest part, by default

typedef struct DownloadStruct DownloadStruct;
typedef struct DownloadOptionsStruct DownloadOptionsStruct;   // the user's request options
typedef struct DownloadVisitsStruct DownloadVisitsStruct;     // addresses queued in one tree
typedef struct DownloadSinkStruct DownloadSinkStruct;         // the digest of the output
typedef struct DownloadSegmentsStruct DownloadSegmentsStruct; // parts over several connections
typedef struct DownloadContextStruct DownloadContextStruct;   // what a front end's jobs share

typedef void (*DownloadProgressCallback)(DownloadStruct *job, void *user);
typedef int32_t (*DownloadCancelCallback)(DownloadStruct *job, void *user);
typedef void (*DownloadResultCallback)(DownloadStruct *job, void *user, int32_t succeeded);

struct DownloadStruct {
    const char *type;
    char *url; // the job's own copy of its address
    int32_t url_size;
    uint32_t id;
    void *user;
    char *output_path; // bytes: a directory (ending in '/') or a file; null: the current directory
    char *suggested_name; // the file's name when the server gives none (a browser's); null: none
    TovaskStruct *transfer;
    DownloadSinkStruct *sink; // the digest that follows the output
    int32_t child_null_output;
    uint32_t flags;
    DownloadProgressCallback progress;
    void *progress_user;
    DownloadCancelCallback cancel;
    void *cancel_user;
    double start_time; // whole seconds, as the report line shows them
    double end_time;
    double run_start; // monotonic seconds, for speeds
    double run_end;   // 0 while it runs
    DownloadResultCallback result;
    void *result_user;
    int32_t level;       // how many levels of pages below this one may still be traversed
    int32_t level_limit; // the levels the tree began with (-l), for the depth notice
    int32_t tries;       // attempts in all for a transient failure (1: no retry)
    int32_t attempt;     // the attempt under way or, in the pause, the next one
    int32_t pausing;     // 1 in the pause before a retry
    int32_t outcome;     // -1 while it runs; 1 once its download succeeded
    DownloadVisitsStruct *visits;
    const DownloadOptionsStruct *options; // shared by the run's jobs; may be null
    DownloadContextStruct *context;       // held; null: the process's default
    int32_t root_length;                  // bytes of output_path the user chose (see File_SetRoot)
    int32_t url_valid;                    // the address could be parsed
    int32_t name_from_address;        // the file is named after the address: a server may rename it
    int32_t unnamed;                  // the address names no file: a page, or index.html
    int32_t from_link;                // a link of a page named its file (output_path is the file)
    int32_t requisite;                // what a page loads (-p): fetched, never followed
    int32_t decoded_file;             // its file came in a content coding and was decoded
    int32_t asked_again;              // the request went again to resume the file an answer named
    int32_t null_output;              // the body is fetched and hashed, not written
    int32_t split;                    // connections the file may be fetched over (1: one)
    int64_t split_min;                // no part of it is smaller
    int32_t split_decided;            // this body was looked at for splitting
    DownloadSegmentsStruct *segments; // null: one connection
    char *state_claim; // the NAME.tovask-segments whose name the job holds; null: none
    char *slot_server; // the server whose connection slot the job holds; null: none
    uint32_t verified; // the algorithm its file was checked with (DOWNLOAD_HASH_*); 0: none
    // The digest the answer's fields gave for the whole file (0: none).
    uint32_t field_algorithm;
    char field_hex[130];
    const char *field_source; // the field's name
    int32_t fetched_again;    // a checksum mismatch made it fetch the file again
    // The sum a sidecar or a sums file beside it gave (0: none).
    uint32_t sidecar_algorithm;
    char sidecar_hex[130];
    char *sidecar_source; // its address
    uint32_t digests;     // the front end's digests beside the options' (DOWNLOAD_HASH_*)
    double retry_at;      // monotonic seconds the next attempt starts at, in the pause
};

extern const char DOWNLOAD_TYPE[];

// ---- Request options -------------------------------------------------------

// What the user asked of every request: headers, form fields and the TLS
// switch. A front end fills one record once; the jobs of a run (children
// included) share it read-only and never read a command line, so a value
// reaches the server byte for byte and can never become an option. The
// record must outlive every job that uses it.
int DownloadOptions_Create(DownloadOptionsStruct **options);
int DownloadOptions_Destroy(DownloadOptionsStruct **options);
// "Name: value" (blanks after the ':' skipped). 0, and nothing added, when
// there is no ':' or no name, or the text holds a carriage return or a line
// feed (which would end the header and start another).
int DownloadOptions_AddHeader(DownloadOptionsStruct *options, const char *line);
// "name=value", sent as written; 0 as for a header when there is no '='.
int DownloadOptions_AddField(DownloadOptionsStruct *options, const char *pair);
// 1 when the user's headers hold one of that name (any letter case).
int DownloadOptions_HasHeader(const DownloadOptionsStruct *options, const char *name);
// 1: requests are POSTs even without a form field.
int DownloadOptions_SetPost(DownloadOptionsStruct *options, int32_t post);
// 1: TLS peers are not verified.
int DownloadOptions_SetInsecure(DownloadOptionsStruct *options, int32_t insecure);
// TOVASK_HTTP2_OFFERED (the default), TOVASK_HTTP1 or TOVASK_HTTP2_PRIOR
// (Tovask_SetHttp2), for every transfer of the run.
int DownloadOptions_SetHttp2(DownloadOptionsStruct *options, int32_t mode);
// Milliseconds a read may wait for a byte, and a connect (with its TLS
// handshake) and a write for theirs; 0 leaves one as it is (30 s).
int DownloadOptions_SetTimeouts(DownloadOptionsStruct *options, int32_t read, int32_t connect);
// Redirects a download follows at the most (-1: 20).
int DownloadOptions_SetMaxRedirects(DownloadOptionsStruct *options, int32_t most);
// Credentials for the servers of the run's addresses (not for the other
// servers they redirect to), used where an address holds none; a null
// password: the one ~/.netrc gives for the server, else empty.
int DownloadOptions_SetCredentials(DownloadOptionsStruct *options, const char *user,
                                   const char *password);
// The text of a .netrc file: each address without credentials of its own
// (nor the user's) takes the login and password of its host's "machine"
// entry, else of the "default" one; they go to that server alone.
int DownloadOptions_SetNetrc(DownloadOptionsStruct *options, const char *text);
// 1: gzip and deflate are asked for, and a file that comes in one is saved
// decoded (its digest of the decoded bytes); one that would grow past
// max(64 MiB, 50 times its size) fails as a decompression bomb.
int DownloadOptions_SetCompressed(DownloadOptionsStruct *options, int32_t compressed);
// 4 or 6: connects use only addresses of that family; 0: either.
int DownloadOptions_SetFamily(DownloadOptionsStruct *options, int32_t family);
// --digest: SHA-256 or SHA-512 (DOWNLOAD_HASH_* bits) computed for every
// file besides its MD5, and shown in its report line.
int DownloadOptions_AddDigests(DownloadOptionsStruct *options, uint32_t algorithms);
uint32_t DownloadOptions_GetDigests(const DownloadOptionsStruct *options);
// --checksum: "sha256:HEX" (sha-256=, sha512:, md5:) that the file of each
// address given must have (not the files found below a page); 0 when the
// text is no checksum. A file that has another is no success (see
// Download_Run).
int DownloadOptions_SetChecksum(DownloadOptionsStruct *options, const char *text);
// The lines of a sum file (coreutils' or BSD's form): a file whose path
// below the output directory, or else whose name, a line names must have
// its sum. source names the file in error lines. The count of sums read.
int DownloadOptions_AddChecksumFile(DownloadOptionsStruct *options, const char *text,
                                    int64_t length, const char *source);
// 0: requests do not ask for digest fields (Want-Repr-Digest), and those an
// answer has are not checked (1 by default).
int DownloadOptions_SetDiscover(DownloadOptionsStruct *options, int32_t discover);
// DOWNLOAD_TRACE_* bits: the heads shown on standard error.
int DownloadOptions_SetTrace(DownloadOptionsStruct *options, uint32_t trace);
// 1: files keep their whole address as their origin (see Tovask_SetFullOrigin).
int DownloadOptions_SetFullOrigin(DownloadOptionsStruct *options, int32_t full);
// The proxies of every request (see Tovask_SetProxies); an empty or null
// proxy: none; a null no_proxy keeps the list set before.
int DownloadOptions_SetProxies(DownloadOptionsStruct *options, const char *http, const char *https,
                               const char *no_proxy);
// The proxies as curl and wget take them from the environment: http_proxy
// (lower case only: a web server's CGI sets HTTP_PROXY from a request
// header), https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY for either
// when they are not set, and no_proxy or NO_PROXY.
int DownloadOptions_ReadProxyEnvironment(DownloadOptionsStruct *options);
// Reads the request option words of a program's arguments (words[0] is the
// program): "header" and "post", each taking the next argument whole as its
// value, and "insecure", "http1.1" and "http2-prior-knowledge"
// (DownloadOptions_SetHttp2), written with or without one leading '-' or '/'. A
// refused value prints an "Error: " line and is skipped.
int DownloadOptions_ReadWords(DownloadOptionsStruct *options, int32_t count,
                              const char *const *words);

// ---- Job operations --------------------------------------------------------

// A job with its transfer (HTTP/1.1, kept-alive connections shared) and
// digest, the default tries, depth and one connection; 0, nothing made,
// when memory runs out. A job that was never started is the caller's to
// delete; a started one deletes itself.
int Download_Create(DownloadStruct **job);
int Download_Delete(DownloadStruct **job);
// Keeps a copy and gives it to the transfer; 0 when the address cannot be
// parsed (the job then fails with that line when it runs) or memory runs out.
int Download_SetUrl(DownloadStruct *job, const char *address);
// The address as set ("" before), the job's own text.
int Download_GetUrl(DownloadStruct *job, const char **address);
// The address as it may be shown: the password of its user information as
// "***", control characters escaped (cut to size).
int Download_GetShownUrl(DownloadStruct *job, char *buffer, int32_t size);
// The same of any address (escaped, it takes at most 4 times its length + 1).
int Download_FormatShownUrl(const char *address, char *buffer, int32_t size);
// The user's choice: links in it are followed; below it, never (File_SetRoot).
int Download_SetOutputPath(DownloadStruct *job, const char16_t *path);
// The same as bytes, as the system names files (a name need not be UTF-8).
int Download_SetOutputPathBytes(DownloadStruct *job, const char *path);
// The name the file takes in the output directory when the server gives
// none in Content-Disposition, in place of the address's (a browser's
// suggestion): only its last component, sanitized as a server's name is;
// 0 when nothing of it is usable. A file on disk is never replaced by it.
int Download_SetSuggestedName(DownloadStruct *job, const char *name);
// The output path as set (null: the current directory) and how many of its
// bytes the user chose (the rest came from a page's links).
int Download_GetOutputPath(DownloadStruct *job, const char **path, int32_t *root_length);
// The file an earlier job of this process wrote, to be written again by
// this one (a new attempt): its claim passes to this job, so it is not
// renamed "FILE.1". The file is the output path, named by nothing else.
int Download_SetOutputFileAgain(DownloadStruct *job, const char *path);
// How many bytes of the output path the user chose: links below them are
// never followed (a job made again for a file found in a page).
int Download_SetOutputRoot(DownloadStruct *job, int32_t root_length);
// The file the body went to ("" while none is named, or for a page kept in
// memory).
int Download_GetOutputFile(DownloadStruct *job, const char **path);
int Download_SetResume(DownloadStruct *job, int32_t resume);
int Download_SetNullOutput(DownloadStruct *job, int32_t null_output);
int Download_SetFlags(DownloadStruct *job, uint32_t flags);
// Levels of pages below this one that are traversed (0: none, not even
// this page; DOWNLOAD_LEVEL_UNLIMITED: any). A tree's pages past it are not
// fetched, and each page that had some says so in one "Notice:" line.
int Download_SetLevel(DownloadStruct *job, int32_t level);
// Attempts in all when a failure is transient (a refused or lost
// connection, a stall, a short body, HTTP 408, 429, 500, 502, 503, 504);
// children inherit it. A retry continues from the bytes on disk when the
// server takes ranges. 1 turns retries off.
int Download_SetTries(DownloadStruct *job, int32_t tries);
// Digests (DOWNLOAD_HASH_SHA256, DOWNLOAD_HASH_SHA512) computed besides MD5
// and the options' (a window's digest column); children inherit them.
int Download_SetDigests(DownloadStruct *job, uint32_t algorithms);
uint32_t Download_GetDigests(DownloadStruct *job);
// Connections a large file may be fetched over at once (1 to 16, default 1):
// when the server takes ranges and the file has at least two parts of 4 MiB,
// the rest is split into parts (segments.h). Children inherit it.
int Download_SetSplit(DownloadStruct *job, int32_t split);
// The smallest part a file is split into (1 MiB to 1 GiB; 4 MiB by default):
// a file is split when it has at least two. Children inherit it.
int Download_SetMinSplitSize(DownloadStruct *job, int64_t bytes);
// The attempt under way (from 1; in the pause before a retry, the coming
// one) and the tries allowed.
int Download_GetAttempt(DownloadStruct *job, int32_t *attempt, int32_t *tries);
// 1 in the pause between a failed attempt and the next (the attempt
// Download_GetAttempt then gives is the coming one).
int Download_IsPausing(DownloadStruct *job, int32_t *pausing);
// In the pause: the seconds until the next attempt (0 outside it).
int Download_GetRetryIn(DownloadStruct *job, double *seconds);
// -1 while the job runs, 1 once its download succeeded (its last progress
// report comes after that, with the final digest); a failure is told by the
// result callback.
int Download_GetOutcome(DownloadStruct *job, int32_t *outcome);
// The run's request options; children inherit them.
int Download_SetOptions(DownloadStruct *job, const DownloadOptionsStruct *options);
// What the job shares with the front end's other jobs (download/context.h):
// the job holds it from here to its deletion; children share it. Without
// one, the process's default.
int Download_SetContext(DownloadStruct *job, DownloadContextStruct *context);
int Download_SetProgressCallback(DownloadStruct *job, void *user,
                                 DownloadProgressCallback callback);
int Download_SetCancelCallback(DownloadStruct *job, void *user, DownloadCancelCallback callback);
// Called once when the job ends, before it deletes itself; children inherit it.
int Download_SetResultCallback(DownloadStruct *job, void *user, DownloadResultCallback callback);
int Download_GetTransfer(DownloadStruct *job, TovaskStruct **transfer);
int Download_GetMd5(DownloadStruct *job, Md5Struct **md5);
// A finished digest of the job's file (DOWNLOAD_HASH_*) in lower-case hex,
// cut to size; 0, and "", when it was not computed (nor for a file the
// server did not send: not modified, or only checked). verified: the
// algorithm the file was checked with against its checksum (0: none).
int Download_GetDigest(DownloadStruct *job, uint32_t algorithm, char *hex, int32_t size,
                       uint32_t *verified);
// Where the checksum the file was verified with came from ("--checksum", a
// sum file's path or address, "the server's Repr-Digest"), cut to size;
// 0, and "", when it was not verified.
int Download_GetCheckSource(DownloadStruct *job, char *text, int32_t size);
int Download_GetElapsed(DownloadStruct *job, double *seconds);
// Seconds since the job began to run (to its end once it ended), to the
// millisecond: what a speed is measured over; 0 (and 0 s) while it waits
// in the queue.
int Download_GetRunTime(DownloadStruct *job, double *seconds);
// How a job that ended without success failed: the exit status of its kind
// (DOWNLOAD_EXIT_* of outcome.h, from 1) and a few words for a report line
// ("404 Not Found", "connection refused", "disk full"), cut to size.
int Download_GetFailure(DownloadStruct *job, int32_t *exit_status, char *words, int32_t size);
// A duration as report lines show it: with milliseconds below a minute
// ("312ms", "2s 114ms"), else to the second ("1h 2m 5s").
int Download_FormatDuration(double seconds, char *buffer, int32_t size);
int Download_GetUserData(DownloadStruct *job, void **user);
int Download_SetUserData(DownloadStruct *job, void *user);
int Download_Start(DownloadStruct *job);
int Download_Run(void *job);
void Download_OnData(TovaskStruct *transfer, void *job, const void *data, int32_t length,
                     int32_t *stop);

// ---- Address lists ---------------------------------------------------------

// The next address of a text of lines, as the address box reads them: a line
// ends at a line feed, is cut at its first carriage return and trimmed of
// spaces and tabs; empty lines and lines starting with '#' are skipped. 0
// when no line is left.
int Download_NextAddressLine(const char **cursor, char *line, int32_t size);
