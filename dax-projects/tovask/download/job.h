// The steps of a job that its files share (the run, the record, the output,
// traversal, the options) and that its segments use: not for front ends,
// which use download.h.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dax-str/dax-str.h"
#include "download/checksums.h"
#include "download/context.h"
#include "download/download.h"
#include "html/html.h"

// 1 when the front end asked the job to stop.
bool DownloadJob_Cancelled(DownloadStruct *job);
// The socket's cancel check for a transfer of the job (Socket_SetCancelCheck).
int32_t DownloadJob_SocketCancelled(void *job);
// One step of a transfer (Tovask_Process); false when that failed. *moved
// says whether the step changed its phase or moved a byte either way.
bool DownloadJob_Process(TovaskStruct *transfer, int32_t *complete, bool *moved);
// The job's context (download/context.h; the process's default when it was
// given none), and what it holds.
DownloadContextStruct *DownloadJob_Context(DownloadStruct *job);
DownloadNamingStruct *DownloadJob_Naming(DownloadStruct *job);
DownloadSlotsStruct *DownloadJob_Slots(DownloadStruct *job);
// Calls the front end's progress callback, if any.
void DownloadJob_Progress(DownloadStruct *job);
// A report line (a format of the program's own; outside text as %~s
// arguments), unless the job is quiet.
void DownloadJob_Report(DownloadStruct *job, const char *format, ...);
// The user's request options (headers, form fields, proxies, TLS switch)
// and the context's speed limit on a transfer of the job.
void DownloadJob_ApplyOptions(DownloadStruct *job, TovaskStruct *transfer);
// Keeps a tracked copy of text in *field (null: none), freeing the one it
// held; false, *field null, when memory runs out.
bool DownloadJob_KeepText(char **field, const char *text);
// The address as error lines show it (its password as "***").
std::string DownloadJob_Shown(const char *address);
// The error line of an address past the longest kept (its first 80
// characters shown).
void DownloadJob_TooLong(const char *address);

// ---- Checksums (options.cpp, verify.cpp) ---------------------------------------

// The digests the job computes: MD5, the options' --digest ones and those
// of every checksum the run knows.
uint32_t DownloadJob_WantedHashes(DownloadStruct *job);
// The checksum the job's file must have: --checksum's for an address of the
// run, else the sum line naming its path below the output directory, or
// its name; false when none does.
bool DownloadJob_ExpectedChecksum(DownloadStruct *job, DownloadChecksum *sum);
// The run's body is the file, so its digests are the file's: not a 304
// (the file on disk was not sent) nor a check (--spider keeps nothing).
bool DownloadJob_SentFile(DownloadStruct *job);
// 1 unless the options turned digest fields off.
bool DownloadJob_Discovers(DownloadStruct *job);
// At a body's start: the digest the answer's fields give for the whole file
// (Repr-Digest; Content-Digest for a whole answer; the older Digest),
// unless it came in a content coding, is kept to be checked, and computed
// when no byte is hashed yet.
void DownloadJob_ReadDigestFields(DownloadStruct *job);
// After the digests finished: true when the file has the checksum it must
// have, or none is known (*verified then the algorithm checked, or 0). A
// mismatch keeps why in the transfer's failure (TOVASK_ERROR_CHECKSUM);
// when last, the file is also moved aside to NAME.tovask-bad.
bool DownloadJob_Verify(DownloadStruct *job, bool last, uint32_t *verified);

// ---- Published sums (sidecars.cpp) -------------------------------------------

// What directories publish, looked up once each: a run's (keyed by a
// directory's address) or a tree's (keyed by the output folder of a
// listing). Safe to share between threads.
typedef struct DownloadSumsBookStruct DownloadSumsBookStruct;
#define DOWNLOAD_SUMS_FILES 3
// "SHA256SUMS", "SHA512SUMS", "MD5SUMS": a directory's sums files, in the
// order they are asked for.
extern const char *const DOWNLOAD_SUMS_FILE_NAMES[DOWNLOAD_SUMS_FILES];
// Sidecars are sought beside a file the user named only from this size on.
#define DOWNLOAD_SIDECAR_MIN_SIZE (1024 * 1024)
DownloadSumsBookStruct *DownloadSumsBook_Create();
void DownloadSumsBook_Destroy(DownloadSumsBookStruct **book);
// The run's book (null without options or memory).
DownloadSumsBookStruct *DownloadJob_RunSums(DownloadStruct *job);
// The book of the job's tree, made when first asked for (null outside a tree).
DownloadSumsBookStruct *DownloadJob_TreeSums(DownloadStruct *job);
// A small file of a server (a sum file) into body, over a kept connection
// when there is one: true only for a 200 of at most `most` bytes (a longer
// one is cut off as soon as it says so). Fails silently.
bool DownloadJob_FetchSmall(DownloadStruct *job, const std::string &address, uint32_t most,
                            std::string &body);
