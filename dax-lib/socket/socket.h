// TCP connections over IPv6 and IPv4, optionally over TLS, with readiness
// waits, byte counters and throughput figures; host lookup (every address
// of a name) and socket error texts. Builds on dax-core, dax-str and OpenSSL.
#pragma once

#include <cstdint>

// ---- Records ---------------------------------------------------------------

#define SOCKET_SELECT_CAPACITY 64
#define SOCKET_HOST_NAME_SIZE 256

// Error codes, numbered as Windows Sockets numbers them.
#define SOCKET_ERROR_INTERRUPTED 10004 // a wait given up (a cancel)
#define SOCKET_ERROR_WOULD_BLOCK 10035
#define SOCKET_ERROR_CONNECTION_RESET 10054
#define SOCKET_ERROR_TIMED_OUT 10060
#define SOCKET_ERROR_CONNECTION_REFUSED 10061
#define SOCKET_ERROR_HOST_NOT_FOUND 11001

// Socket_Open's kinds.
#define SOCKET_KIND_STREAM 0 // a stream socket of the system's default protocol
#define SOCKET_KIND_TCP 1    // TCP named as such

// How a TLS handshake ended (Socket_GetTlsFailure).
#define SOCKET_TLS_OK 0
#define SOCKET_TLS_HANDSHAKE_FAILED 1 // the handshake broke off: a close, a reset, a timeout
#define SOCKET_TLS_NOT_VERIFIED 2     // the peer's certificate or name was refused
#define SOCKET_TLS_PROTOCOL 3         // the peer speaks no TLS, or refused ours (an alert)

#define SOCKET_MAX_ADDRESSES 16
#define SOCKET_ATTEMPT_DELAY_MS 250 // Happy Eyeballs: the next address starts after this

// One address of a host, in network byte order.
typedef struct SocketAddressStruct {
    int32_t family;          // 4 or 6; 0: none
    unsigned char bytes[16]; // the first 4 for IPv4
} SocketAddressStruct;

// Asked during a connect's and a TLS handshake's waits: 1 gives up.
typedef int32_t (*SocketCancelCheck)(void *user);

typedef struct SocketKeptStruct SocketKeptStruct;

typedef struct SocketStruct {
    const char *type;
    int32_t handle;        // -1 when the record holds no socket
    int32_t read_timeout;  // ms
    int32_t write_timeout; // ms
    int32_t tls;           // 1 while the connection runs over TLS
    int32_t use_timeout;   // 1: reads and writes wait up to their timeouts
    int32_t verbose;
    double first_read_time, first_write_time, last_read_time, last_write_time;
    double speed_mark;
    double current_read_speed, current_write_speed;
    int64_t interval_read, interval_written;
    int64_t total_read, total_written;
    void *tls_connection;                 // the TLS library's connection object
    int32_t tls_wanted;                   // 1: the next connect runs TLS whatever its port
    char tls_host[SOCKET_HOST_NAME_SIZE]; // the name sent and verified in the handshake
    int32_t tls_failure;
    int32_t tls_insecure;      // 1: the peer's certificate and name are not verified
    SocketAddressStruct peer;  // the address the connection went to
    int32_t tls_verify_result; // the TLS library's verification result of the last handshake
    char tls_reason[128];      // SOCKET_TLS_PROTOCOL's text, with the TLS library's reason
    SocketCancelCheck cancel;  // see Socket_SetCancelCheck; null: never asked
    void *cancel_user;
    // What the connection carries besides its peer: a proxy's connection
    // names the proxy and the origin ("" for a direct one), so a kept
    // connection is only given back for the same route.
    char route[2 * SOCKET_HOST_NAME_SIZE];
    char peer_name[SOCKET_HOST_NAME_SIZE]; // the host name the connection was made for
    int32_t peer_port;                     // the port it went to
    // HTTP/2 (Socket_SetHttp2): what the record asks for, and, while the
    // record is a stream of a shared connection, the stream (its handle is
    // then the stream's own wait handle) and why it failed.
    int32_t http2;
    void *stream;
    char stream_reason[128];
    // While this record makes the connection that others of its origin wait
    // for (to share it as HTTP/2): that origin's key (owned, strdup); null
    // when it makes none. (A pointer: a tree queues thousands of records.)
    char *h2_connecting;
    // Where the record parks its connection and finds kept ones (not
    // owned); null: the process's store.
    SocketKeptStruct *kept;
} SocketStruct;

