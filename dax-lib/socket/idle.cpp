// Connections kept open between transfers to the same peer, so a run of
// requests to one server does not pay a new connection (and handshake)
// each. A record's counters and settings stay with the record; only the
// connection moves.
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>
#include <mutex>
#include <new>
#include <poll.h>
#include <unistd.h>

namespace {

struct IdleConnection {
    bool used = false;
    int32_t handle = -1;
    int32_t tls = 0;
    int32_t insecure = 0; // made without verifying the peer
    void *tls_connection = nullptr;
    char tls_host[SOCKET_HOST_NAME_SIZE] = "";
    char route[2 * SOCKET_HOST_NAME_SIZE] = "";
    char name[SOCKET_HOST_NAME_SIZE] = ""; // the host name it was made for
    SocketAddressStruct address = {};
    int32_t port = 0;
    double parked = 0;
};

const int CAPACITY = 32;

} // namespace

// A store of kept connections: HTTP/1.1 ones between transfers, and the
// table of shared HTTP/2 ones.
struct SocketKeptStruct {
    std::mutex lock; // over idle
    IdleConnection idle[CAPACITY];
    H2TableStruct *h2 = nullptr;
};

namespace {

// The store of records given none, made at its first use; Socket_CloseIdle
// empties it, and it is never freed.
SocketKeptStruct &ProcessKept() {
    static SocketKeptStruct *kept = [] {
        auto *made = new SocketKeptStruct;
        made->h2 = H2_CreateTable();
        return made;
    }();
    return *kept;
}

SocketKeptStruct &KeptOf(const SocketStruct *socket) {
    return socket->kept ? *socket->kept : ProcessKept();
}

// A record holding a kept connection, for the socket's own operations on it.
SocketStruct Holder(const IdleConnection &entry) {
    SocketStruct holder = {};
    holder.type = SOCKET_TYPE;
    holder.handle = entry.handle;
    holder.tls = entry.tls;
    holder.tls_connection = entry.tls_connection;
    return holder;
}

void CloseIdle(IdleConnection &entry) {
    SocketStruct holder = Holder(entry);
    Socket_Close(&holder);
    entry = IdleConnection();
}

// A kept connection is usable while nothing waits to be read on it: a
// server that closed it, or sent anything unasked, makes it unusable.
bool Quiet(const IdleConnection &entry) {
    SocketStruct holder = Holder(entry);
    return !Tls_Pending(&holder) && Socket_PollHandle(entry.handle, POLLIN, 0) == 0;
}

} // namespace

int Socket_Park(SocketStruct *socket, int32_t port) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    if (socket->handle < 0 || socket->stream) // a stream's connection stays shared
        return 0;
    SocketKeptStruct &kept = KeptOf(socket);
    IdleConnection *idle = kept.idle;
    std::lock_guard<std::mutex> guard(kept.lock);
    IdleConnection *slot = nullptr;
    for (int i = 0; i < CAPACITY && !slot; i++)
        if (!idle[i].used)
            slot = &idle[i];
    if (!slot) { // the longest kept makes room
        slot = &idle[0];
        for (int i = 0; i < CAPACITY; i++)
            if (idle[i].parked < slot->parked)
                slot = &idle[i];
        CloseIdle(*slot);
    }
    slot->used = true;
    slot->handle = socket->handle;
    slot->tls = socket->tls;
    slot->insecure = socket->tls_insecure;
    slot->tls_connection = socket->tls_connection;
    String_CopyN(slot->tls_host, socket->tls_host, SOCKET_HOST_NAME_SIZE);
    String_CopyN(slot->route, socket->route, (int32_t)sizeof slot->route);
    String_CopyN(slot->name, socket->peer_name, SOCKET_HOST_NAME_SIZE);
    slot->address = socket->peer;
    slot->port = port;
    slot->parked = Platform_GetMonotonicSeconds();
    socket->handle = -1;
    socket->tls = 0;
    socket->tls_connection = nullptr;
    return 1;
}

// 1 when the address is one of the host's.
static bool OneOf(const SocketAddressStruct &address, const HostEntry *host) {
    for (int32_t i = 0; i < host->count; i++)
        if (memcmp(&host->addresses[i], &address, sizeof address) == 0)
            return true;
    return false;
}

