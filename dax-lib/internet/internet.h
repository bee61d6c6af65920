// Addresses: the URL record with its parts, rebuilding and link resolution.
// Builds on dax-core and dax-str.
#pragma once

#include <cstdint>

// ---- URL record ------------------------------------------------------------

#define URL_TEXT_MAX 65536 // the longest address kept whole, in bytes; longer is refused
#define URL_SCHEME_SIZE 32
#define URL_HOST_SIZE 256
#define URL_FRAGMENT_SIZE 48

// The four texts (text, resource, path, query) have capacity bytes each and
// grow with the address, up to URL_TEXT_MAX and the room to rebuild it.
typedef struct UrlStruct {
    const char *type;
    char *text;
    char scheme[URL_SCHEME_SIZE];
    char host[URL_HOST_SIZE];     // an IPv6 literal without its brackets
    char user[URL_HOST_SIZE];     // user information before '@', as written
    char password[URL_HOST_SIZE]; // after the user's first ':', as written
    uint32_t port;                // 0 when unknown
    char *resource;               // path + query + fragment
    char *path;
    char *query;                      // from '?'
    char fragment[URL_FRAGMENT_SIZE]; // from '#'
    int32_t capacity;
} UrlStruct;

extern const char URL_TYPE[];

// ---- URL operations --------------------------------------------------------

// A record holding "http://localhost/"; 0, nothing made, when memory runs out.
int Url_Create(UrlStruct **url);
int Url_Delete(UrlStruct **url);
// Back to "http://localhost/", port 80, no user information.
int Url_Clear(UrlStruct *url);
// Makes url hold what from holds, so that one parse serves many uses (a
// page's links each resolved against the page). 0, url as it was, when
// memory runs out.
int Url_Copy(UrlStruct *url, const UrlStruct *from);
// Splits an address: the scheme before the first "://", the authority up
// to the first '#', '?' or '/', and the resource (path, query, fragment).
// The text is kept cut at its first carriage return, without line feeds
// and tabs, and trimmed of blanks, so nothing in it reaches a request as a
// line of its own. The port is the scheme's default when none is written
// (0 for a scheme without one). The text may lie in this same record.
// 0 when the authority is malformed (a port that is not 1-65535 in digits,
// an unclosed '[') or an address with a scheme has no host, or the address
// is longer than URL_TEXT_MAX (then it is cut); the parts that could be read
// are filled all the same.
int Url_Parse(UrlStruct *url, const char *text);
// Applies a link as a page or a Location gives it: a scheme-relative link
// ("//host/x") keeps the scheme and changes the server; a link of another
// kind ("mailto:x") leaves the record with that scheme and no host. 0 when
// the result is not a valid address or would be too long (then the record
// keeps what it could).
int Url_Resolve(UrlStruct *url, const char *link);
// The getters hand out the record's own texts: valid until the record
// next changes.
int Url_GetText(UrlStruct *url, const char **text);
int Url_GetHost(UrlStruct *url, const char **host);
int Url_GetPort(UrlStruct *url, uint32_t *port);
int Url_GetResource(UrlStruct *url, const char **resource);
// The setters change parts only: Url_Rebuild makes the text follow.
// Sets and splits the resource; 0, the record as it was, when too long.
int Url_SetResource(UrlStruct *url, const char *text);
// With or without its '?'; a '#' in it moves to the fragment. 0, as above.
int Url_SetQuery(UrlStruct *url, const char *text);
// Cut to URL_FRAGMENT_SIZE - 1 bytes.
int Url_SetFragment(UrlStruct *url, const char *text);
// Url_FindFileName's segment copied, cut to size; "" when the path ends in '/'.
int Url_GetFileName(UrlStruct *url, char *buffer, int32_t size);
// The path's last segment, in the record (as written, percent-encoded).
int Url_FindFileName(const UrlStruct *url, const char **name);
// 80 for http, 443 for https (any case); 0, and *port 0, for another scheme.
int Url_GetDefaultPort(const char *scheme, uint32_t *port);
int Url_IsDefaultPort(UrlStruct *url);
// resource -> path, query and fragment (a '?' after the '#' starts no query).
int Url_SplitResource(UrlStruct *url);
// path, query and fragment -> resource; an empty path becomes "/". 0 when
// too long.
int Url_JoinResource(UrlStruct *url);
// scheme, host, port and resource -> text, the port left out when it is the
// default; the user information is never written back. 0 when too long.
int Url_BuildText(UrlStruct *url);
// Join, then build.
int Url_Rebuild(UrlStruct *url);
// The host as a Host header and an address write it: an IPv6 literal in brackets.
int Url_GetHostText(UrlStruct *url, char *buffer, int32_t size);
// Same scheme, host and port.
int Url_IsSameOrigin(const UrlStruct *a, const UrlStruct *b);
// The first '#', '?' or ':' in text; 0, *position untouched, when none.
int Url_FindFragment(const char *text, const char **position);
int Url_FindQuery(const char *text, const char **position);
int Url_FindPort(const char *text, const char **position);
// The address text with its user information (after "://", up to the
// authority's last '@') made fit to show or keep: with a mask, the password
// (from the first ':') replaced by it ("http://ann:***@host/"); with a null
// mask, the user information removed ("http://host/"). Cut to size; 0 when
// it was cut.
int Url_HideCredentials(const char *address, const char *mask, char *out, int32_t size);

// ---- Header tokenizer ------------------------------------------------------

// Walks a response header block line by line, cutting its own copy in place.
typedef struct HeaderTokenizerStruct {
    const char *type;
    char *text;   // owned copy of the block
    char *cursor; // start of the next line
    int32_t text_size;
    int32_t block_length; // offset just past the first empty line; 0 when none
} HeaderTokenizerStruct;

extern const char HEADER_TOKENIZER_TYPE[];

int HeaderTokenizer_Create(HeaderTokenizerStruct **tokenizer);
int HeaderTokenizer_Delete(HeaderTokenizerStruct **tokenizer);
// Takes a copy of the block (dropping the one before); 0 when memory runs
// out, and the tokenizer then holds nothing.
int HeaderTokenizer_SetText(HeaderTokenizerStruct *tokenizer, const char *text);
// One logical line each (folded lines joined, blanks before the name and
// after the ':' skipped): *name and *value point into the tokenizer's copy,
// valid until the next SetText or Delete. A line without ':' gives an empty
// name and the whole line as value. 0 at the empty line that ends the block,
// or at the end of the text.
int HeaderTokenizer_First(HeaderTokenizerStruct *tokenizer, char **name, char **value);
int HeaderTokenizer_Next(HeaderTokenizerStruct *tokenizer, char **name, char **value);
// The value of the first ';'-separated parameter whose key name begins with
// (a case-sensitive prefix: "pa" matches "path", "Path" does not), without
// its quotes, cut to capacity - 1; an empty key never matches. 0, and an
// empty out, when there is none.
int Header_GetParameter(const char *text, const char *name, char *out, int32_t capacity);
// An HTTP date (IMF-fixdate, RFC 850 or asctime form) as seconds since
// 1970; 0 (and *seconds 0) when the text is none.
int Header_ParseHttpDate(const char *text, int64_t *seconds);
// Seconds since 1970 as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
int Header_FormatHttpDate(int64_t seconds, char *buffer, int32_t size);