typedef struct SocketSelectStruct {
    const char *type;
    int32_t count; // additions that succeeded
    int32_t handles[SOCKET_SELECT_CAPACITY];
    int32_t ready[SOCKET_SELECT_CAPACITY];
    int32_t distinct; // handles held
} SocketSelectStruct;

typedef struct HostEntry {
    char name[SOCKET_HOST_NAME_SIZE];
    unsigned char address[4]; // the first IPv4 address, network byte order; 0.0.0.0: none
    int32_t count;            // addresses, IPv6 and IPv4, in the system's order of preference
    SocketAddressStruct addresses[SOCKET_MAX_ADDRESSES];
    int32_t no_such_name; // the name servers said the name has no address (not a passing failure)
} HostEntry;

extern const char SOCKET_TYPE[];
extern const char SOCKET_SELECT_TYPE[];

// ---- Process-wide ----------------------------------------------------------

// Once before the first record: a peer that goes away then fails a write
// instead of ending the process (SIGPIPE ignored), and TLS is ready.
int Socket_Startup(void);
// After the last record: closes every kept connection and ends TLS.
int Socket_Cleanup(void);

// ---- Record life and connection --------------------------------------------

// A closed record: 30 s read and write timeouts, the use-timeout switch on,
// peers verified. 0, and *socket untouched, when memory runs out.
int Socket_Create(SocketStruct **socket);
// Closes its connection (a TLS one is shut down first) and frees it;
// *socket becomes null.
int Socket_Destroy(SocketStruct **socket);
// A new non-blocking IPv4 socket on a closed record (kind SOCKET_KIND_TCP);
// 0 with the system's reason as the last error.
int Socket_Open(SocketStruct *socket, int32_t kind);
// Asks for TLS on the next connect, with the host name to send and verify.
int Socket_SetTls(SocketStruct *socket, int32_t wanted, const char *host);
// Starts TLS with host on a connection already made (a tunnel through a
// proxy): the handshake and its verification as Socket_ConnectHost's. 0,
// with the failure as Socket_GetTlsFailure says, when it fails.
int Socket_StartTls(SocketStruct *socket, const char *host);
// The route of the connections this record makes or takes from the kept
// ones (see SocketStruct.route); "" for a direct one.
int Socket_SetRoute(SocketStruct *socket, const char *route);
// Connects an IPv4 socket made by Socket_Open to one address.
int Socket_Connect(SocketStruct *socket, const unsigned char *address, int32_t port);
// Connects a closed record to the first of the host's addresses that
// answers, as RFC 8305 (Happy Eyeballs) does it: the addresses are tried
// in order, the next one starts when the current one has not connected
// within SOCKET_ATTEMPT_DELAY_MS (at once when it is refused), the first to
// connect is kept and the others closed; the whole is bounded by the write
// timeout. Then TLS when asked for. 0 when none connects. For a record
// with a peer name (Socket_SetPeerName), the address that connected for
// that name and port is tried first for 10 minutes; a connect that fails
// forgets it.
int Socket_ConnectHost(SocketStruct *socket, const HostEntry *host, int32_t port);
// The reason code of the last failed handshake (0: none); in words with
// Socket_GetTlsFailureText.
int Socket_GetTlsFailure(SocketStruct *socket, int32_t *failure);
// The waits of Socket_ConnectHost and of a TLS handshake ask check every
// 100 ms and give up at once when it answers 1 (a cancelled download), so
// they never hold a cancel for their whole timeout.
int Socket_SetCancelCheck(SocketStruct *socket, void *user, SocketCancelCheck check);
// 1 when the record's cancel check says to give up (the error is then 10004).
int Socket_IsCancelled(SocketStruct *socket);
// Why the last handshake failed, in words: "Certificate expired",
// "Certificate is self-signed", "Certificate does not match host name",
// "Certificate not trusted" or "TLS handshake failed".
const char *Socket_GetTlsFailureText(SocketStruct *socket);
// 0 turns certificate and host name verification off for this record's
// later handshakes (the "insecure" option); on by default.
int Socket_SetVerify(SocketStruct *socket, int32_t verify);
// HTTP/2 (RFC 9113, through nghttp2) for the record's later connections:
// SOCKET_HTTP2_OFFERED offers h2 beside http/1.1 in the TLS handshake and
// takes, in Socket_Unpark*, a stream of an HTTP/2 connection to the same
// server that has room; SOCKET_HTTP2_PRIOR also speaks it on a plain
// connection without asking (a server known to take it); SOCKET_HTTP1
// (the default) never. A record whose connection speaks HTTP/2 is one
// stream of it: a write takes an HTTP/1.1 request (its head, then the body
// its Content-Length announces) and reads give the answer as HTTP/1.1
// bytes: "HTTP/2 CODE ", the header fields, an empty line, the body, and
// the stream's end as the peer's close. A failed stream reads as a reset
// connection, with its reason in Socket_GetLastErrorText. Closing the
// record ends its stream (reset when unfinished); the connection stays for
// other streams and is closed a minute after its last, or by
// Socket_CloseIdle.
#define SOCKET_HTTP1 0
#define SOCKET_HTTP2_OFFERED 1
#define SOCKET_HTTP2_PRIOR 2
int Socket_SetHttp2(SocketStruct *socket, int32_t mode);
// 1 while the record's connection is a stream of an HTTP/2 connection.
int Socket_IsHttp2(SocketStruct *socket);
// Ends both directions of the connection; the record stays open.
int Socket_Shutdown(SocketStruct *socket);
// Ends the connection (TLS first) and leaves the record closed, ready for
// another; 1 also when there was none, 0 when the system refuses the
// close. Figures are kept.
int Socket_Close(SocketStruct *socket);
int Socket_IsOpen(SocketStruct *socket);
// The system's descriptor (-1 when closed): for waiting, never for I/O,
// which must go through the record (TLS).
int Socket_GetHandle(SocketStruct *socket, int32_t *handle);