// After a file the user named was fetched whole and nothing gave it a sum:
// from 1 MiB on, NAME.sha256, NAME.sha512, NAME.sha256sum, NAME.md5 beside
// its address, then SHA256SUMS, SHA512SUMS, MD5SUMS of its directory, until
// one names it; the sum found becomes the job's (its digest read back when
// it was not computed). Not for an address with a query.
void DownloadJob_LookForSidecars(DownloadStruct *job);
// A listing of a tree names these files (decoded name -> address), saved
// in folder: its sums files and the sidecars of its files are recorded for
// the jobs of those files.
void DownloadJob_NoteListing(DownloadStruct *job, const std::string &folder,
                             const std::unordered_map<std::string, std::string> &listed);
// Before a tree's file starts: the sum its listing's sidecar gives, else a
// sums file of its folder or of one above it up to the tree's first.
void DownloadJob_LookForListedSums(DownloadStruct *job);

// A .netrc entry: a machine's login and password, or the default's.
struct NetrcEntry {
    std::string machine; // empty for the default
    bool is_default = false;
    std::string login, password;
};
// The entries of a .netrc text, in its order; words it does not know
// (account, macdef and its macro) are skipped.
std::vector<NetrcEntry> Download_ParseNetrc(const char *text);
// The entry of the host (any letter case), else the default one; null
// when neither is.
const NetrcEntry *Download_FindNetrc(const std::vector<NetrcEntry> &entries, const char *host);
// The transfer's head hook when the options trace (user: the DOWNLOAD_TRACE_*
// bits): the head on standard error, credentials and cookies as "***".
void DownloadJob_ShowHead(void *user, int32_t sent, const char *head, int32_t length);
// 1 when the job is no page of a tree, or on the server its tree began on.
bool DownloadJob_OnTreeServer(DownloadStruct *job);

// The address the job's transfer is at now (after redirects).
inline const UrlStruct *DownloadJob_AddressOf(DownloadStruct *job) {
    const UrlStruct *url = nullptr;
    Tovask_GetUrl(job->transfer, &url);
    return url;
}

inline bool DownloadJob_EndsWithSlash(const char *text) {
    int32_t length = String_Length(text);
    return length > 0 && text[length - 1] == '/';
}

// ---- Connections (slots.h) --------------------------------------------------

// Waits for a connection slot of the job's server; false when the job was
// cancelled first.
bool DownloadJob_TakeSlot(DownloadStruct *job);
// Gives back the slot of the job's server, if it holds one.
void DownloadJob_ReleaseSlot(DownloadStruct *job);

// ---- Output (output.cpp) ----------------------------------------------------

