// The socket record: non-blocking TCP with readiness waits before every
// read and write, byte counters and throughput figures.
#include "socket/socket.h"
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Set by Socket_Create and checked by DEBUG_ASSERT_TYPE in every record call.
const char SOCKET_TYPE[] = "SocketStruct (socket.cpp)";

// ---- Process-wide ----------------------------------------------------------

int Socket_Startup(void) {
    // A peer that goes away must fail a write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // The result is whatever the TLS layer's start-up returns.
    return Tls_Startup();
}

int Socket_Cleanup(void) {
    // Kept connections are closed through Socket_Close, which calls Tls_Close, so this runs while
    // the TLS layer still exists.
    Socket_CloseIdle();
    Tls_Cleanup();
    return 1;
}

// ---- Record life and connection --------------------------------------------

int Socket_Create(SocketStruct **socket) {
    DEBUG_ASSERT_POINTER(socket);
    SocketStruct *record = (SocketStruct *)MEMORY_ALLOC(sizeof(SocketStruct));
    if (!record)
        return 0;
    // handle -1 marks no connection; both timeouts are milliseconds, since they are handed to
    // poll.
    record->type = SOCKET_TYPE;
    record->handle = -1;
    record->read_timeout = 30000;
    record->write_timeout = 30000;
    record->use_timeout = 1;
    *socket = record;
    return 1;
}

int Socket_Destroy(SocketStruct **socket) {
    DEBUG_ASSERT_POINTER(socket);
    DEBUG_ASSERT_TYPE(*socket, SOCKET_TYPE);
    // An open record, or one carrying an HTTP/2 stream, goes through Socket_Close so a shared
    // connection is released rather than closed.
    if (Socket_IsOpen(*socket))
        Socket_Close(*socket);
    H2_ConnectEnded(*socket);
    Tls_Close(*socket);
    return MEMORY_FREE(socket, sizeof(SocketStruct));
}

static void Report(SocketStruct *socket, const char *format) {
    if (!socket->verbose)
        return;
    // The format takes the error text, then the handle as hex: a closed handle of -1 prints as
    // 0xFFFFFFFF.
    DEBUG_LOCK();
    Debug_Print(format, Socket_GetLastErrorText(socket), (unsigned)socket->handle);
}

int Socket_Open(SocketStruct *socket, int32_t kind) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // IPv4 only; non-blocking is why ConnectTcp sees EINPROGRESS and why every read and write
    // first waits in Ready. Any kind other than TCP passes protocol 0, the default for a stream
    // socket.
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          kind == SOCKET_KIND_TCP ? IPPROTO_TCP : 0);
    if (handle < 0) {
        SocketError_SetFromErrno(errno);
        Report(socket, "Error: Open socket failed / %s [0x%08X]\n");
        return 0;
    }
    socket->handle = handle;
    return 1;
}

int Socket_SetCancelCheck(SocketStruct *socket, void *user, SocketCancelCheck check) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    socket->cancel_user = user;
    socket->cancel = check;
    return 1;
}

int Socket_IsCancelled(SocketStruct *socket) {
    // Only a check returning exactly 1 cancels; the interrupted error it sets is what callers such
    // as the host lookup then report.
    if (!socket->cancel || socket->cancel(socket->cancel_user) != 1)
        return 0;
    SocketError_Set(SOCKET_ERROR_INTERRUPTED);
    return 1;
}

int Socket_SetTls(SocketStruct *socket, int32_t wanted, const char *host) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(host);
    // Only records the wish: Socket_Connect turns TLS on after the TCP connect when tls_wanted is
    // set.
    socket->tls_wanted = wanted;
    String_CopyN(socket->tls_host, host, SOCKET_HOST_NAME_SIZE);
    return 1;
}

int Socket_StartTls(SocketStruct *socket, const char *host) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(host);
    Socket_SetTls(socket, 1, host);
    socket->tls_failure = SOCKET_TLS_OK;
    socket->tls = 1;
    // Upgrades an already-connected record; if the handshake fails, H2_AdoptIfChosen is never
    // called, and H2_ConnectEnded runs either way.
    int made = Tls_Handshake(socket) && H2_AdoptIfChosen(socket);
    H2_ConnectEnded(socket);
    return made;
}

int Socket_SetHttp2(SocketStruct *socket, int32_t mode) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    socket->http2 = mode;
    return 1;
}

int Socket_IsHttp2(SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // Reports whether the record carries a stream, not the mode set with Socket_SetHttp2.
    return socket->stream != nullptr;
}

int Socket_SetRoute(SocketStruct *socket, const char *route) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(route);
    String_CopyN(socket->route, route, (int32_t)sizeof socket->route);
    return 1;
}