// ---- Traffic ---------------------------------------------------------------

// What a read or write did, told by its result and count together
// (Socket_Classify): 1 with a count above 0, bytes moved; 1 with 0, nothing
// was ready yet (wait and call again); 0 with 0, the peer closed the
// connection (a read) or took nothing (a write); 0 with a count below 0,
// it failed (Socket_GetLastError says why). The count goes by address, so
// Socket_Classify(Socket_Read(s, b, n, &count), &count) reads it after the
// call whatever order the arguments are evaluated in.
#define SOCKET_MOVED 1
#define SOCKET_NOT_READY 2
#define SOCKET_CLOSED 3
#define SOCKET_FAILED 4
int32_t Socket_Classify(int result, const int32_t *count);
// Reads up to size (more than 0) bytes. With the use-timeout switch on it
// waits up to the read timeout for the first; off, it never waits.
int Socket_Read(SocketStruct *socket, void *buffer, int32_t size, int32_t *count);
// As Socket_Read, but the bytes stay in the socket for the next read.
int Socket_Peek(SocketStruct *socket, void *buffer, int32_t size, int32_t *count);
// Writes what the connection takes now (possibly less than length); waits
// as Socket_Read does, with the write timeout.
int Socket_Write(SocketStruct *socket, const void *data, int32_t length, int32_t *count);
// Waits up to milliseconds until a read (or write) would not wait; 1 when ready.
int Socket_WaitReady(SocketStruct *socket, int32_t for_write, int32_t milliseconds);
// As Socket_WaitReady for several sockets at once (a null or closed one is
// passed over): 1 when any is ready, 0 when the time passed.
int Socket_WaitAnyReady(SocketStruct *const *sockets, const int32_t *for_write, int32_t count,
                        int32_t milliseconds);

// ---- Figures ---------------------------------------------------------------

// Bytes read and written through the record since it was made.
int Socket_GetTotalBytes(SocketStruct *socket, int64_t *read, int64_t *written);
// Bytes a second from the first byte to the last.
int Socket_GetAverageSpeed(SocketStruct *socket, double *read, double *written);
// Bytes a second since the previous call (whole seconds; the same figure
// again within one): the caller's calls set the interval.
int Socket_GetCurrentSpeed(SocketStruct *socket, double *read, double *written);
int Socket_GetUseTimeout(SocketStruct *socket, int32_t *use_timeout);
// How long (ms) a read and a write (and a connect) wait at most; 30 s each
// unless set.
int Socket_GetTimeouts(SocketStruct *socket, int32_t *read, int32_t *write);
int Socket_SetTimeouts(SocketStruct *socket, int32_t read, int32_t write);
int Socket_SetUseTimeout(SocketStruct *socket, int32_t use_timeout);
int Socket_SetVerbose(SocketStruct *socket, int32_t verbose);

// ---- Errors and names ------------------------------------------------------

