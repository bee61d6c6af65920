// The transfer record's fields: only the transfer module's own files (the
// driver, the composer, the interpreter, proxies and validators) read or
// write them; everyone else goes through tovask.h.
#pragma once

#include "tovask/cookiejar.h"
#include "tovask/tovask.h"

// What one answer's head said, and the framing of its body as the body is
// read: reset for each header block (Tovask_ParseResponse) and when a
// request starts, so nothing of an earlier answer (an interim one, a
// redirect's, a failed attempt's) stands for this one. Zero is "not said".
struct TovaskResponseFacts {
    int32_t status_code;
    char reason[TOVASK_REASON_SIZE];
    int64_t content_length;
    int32_t length_known;   // the answer gave its Content-Length (0 included)
    int32_t header_invalid; // conflicting framing (two different Content-Length values)
    // Its Content-Range, and whether it could be read: where in the
    // resource its body begins (the run may set it to 0 for a whole answer)
    // and the resource's size.
    int32_t range_valid;
    int64_t range_start;
    int64_t range_end;
    // As HTTP/1.1 frames it: a chunked body and where its decoder stands, a
    // transfer coding besides chunked (the body is refused), what the
    // Connection header asked, whether the reply keeps its connection by
    // default (HTTP/1.1), and whether anything makes the connection unfit
    // for another request.
    int32_t chunked;
    int32_t coding_unknown;
    int32_t chunk_state;
    int32_t chunk_digits;
    int64_t chunk_left;
    int32_t connection_close;
    int32_t connection_keep;
    int32_t response_persistent;
    int32_t no_reuse;
};

// One request and the taking of its answer: reset when a request starts
// (Startup), whatever the attempt before it left.
struct TovaskAttemptState {
    int32_t request_sent;   // bytes of the request written
    int32_t request_length; // the request's bytes (0: not made yet)
    // The body's bytes held to be written, and where they start.
    uint32_t buffer_held;
    uint32_t buffer_skip;
    int64_t received;        // body bytes this request's answer brought
    int32_t overlap_checked; // a resumed body's first bytes were compared with the file
    // The server said (416 with the file's own size, or 304 to a
    // conditional request) that the file on disk is already the resource:
    // the run succeeds without writing.
    int32_t complete_on_disk;
    int32_t mark_pending; // the file began and carries no partial mark yet
    int32_t keep_body;    // this answer's body is kept (a final, successful one)
    // Whether the connection was taken from the kept ones, and whether a
    // taken one failed (the request then goes on one of its own).
    int32_t reused;
    int32_t reuse_failed;
    // When the answer's head began to be awaited (the read timeout bounds
    // the whole head, however slowly it drips) and how many interim replies
    // (1xx) came before the final one.
    double head_start;
    int32_t interim_replies;
};