// Retries a poll interrupted by a signal; returns 1 when ready, 0 on timeout, -1 with the error
// set. A negative wait lets poll block indefinitely, and 0 only looks.
int Socket_PollHandle(int32_t handle, short events, int32_t milliseconds) {
    struct pollfd entry = {handle, events, 0};
    int result;
    do {
        result = poll(&entry, 1, milliseconds);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        SocketError_SetFromErrno(errno);
        return -1;
    }
    return result > 0 ? 1 : 0;
}

// The connect is bounded by the write timeout whatever the use-timeout switch.
static int ConnectTcp(SocketStruct *socket, const unsigned char *address, int32_t port) {
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)port);
    memcpy(&peer.sin_addr, address, 4);
    // Ports 0 and 65536 fail here with EINVAL, before any connect.
    if (port <= 0 || port > 65535) {
        SocketError_SetFromErrno(EINVAL);
        return 0;
    }
    // A non-blocking connect can finish at once; otherwise EINPROGRESS means it continues in the
    // background.
    if (connect(socket->handle, (struct sockaddr *)&peer, sizeof peer) == 0)
        return 1;
    if (errno != EINPROGRESS) {
        SocketError_SetFromErrno(errno);
        return 0;
    }
    int ready = Socket_PollHandle(socket->handle, POLLOUT, socket->write_timeout);
    // A poll error is already set by Socket_PollHandle; only a plain timeout needs ETIMEDOUT.
    if (ready <= 0) {
        if (ready == 0)
            SocketError_SetFromErrno(ETIMEDOUT);
        return 0;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket only means the attempt ended; SO_ERROR tells whether it failed, e.g. with
    // ECONNREFUSED.
    getsockopt(socket->handle, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        SocketError_SetFromErrno(error);
        return 0;
    }
    return 1;
}

int Socket_Connect(SocketStruct *socket, const unsigned char *address, int32_t port) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(address);
    socket->tls_failure = SOCKET_TLS_OK;
    // The peer is recorded before connecting, so it is set even when the connect fails; address
    // holds 4 IPv4 bytes.
    socket->peer = SocketAddressStruct{4, {}};
    memcpy(socket->peer.bytes, address, 4);
    if (!ConnectTcp(socket, address, port)) {
        Report(socket, "Error: Socket connect failed / %s [0x%08X]\n");
        return 0;
    }
    int one = 1;
    // Small request writes go out without the Nagle delay; the result is not checked.
    setsockopt(socket->handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A record that already has tls set keeps it even when tls_wanted is 0.
    if (socket->tls_wanted)
        socket->tls = 1;
    if (!socket->tls)
        return 1;
    return Tls_Handshake(socket);
}

int Socket_GetTlsFailure(SocketStruct *socket, int32_t *failure) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(failure);
    *failure = socket->tls_failure;
    return 1;
}

int Socket_Shutdown(SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // A stream's connection is left untouched and the call still reports success.
    if (socket->stream) // the connection is others' too
        return 1;
    return shutdown(socket->handle, SHUT_RDWR) == 0;
}

int Socket_Close(SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // A stream record only gives its stream back through H2_Release; its handle is not closed
    // here.
    H2_ConnectEnded(socket);
    if (socket->stream) {
        H2_Release(socket);
        return 1;
    }
    Tls_Close(socket);
    socket->tls = 0;
    if (socket->handle >= 0) {
        shutdown(socket->handle, SHUT_RDWR);
        // A close failing with EINTR is taken as closed; any other failure returns 0 and leaves
        // handle as it was.
        if (close(socket->handle) != 0 && errno != EINTR)
            return 0;
    }
    socket->handle = -1;
    return 1;
}

int Socket_IsOpen(SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    return socket->handle >= 0;
}

int Socket_GetHandle(SocketStruct *socket, int32_t *handle) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(handle);
    *handle = socket->handle;
    return 1;
}

// ---- Traffic ---------------------------------------------------------------

// Ready when the wait finds the socket ready within the wait time (in
// one-second slices), or when TLS already holds decrypted bytes.
static int Ready(SocketStruct *socket, bool for_write, int32_t wait) {
    // Bytes TLS has already decrypted do not show in poll, so they count as readable at once.
    if (!for_write && Tls_Pending(socket))
        return 1;
    // Without a wait the non-blocking call itself tells: it would block.
    if (wait == 0 && socket->handle >= 0)
        return 1;
    // A one-entry set, so the wait uses SocketSelect_Wait's one-second slices; 0 here makes
    // Receive and Socket_Write return 1 with count 0.
    SocketSelectStruct set;
    SocketSelect_Init(&set);
    SocketSelect_Add(&set, socket);
    int32_t result = 0;
    if (!SocketSelect_Wait(for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, wait,
                           &result))
        return 0;
    return SocketSelect_IsSet(&set, socket);
}

