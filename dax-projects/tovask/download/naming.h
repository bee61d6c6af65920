// How a download's file is named: one writer per file in a context, and
// the name a server gives in Content-Disposition. Builds on file and dax-str.
#pragma once

#include <cstdint>
#include <string>

// The claims of one context's jobs (download/context.h): made empty, null
// when memory runs out; Destroy once no job uses it.
typedef struct DownloadNamingStruct DownloadNamingStruct;
DownloadNamingStruct *DownloadNaming_Create(void);
void DownloadNaming_Destroy(DownloadNamingStruct **naming);

// Claims the path: the path itself when no job of the context has claimed
// it, else the first free of "path.1", "path.2", ... (a file there from
// before is no obstacle: it is overwritten or resumed). Claims last as long
// as the context, so two of its downloads never share a file.
std::string DownloadNaming_Claim(DownloadNamingStruct *naming, const std::string &path);
// Claims a name no one has: the first of "path", "path.1", ... that no job
// of the context has claimed and that is not on disk (a file, a link or
// anything else): for a name a server chose, which never replaces a file.
std::string DownloadNaming_ClaimNew(DownloadNamingStruct *naming, const std::string &path);
// Claims exactly that path: 0, nothing claimed, when a job of the context
// has it (a file the caller must then neither use nor delete).
int DownloadNaming_ClaimExactly(DownloadNamingStruct *naming, const std::string &path);
// Gives a claim back (a job that was renamed before writing anything).
void DownloadNaming_Release(DownloadNamingStruct *naming, const std::string &path);
#define DOWNLOAD_NAME_MAX 255 // bytes of one name, as file systems take them
#define DOWNLOAD_NAME_CUT 236 // a longer name is cut to this, room left for ".N" and suffixes

// A name from outside (an address, a server) made safe to keep: invisible
// formatting characters (zero-width, bidirectional controls, the byte order
// mark: they make "invoice-<U+202E>fdp.exe" look like "invoice-exe.pdf")
// percent-encoded; a name longer than DOWNLOAD_NAME_MAX bytes cut to
// DOWNLOAD_NAME_CUT, its extension kept and no UTF-8 character split.
std::string DownloadNaming_Sanitize(const std::string &name);
// The file name of a Content-Disposition value: its filename* (RFC 8187,
// UTF-8 or ISO-8859-1, percent-encoded) or else its filename parameter,
// reduced to its last path component without leading dots, and sanitized;
// empty when there is none or it is not a usable name (only dots, or
// holding control characters).
std::string DownloadNaming_FromDisposition(const char *value);
// A name suggested from outside (a browser's) reduced the same way: its last
// path component without leading dots, sanitized; empty when not usable.
std::string DownloadNaming_FromSuggestion(const std::string &name);