// Decodes %XX escapes of one path segment onto out as the bytes of a file
// name (control bytes kept escaped); 0, out unchanged, when the segment is
// no name (empty, ".", "..", or a '/' or NUL once decoded).
int DownloadJob_DecodeSegment(const char *segment, int32_t length, std::string &out);
// name below the job's output directory.
std::string DownloadJob_InOutputDirectory(DownloadStruct *job, const std::string &name);
// Names the output file from the address (or the path the user gave) and
// claims it; an address that names no file waits for its answer.
void DownloadJob_ChooseOutputFile(DownloadStruct *job);
// -nc: the output file is already there (whatever it is): the job reports
// it and fetches nothing; true then.
bool DownloadJob_NotClobbered(DownloadStruct *job);
// The transfer's phase hook: names the file when the body begins, hashes a
// file the server says is whole.
void DownloadJob_OnEnterPhase(TovaskStruct *transfer, void *user, int32_t phase);
// The answer is an HTML page of a directory address: its links are followed.
bool DownloadJob_IsPageToTraverse(DownloadStruct *job);
// An HTML page saved as a file and read back: a tree's page that a link
// named (guide/index.html, about.htm), for its links; with -p also the one
// page asked for, for what it loads.
bool DownloadJob_IsSavedPage(DownloadStruct *job);
// Saves a directory page's body as index.html in its folder (another
// name of the run's: index.html.1); false, with its reason, when it fails.
bool DownloadJob_KeepListing(DownloadStruct *job);
// A file the server sent in a content coding that no Accept-Encoding header
// of the user's asked for (none, or --compressed's), and whose own type is
// not compressed, is
// decoded in place once whole, its digest made again of the decoded bytes;
// false, the job failed with the reason, when it cannot be.
bool DownloadJob_DecodeUnasked(DownloadStruct *job);
// The output file carries the partial mark, or a state file of its parts.
bool DownloadJob_IsPartial(DownloadStruct *job);
// The digest holds every byte of the output file; false, and the transfer
// failed with the reason, when it does not.
bool DownloadJob_DigestCoversFile(DownloadStruct *job);
// This run wrote (or found whole) a file of the server's.
bool DownloadJob_WroteFile(DownloadStruct *job);

// ---- Traversal (traverse.cpp) -----------------------------------------------

// Starts a child job for an address below the page, its output path given.
typedef void (*DownloadJob_StartChild)(DownloadStruct *job, const char *address,
                                       const std::string &output, bool requisite);
// Calls start for every link below the page the job kept in memory, each
// address once in its tree; returns how many had to be refused.
int32_t DownloadJob_Traverse(DownloadStruct *job, DownloadJob_StartChild start);
// The same for an HTML page of a tree saved as a file (a link's, addressed
// by its own name): read back, its links below its directory.
int32_t DownloadJob_TraverseSaved(DownloadStruct *job, DownloadJob_StartChild start);
// Where the tree began: its first page's directory address and the output
// path that stands for it (both ending in '/'); false outside a tree.
bool DownloadJob_TreeRoot(DownloadStruct *job, std::string &start_dir, std::string &out_root);
// Makes the job's tree, when it has none, beginning at dir (a directory's
// address) saved below base; false when memory runs out.
bool DownloadJob_StartTree(DownloadStruct *job, const UrlStruct *dir, const std::string &base);
// True when the address (without its fragment) was not queued in the tree
// before: it is then recorded as queued.
bool DownloadJob_FirstVisit(DownloadStruct *job, const char *address);
// Appends the decoded segments of an address's path (DownloadJob_DecodeSegment
// each, '/' between them); false when one cannot be a name.
bool DownloadJob_DecodePath(const char *path, std::string &relative);
// Reads a saved file's first bytes (up to about most) into bytes; false
// when it cannot be opened.
bool DownloadJob_ReadSaved(const char *path, size_t most, std::string &bytes);

// ---- Page requisites (requisites.cpp) ---------------------------------------

// With -p: what the page's members load (img src and srcset, link href of
// stylesheets and icons, script src, source src and srcset) on the page's
// own server become requisite jobs; returns how many had to be refused.
int32_t DownloadJob_StartRequisites(DownloadStruct *job, HtmlStruct *html, const UrlStruct *page,
                                    DownloadJob_StartChild start);
// A stylesheet a requisite job saved: its url() and @import targets too.
bool DownloadJob_IsSavedStylesheet(DownloadStruct *job);
int32_t DownloadJob_StartStylesheetRequisites(DownloadStruct *job, DownloadJob_StartChild start);
// Says that a page of the tree (address, and more beside it) is past its
// depth and not followed: one "Notice:" line.
void DownloadJob_NotFollowed(DownloadStruct *job, const char *address, int32_t more);
// Takes a share of a tree's visited addresses (for a child job).
DownloadVisitsStruct *DownloadJob_RetainVisits(DownloadVisitsStruct *visits);
// Gives back the job's share of its tree's visited addresses.
void DownloadJob_ReleaseVisits(DownloadVisitsStruct **visits);