static void Stamp(double *first, double *last) {
    double now;
    Time_GetSeconds(&now);
    // first_* is set once (0 means never) and last_* on each transfer, giving the span Rate
    // divides by.
    if (*first == 0)
        *first = now;
    *last = now;
}

static int Receive(SocketStruct *socket, void *buffer, int32_t size, int32_t *count, bool peek) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(buffer);
    DEBUG_ASSERT_POINTER(count);
    if (size <= 0) {
        DEBUG_LOCK();
        Debug_Check(0, "ASSERT: Socket cannot read into buffer of size [%d]!", size);
    }
    *count = 0;
    if (!Ready(socket, false, socket->use_timeout ? socket->read_timeout : 0))
        return 1;
    int got;
    if (socket->stream) {
        got = H2_Read(socket, buffer, size, peek);
        // -1 from H2_Read or Tls_Read means nothing to read yet; any other negative goes to the
        // failure path below.
        if (got == -1)
            return 1;
    } else if (socket->tls) {
        got = Tls_Read(socket, buffer, size, peek);
        if (got == -1)
            return 1;
    } else {
        got = (int)recv(socket->handle, buffer, (size_t)size, peek ? MSG_PEEK : 0);
        if (got < 0)
            SocketError_SetFromErrno(errno);
    }
    if (got < 0) {
        int32_t error = Socket_GetLastError(socket);
        // Would-block is the not-ready case: result 1, count 0.
        if (error == SOCKET_ERROR_WOULD_BLOCK)
            return 1;
        *count = got;
        if (error != SOCKET_ERROR_CONNECTION_RESET)
            Report(socket, "Error: Socket read failed / %s [0x%08X]\n");
        return 0;
    }
    // 0 bytes means the peer closed: result 0 and count 0, which Socket_Classify calls closed.
    if (got == 0)
        return 0;
    *count = got;
    // A peek neither counts nor stamps, since the same bytes will be read again.
    if (peek)
        return 1;
    if (socket->verbose) {
        DEBUG_LOCK();
        Debug_Print("Socket read [%d / %d]\n", got, size);
        Debug_HexDump(buffer, got);
    }
    Stamp(&socket->first_read_time, &socket->last_read_time);
    socket->interval_read += got;
    socket->total_read += got;
    return 1;
}

int32_t Socket_Classify(int result, const int32_t *count) {
    // Result 1 with count 5 is moved, 1 with 0 not ready, 0 with -1 failed, 0 with 0 closed.
    return result ? (*count > 0 ? SOCKET_MOVED : SOCKET_NOT_READY)
                  : (*count < 0 ? SOCKET_FAILED : SOCKET_CLOSED);
}

int Socket_Read(SocketStruct *socket, void *buffer, int32_t size, int32_t *count) {
    return Receive(socket, buffer, size, count, false);
}

int Socket_Peek(SocketStruct *socket, void *buffer, int32_t size, int32_t *count) {
    return Receive(socket, buffer, size, count, true);
}

int Socket_Write(SocketStruct *socket, const void *data, int32_t length, int32_t *count) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(data);
    DEBUG_ASSERT_POINTER(count);
    *count = 0;
    if (!Ready(socket, true, socket->use_timeout ? socket->write_timeout : 0))
        return 1;
    int sent;
    if (socket->stream) {
        // Unlike the TLS path, no -1 from H2_Write is read as not ready; every negative is a
        // failure.
        sent = H2_Write(socket, data, length);
    } else if (socket->tls) {
        sent = Tls_Write(socket, data, length);
        if (sent == -1)
            return 1;
    } else {
        // MSG_NOSIGNAL and the ignored SIGPIPE both keep a vanished peer from ending the process.
        sent = (int)send(socket->handle, data, (size_t)length, MSG_NOSIGNAL);
        if (sent < 0) {
            SocketError_SetFromErrno(errno);
            if (errno == EWOULDBLOCK || errno == EAGAIN)
                return 1;
        }
    }
    // Writing 0 bytes counts as a failure with count 0, which Socket_Classify reports as closed.
    if (sent <= 0) {
        *count = sent < 0 ? sent : 0;
        Report(socket, "Error: Socket write failed / %s [0x%08X]\n");
        return 0;
    }
    *count = sent;
    if (socket->verbose) {
        DEBUG_LOCK();
        Debug_Print("Socket write [%d / %d]\n", sent, length);
        Debug_HexDump(data, sent);
    }
    Stamp(&socket->first_write_time, &socket->last_write_time);
    socket->interval_written += sent;
    socket->total_written += sent;
    return 1;
}