// The first kept connection that matches, taken by the record: one the
// server closed is dropped on the way.
template <typename Matches> static int Take(SocketStruct *socket, Matches matches) {
    if (socket->handle >= 0)
        return 0;
    SocketKeptStruct &kept = KeptOf(socket);
    std::lock_guard<std::mutex> guard(kept.lock);
    for (IdleConnection &entry : kept.idle) {
        if (!entry.used || !matches(entry) ||
            (entry.tls && entry.insecure && !socket->tls_insecure) ||
            !String_Equals(entry.route, socket->route))
            continue;
        if (!Quiet(entry)) {
            CloseIdle(entry);
            continue;
        }
        socket->handle = entry.handle;
        socket->tls = entry.tls;
        socket->tls_connection = entry.tls_connection;
        socket->tls_failure = SOCKET_TLS_OK;
        socket->peer = entry.address;
        String_CopyN(socket->tls_host, entry.tls_host, SOCKET_HOST_NAME_SIZE);
        String_CopyN(socket->peer_name, entry.name, SOCKET_HOST_NAME_SIZE);
        entry = IdleConnection();
        return 1;
    }
    return 0;
}

// The same TLS and, with TLS, the same name verified.
static bool SameTls(const IdleConnection &entry, int32_t tls, const char *tls_host) {
    return (entry.tls != 0) == (tls != 0) && (!tls || String_Equals(entry.tls_host, tls_host));
}

int Socket_Unpark(SocketStruct *socket, const HostEntry *host, int32_t port, int32_t tls,
                  const char *tls_host) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(host);
    DEBUG_ASSERT_POINTER(tls_host);
    if (H2_Attach(socket, nullptr, host, port, tls, tls_host))
        return 1;
    if (Take(socket, [&](const IdleConnection &entry) {
            return entry.port == port && OneOf(entry.address, host) &&
                   SameTls(entry, tls, tls_host);
        }))
        return 1;
    // Many jobs of one server start at once: one connects, the others wait
    // to share its connection when it speaks HTTP/2.
    return H2_AwaitConnection(socket, host, port, tls, tls_host);
}

int Socket_UnparkByName(SocketStruct *socket, const char *name, int32_t port, int32_t tls,
                        const char *tls_host) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(tls_host);
    if (H2_Attach(socket, name, nullptr, port, tls, tls_host))
        return 1;
    return Take(socket, [&](const IdleConnection &entry) {
        return entry.port == port && entry.name[0] && String_EqualsNoCase(entry.name, name) &&
               SameTls(entry, tls, tls_host);
    });
}

int Socket_SetPeerName(SocketStruct *socket, const char *name) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    String_CopyN(socket->peer_name, name ? name : "", SOCKET_HOST_NAME_SIZE);
    return 1;
}

static void CloseAll(SocketKeptStruct &kept) {
    if (kept.h2)
        H2_CloseAll(kept.h2);
    std::lock_guard<std::mutex> guard(kept.lock);
    for (IdleConnection &entry : kept.idle)
        if (entry.used)
            CloseIdle(entry);
}

int Socket_CloseIdle(void) {
    CloseAll(ProcessKept());
    return 1;
}

int SocketKept_Create(SocketKeptStruct **kept) {
    DEBUG_ASSERT_POINTER(kept);
    *kept = new (std::nothrow) SocketKeptStruct;
    if (*kept && ((*kept)->h2 = H2_CreateTable()))
        return 1;
    delete *kept;
    *kept = nullptr;
    return 0;
}

void SocketKept_Destroy(SocketKeptStruct **kept) {
    if (!*kept)
        return;
    CloseAll(**kept);
    H2_DestroyTable(&(*kept)->h2);
    delete *kept;
    *kept = nullptr;
}

int Socket_SetKept(SocketStruct *socket, SocketKeptStruct *kept) {
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    socket->kept = kept;
    return 1;
}

H2TableStruct *SocketKept_H2Of(const SocketStruct *socket) {
    return KeptOf(socket).h2;
}