// The code (Winsock numbers: SOCKET_ERROR_*) of the last failure of a socket
// call on this thread; the record is not consulted.
int Socket_GetLastError(SocketStruct *socket);
// The words of a code ("Connection refused"); "" for one it does not know.
const char *Socket_ErrorText(int32_t code);
const char *Socket_GetLastErrorText(SocketStruct *socket);
// Every address of the name (or of an address literal), IPv6 and IPv4.
int Socket_ResolveHost(HostEntry *entry, const char *name);
// The same for a socket's connection: a lookup of the system runs on a
// thread of its own while this one asks the socket's cancel check every
// 100 ms, so a cancelled download does not wait for a stalled name server
// (0, error 10004; the lookup then ends alone). At most
// SOCKET_LOOKUP_THREADS such threads run in the process: a lookup beyond
// them waits (hearing cancels) for one to end.
int Socket_ResolveHostFor(SocketStruct *socket, HostEntry *entry, const char *name);
#define SOCKET_LOOKUP_THREADS 32
// Keeps only the entry's addresses of the family (4 or 6; 0 keeps all), in
// their order; the count left.
int32_t Socket_KeepFamily(HostEntry *entry, int32_t family);
// Certificates trusted besides the system's store (a PEM file, a hashed
// directory; null: none), for the TLS connections made after it.
int Socket_SetTrustLocations(const char *file, const char *directory);
// System lookups started so far by the process (a statistic).
int64_t Socket_GetLookupCount(void);
// Makes Socket_ResolveHost answer name with these addresses (comma
// separated literals, tried in that order) instead of asking the system,
// as curl's --resolve does; null addresses forgets every such name.
int Socket_SetHostAddresses(const char *name, const char *addresses);

// ---- Readiness sets --------------------------------------------------------

// An empty set.
int SocketSelect_Init(SocketSelectStruct *set);
// 0 when the set already holds SOCKET_SELECT_CAPACITY additions; adding a
// connection twice counts twice but is waited for once.
int SocketSelect_Add(SocketSelectStruct *set, SocketStruct *socket);
// After a wait: the connection was ready for what its set asks.
int SocketSelect_IsSet(SocketSelectStruct *set, SocketStruct *socket);
// Waits until a connection of any given set (null or empty sets are
// skipped) is ready: to read, to write, or with urgent data. timeout is in
// ms, waited in whole seconds (0 checks once, a negative one waits one
// second). *result is the number ready; 0 when none was in time or the wait
// failed (*result below 0, with the socket error set).
int SocketSelect_Wait(SocketSelectStruct *read, SocketSelectStruct *write,
                      SocketSelectStruct *error, int32_t timeout, int32_t *result);

// ---- Idle connections ------------------------------------------------------

// Keeps the record's open connection for a later transfer to the same peer
// (address, port, TLS and the name it was verified for) and leaves the
// record closed; the longest kept of 32 is closed to make room.
int Socket_Park(SocketStruct *socket, int32_t port);
// The host name the record's next connection is made for (kept with it when
// it is parked, for Socket_UnparkByName).
int Socket_SetPeerName(SocketStruct *socket, const char *name);
// Gives a closed record a kept connection made for that host name (any
// case), port, TLS name and route, as Socket_Unpark does but without the
// name's addresses: a connection kept needs no lookup.
int Socket_UnparkByName(SocketStruct *socket, const char *name, int32_t port, int32_t tls,
                        const char *tls_host);
// Gives a closed record a kept connection to that peer on which nothing
// waits to be read (one the server closed is dropped); 0 when there is none.
// A connection made without verifying its peer goes only to a record that
// does not verify either.
// The peer is any of the host's addresses.
int Socket_Unpark(SocketStruct *socket, const HostEntry *host, int32_t port, int32_t tls,
                  const char *tls_host);
// Closes every kept connection of the process's store (Socket_Cleanup
// does it too).
int Socket_CloseIdle(void);
// A store of kept connections of the caller's own (the HTTP/1.1 ones
// parked, the HTTP/2 ones shared, the origins being connected to), apart
// from the process's: a record parks into and takes from only its store.
// 0, *kept null, when memory runs out.
int SocketKept_Create(SocketKeptStruct **kept);
// Closes the store's connections (waiting for the HTTP/2 ones' threads)
// and frees it; *kept is null. No record may hold a connection or stream
// of it any more, nor be given it later.
void SocketKept_Destroy(SocketKeptStruct **kept);
// The store of the record's later parks and takes (null: the process's);
// set while the record is closed.
int Socket_SetKept(SocketStruct *socket, SocketKeptStruct *kept);