int Socket_WaitReady(SocketStruct *socket, int32_t for_write, int32_t milliseconds) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    if (socket->handle < 0)
        return 0;
    if (!for_write && Tls_Pending(socket))
        return 1;
    // A poll error also returns 0, so callers cannot tell it from a timeout.
    return Socket_PollHandle(socket->handle, for_write ? POLLOUT : POLLIN, milliseconds) == 1;
}

int Socket_WaitAnyReady(SocketStruct *const *sockets, const int32_t *for_write, int32_t count,
                        int32_t milliseconds) {
    DEBUG_ASSERT_POINTER(sockets);
    DEBUG_ASSERT_POINTER(for_write);
    std::vector<struct pollfd> entries;
    for (int32_t i = 0; i < count; i++) {
        SocketStruct *socket = sockets[i];
        // Null or closed records are skipped; any record with decrypted TLS bytes pending makes
        // the call return 1 at once without polling.
        if (!socket || socket->handle < 0)
            continue;
        if (!for_write[i] && Tls_Pending(socket))
            return 1;
        entries.push_back({socket->handle, (short)(for_write[i] ? POLLOUT : POLLIN), 0});
    }
    // With nothing to wait on, it still sleeps the full time, so a caller looping on it does not
    // spin.
    if (entries.empty()) {
        Platform_Sleep((uint32_t)milliseconds);
        return 0;
    }
    int result;
    do {
        result = poll(entries.data(), (nfds_t)entries.size(), milliseconds);
    } while (result < 0 && errno == EINTR);
    // Reports whether any record is ready, not which one.
    return result > 0 ? 1 : 0;
}

// ---- Figures ---------------------------------------------------------------

int Socket_GetTotalBytes(SocketStruct *socket, int64_t *read, int64_t *written) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(read);
    DEBUG_ASSERT_POINTER(written);
    *read = socket->total_read;
    *written = socket->total_written;
    return 1;
}

static double Rate(int64_t bytes, double first, double last) {
    // 1,000,000 bytes from 0 s to 4 s give 250,000 bytes per second; a single transfer has first
    // equal to last and gives 0.
    return last - first > 0 ? (double)bytes / (last - first) : 0;
}

int Socket_GetAverageSpeed(SocketStruct *socket, double *read, double *written) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(read);
    DEBUG_ASSERT_POINTER(written);
    *read = Rate(socket->total_read, socket->first_read_time, socket->last_read_time);
    *written = Rate(socket->total_written, socket->first_write_time, socket->last_write_time);
    return 1;
}

int Socket_GetCurrentSpeed(SocketStruct *socket, double *read, double *written) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(read);
    DEBUG_ASSERT_POINTER(written);
    double now;
    Time_GetSeconds(&now);
    // The first call only sets the mark, so it returns the stored speeds unchanged.
    if (socket->speed_mark == 0)
        socket->speed_mark = now;
    // Speeds change only when the clock has moved: 50,000 bytes read over 0.5 s since the mark
    // give 100,000, and the interval counters restart at 0.
    if (now != socket->speed_mark) {
        socket->current_read_speed = Rate(socket->interval_read, socket->speed_mark, now);
        socket->current_write_speed = Rate(socket->interval_written, socket->speed_mark, now);
        socket->speed_mark = now;
        socket->interval_read = socket->interval_written = 0;
    }
    *read = socket->current_read_speed;
    *written = socket->current_write_speed;
    return 1;
}

int Socket_GetTimeouts(SocketStruct *socket, int32_t *read, int32_t *write) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(read);
    DEBUG_ASSERT_POINTER(write);
    *read = socket->read_timeout;
    *write = socket->write_timeout;
    return 1;
}

int Socket_SetTimeouts(SocketStruct *socket, int32_t read, int32_t write) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // Milliseconds: read_timeout bounds Receive's wait, and write_timeout bounds Socket_Write's
    // wait and the connect.
    socket->read_timeout = read;
    socket->write_timeout = write;
    return 1;
}

int Socket_GetUseTimeout(SocketStruct *socket, int32_t *use_timeout) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(use_timeout);
    *use_timeout = socket->use_timeout;
    return 1;
}

int Socket_SetUseTimeout(SocketStruct *socket, int32_t use_timeout) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // 0 drops the readiness wait before reads and writes; the connect wait stays bounded by
    // write_timeout.
    socket->use_timeout = use_timeout;
    return 1;
}

int Socket_SetVerbose(SocketStruct *socket, int32_t verbose) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    socket->verbose = verbose;
    return 1;
}