struct TovaskStruct {
    const char *type;
    UrlStruct *url;
    SocketStruct *socket;
    HostEntry host;
    int32_t cookies_enabled;
    int32_t resume;
    int32_t keep_alive;
    int32_t method;
    double version;
    const char *protocol; // of the last answer (a literal), or null
    int32_t phase;
    int64_t range_asked; // the first byte this run's request asked for; 0: all of it
    int64_t resume_from; // the byte a resume continues from (the file's size); 0: unknown
    char *failure;       // why the run failed, in words; null when it said so itself
    const char *user_name;
    const char *password;
    int32_t error_code;
    FileStruct *file;
    char *output_path; // the output file as bytes (UTF-8 or not), or null: the body stays in memory
    double phase_end[TOVASK_PHASE_COUNT];
    double phase_start[TOVASK_PHASE_COUNT];
    void *leave_user;
    TovaskPhaseHook leave_hook;
    void *enter_user;
    TovaskPhaseHook enter_hook;
    void *data_user;
    TovaskDataCallback data_callback;
    void *redirect_user;
    TovaskRedirectHook redirect_hook;
    char *request; // grown to what it holds (Tovask_BuildRequest)
    int32_t request_capacity;
    char *response_header; // grown as the block arrives, up to TOVASK_RESPONSE_HEADER_MAX
    uint32_t response_header_capacity;
    uint32_t response_header_length;
    char *location; // the answer's Location, or null
    unsigned char *buffer;
    uint32_t buffer_size;
    uint32_t read_cap;
    int32_t buffer_filled; // the last read filled the buffer: it may grow
    HeaderStruct *headers;
    CookieJarStruct *cookie_jar; // shared with the parts of a split download
    PostStruct *post_fields;
    // Redirects followed since the address was set, and when a byte last
    // moved.
    int32_t redirects;
    double last_progress;
    TovaskAttemptState attempt;   // reset when a request starts (Startup)
    TovaskResponseFacts response; // reset for each answer's head
    // Without an output file the body is kept in memory up to this many
    // bytes; 0 keeps none (the data callback sees every byte all the same).
    uint32_t memory_limit;
    // Connections shared with other transfers: 1 when allowed.
    int32_t reuse;
    int32_t tls_probed;    // a dropped plain request was checked for a TLS server
    int32_t full_origin;   // the origin attribute keeps the query and fragment too
    int32_t max_redirects; // followed at most in a run (TOVASK_MAX_REDIRECTS by default)
    // The user's own request headers and form fields.
    TovaskFieldStruct *user_headers;
    TovaskFieldStruct *user_fields;
    // The server the address named (scheme, host, port) and the credentials
    // of its user information, percent-decoded: these, and the user's
    // Authorization, Cookie, Proxy-Authorization and Host headers, go to
    // that server alone, whatever the redirects.
    char origin_scheme[URL_SCHEME_SIZE];
    char origin_host[URL_HOST_SIZE];
    uint32_t origin_port;
    char origin_user[URL_HOST_SIZE];
    char origin_password[URL_HOST_SIZE];
    // Credentials given apart from the address (Tovask_SetCredentials):
    // the origin's when its address holds none.
    char given_user[URL_HOST_SIZE];
    char given_password[URL_HOST_SIZE];
    int32_t credentials_given;
    int32_t http2;  // TOVASK_HTTP1, TOVASK_HTTP2_OFFERED or TOVASK_HTTP2_PRIOR
    int32_t family; // 4 or 6: the server's addresses of that family alone; 0: any
    // Shown the request and response heads (Tovask_SetHeadHook).
    TovaskHeadHook head_hook;
    void *head_hook_user;
    // The resource the output file holds: its validator, sent as If-Range
    // on a resume (a strong ETag, else a Last-Modified date; null: none),
    // its full size when the file began (0: unknown) and its Last-Modified
    // (seconds since 1970; 0: none), the time the file is kept at.
    char *validator;
    int32_t validator_is_etag;
    int32_t validator_new; // the body begins the file: mark it when it opens
    int64_t resource_size;
    int64_t modified_time;
    int64_t found_size; // the size of the file a resume found on disk
    // Timestamping: a file already on disk is asked for only if the server
    // has a newer one (If-Modified-Since, If-None-Match); whether this
    // run's request asked so.
    int32_t timestamping;
    int32_t conditional;
    RateLimitStruct *rate_limit;   // shared, not owned; null: none
    RateLimitTurnStruct rate_turn; // its place in the speed limit's queue
    // The proxies the transfer may use (Tovask_SetProxies; null: none) and
    // the one this run goes through: `proxy` is parsed, `proxied` says
    // whether it is used (0: a direct connection).
    TovaskProxiesStruct *proxies;
    UrlStruct *proxy;
    int32_t proxied;
    // A part of the file fetched beside others (Tovask_SetSegment): bytes
    // first to last of a resource of segment_total bytes, written at their
    // place; segment_whole also takes the whole resource (200) in its stead.
    // body_end: where in the file this body stops being taken (exclusive;
    // 0: at its own end). The job may move it while the body runs.
    int32_t segment;
    int32_t segment_whole;
    int64_t segment_first;
    int64_t segment_last;
    int64_t segment_total;
    int64_t body_end;
    // Bytes and read speed of the other connections of the same file,
    // counted in this transfer's figures (received, percent, speed, eta).
    int64_t shared_received;
    double shared_speed;
};
