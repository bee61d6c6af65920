// Connecting to a host with several addresses (RFC 8305, "Happy Eyeballs"):
// attempts start one after another, 250 ms apart or at once when one is
// refused, run side by side, and the first to connect wins.
#include "socket/socket.h"
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Attempt {
    int handle;
    int32_t index; // into the host's addresses
};

// Starts a non-blocking connect; the handle, or -1 with errno set when it
// failed at once.
int StartAttempt(const SocketAddressStruct &address, int32_t port, bool *connected) {
    int family = address.family == 6 ? AF_INET6 : AF_INET;
    int handle = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0)
        return -1;
    struct sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    socklen_t length;
    if (family == AF_INET6) {
        auto *in6 = (struct sockaddr_in6 *)&peer;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons((uint16_t)port);
        memcpy(&in6->sin6_addr, address.bytes, 16);
        length = sizeof *in6;
    } else {
        auto *in4 = (struct sockaddr_in *)&peer;
        in4->sin_family = AF_INET;
        in4->sin_port = htons((uint16_t)port);
        memcpy(&in4->sin_addr, address.bytes, 4);
        length = sizeof *in4;
    }
    *connected = connect(handle, (struct sockaddr *)&peer, length) == 0;
    if (*connected || errno == EINPROGRESS)
        return handle;
    int error = errno;
    close(handle);
    errno = error;
    return -1;
}

// The address that last answered for a host name and port, for a while:
// a new connection starts with it, so a name whose first address does not
// answer (an IPv6 route that goes nowhere) costs the wait once, not on
// every connection. A connect that fails forgets the name.
struct Answered {
    std::string key; // name and port
    SocketAddressStruct address;
    double at;
};
const double REMEMBERED_SECONDS = 600;
const size_t REMEMBERED_MAX = 256;
std::mutex answered_lock;
std::vector<Answered> answered;

std::string KeyOf(const SocketStruct *socket, int32_t port) {
    return std::string(socket->peer_name) + " " + std::to_string(port);
}

// The index into host's addresses to start with: the one remembered, if it
// is one of them and fresh; else the first.
int32_t FirstToTry(const SocketStruct *socket, const HostEntry *host, int32_t port) {
    if (!socket->peer_name[0])
        return 0;
    std::string key = KeyOf(socket, port);
    double now = Platform_GetMonotonicSeconds();
    std::lock_guard<std::mutex> guard(answered_lock);
    for (const Answered &entry : answered) {
        if (entry.key != key || now - entry.at > REMEMBERED_SECONDS)
            continue;
        for (int32_t i = 0; i < host->count; i++)
            if (memcmp(&host->addresses[i], &entry.address, sizeof entry.address) == 0)
                return i;
    }
    return 0;
}

// Remembers the address that answered (null: forgets the name).
void Remember(const SocketStruct *socket, int32_t port, const SocketAddressStruct *address) {
    if (!socket->peer_name[0])
        return;
    std::string key = KeyOf(socket, port);
    std::lock_guard<std::mutex> guard(answered_lock);
    for (size_t i = 0; i < answered.size(); i++) {
        if (answered[i].key == key) {
            answered.erase(answered.begin() + (long)i);
            break;
        }
    }
    if (!address)
        return;
    if (answered.size() >= REMEMBERED_MAX)
        answered.erase(answered.begin()); // the oldest
    answered.push_back({key, *address, Platform_GetMonotonicSeconds()});
}

} // namespace

static int ConnectHost(SocketStruct *socket, const HostEntry *host, int32_t port);

int Socket_ConnectHost(SocketStruct *socket, const HostEntry *host, int32_t port) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(host);
    int connected = ConnectHost(socket, host, port);
    // A plain connection that may still carry TLS (a proxy's tunnel) keeps
    // others waiting until its own handshake (Socket_StartTls).
    bool tunnel = connected && !socket->tls && socket->http2 == SOCKET_HTTP2_OFFERED;
    if (!tunnel)
        H2_ConnectEnded(socket);
    return connected;
}

static int ConnectHost(SocketStruct *socket, const HostEntry *host, int32_t port) {
    socket->tls_failure = SOCKET_TLS_OK;
    if (socket->handle >= 0 || port <= 0 || port > 65535 || host->count <= 0) {
        SocketError_SetFromErrno(EINVAL);
        return 0;
    }
    double now = Platform_GetMonotonicSeconds();
    const double deadline = now + socket->write_timeout / 1000.0;
    double next_start = now;
    // The order tried: the address that answered last for this name first.
    std::vector<int32_t> order;
    int32_t first = FirstToTry(socket, host, port);
    order.push_back(first);
    for (int32_t i = 0; i < host->count; i++)
        if (i != first)
            order.push_back(i);
    int32_t next = 0, winner = -1, last_error = ETIMEDOUT;
    int winner_handle = -1;
    std::vector<Attempt> running;
    while (winner < 0) {
        now = Platform_GetMonotonicSeconds();
        if (next < host->count && (now >= next_start || running.empty())) {
            bool connected = false;
            int handle = StartAttempt(host->addresses[order[next]], port, &connected);
            if (handle < 0) {
                last_error = errno;
                next_start = now; // refused at once: on to the next
            } else if (connected) {
                winner = order[next];
                winner_handle = handle;
            } else {
                running.push_back({handle, order[next]});
                next_start = now + SOCKET_ATTEMPT_DELAY_MS / 1000.0;
            }
            next++;
            continue;
        }
        if (running.empty() || now >= deadline)
            break;
        if (Socket_IsCancelled(socket)) {
            last_error = EINTR;
            break;
        }
        double until = next < host->count && next_start < deadline ? next_start : deadline;
        std::vector<struct pollfd> waits;
        for (const Attempt &attempt : running)
            waits.push_back({attempt.handle, POLLOUT, 0});
        int wait = (int)((until - now) * 1000) + 1;
        if (wait > 100)
            wait = 100; // a cancel is heard between slices
        if (poll(waits.data(), (nfds_t)waits.size(), wait) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < waits.size() && winner < 0; i++) {
            if (!waits[i].revents)
                continue;
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(running[i].handle, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                winner = running[i].index;
                winner_handle = running[i].handle;
                running[i].handle = -1;
            } else {
                last_error = error;
                close(running[i].handle);
                running[i].handle = -1;
                next_start = Platform_GetMonotonicSeconds(); // the next one starts now
            }
        }
        std::vector<Attempt> still;
        for (const Attempt &attempt : running)
            if (attempt.handle >= 0)
                still.push_back(attempt);
        running.swap(still);
    }
    for (const Attempt &attempt : running)
        close(attempt.handle);
    if (winner < 0) {
        Remember(socket, port, nullptr);
        SocketError_SetFromErrno(last_error);
        return 0;
    }
    socket->handle = winner_handle;
    socket->peer = host->addresses[winner];
    socket->peer_port = port;
    Remember(socket, port, &socket->peer);
    int one = 1;
    setsockopt(socket->handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (socket->tls_wanted)
        socket->tls = 1;
    if (socket->tls && !Tls_Handshake(socket))
        return 0;
    return H2_AdoptIfChosen(socket);
}
