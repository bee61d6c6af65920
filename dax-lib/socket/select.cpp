// Readiness sets over poll: up to 64 additions per set, waits in one-second
// slices.
#include "socket/socket.h"
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"

#include <cerrno>
#include <poll.h>

// Set into each set by SocketSelect_Init and checked by DEBUG_ASSERT_TYPE in the other set calls.
const char SOCKET_SELECT_TYPE[] = "SocketSelectStruct (select.cpp)";

// Must run before SocketSelect_Add: zeroing the set starts count and distinct at 0.
int SocketSelect_Init(SocketSelectStruct *set) {
    DEBUG_ASSERT_POINTER(set);
    *set = SocketSelectStruct{};
    set->type = SOCKET_SELECT_TYPE;
    return 1;
}

int SocketSelect_Add(SocketSelectStruct *set, SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(set, SOCKET_SELECT_TYPE);
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    // Capacity counts additions, repeats of one handle included: adding the same socket 64 times
    // fills the set.
    if (set->count >= SOCKET_SELECT_CAPACITY)
        return 0;
    // Handles stay distinct so each gets one poll entry: two records sharing handle 7 give count 2
    // but distinct 1.
    bool held = false;
    for (int32_t i = 0; i < set->distinct; i++)
        held = held || set->handles[i] == socket->handle;
    if (!held) {
        set->handles[set->distinct] = socket->handle;
        set->ready[set->distinct++] = 0;
    }
    set->count++;
    return 1;
}

int SocketSelect_IsSet(SocketSelectStruct *set, SocketStruct *socket) {
    DEBUG_ASSERT_TYPE(set, SOCKET_SELECT_TYPE);
    DEBUG_ASSERT_TYPE(socket, SOCKET_TYPE);
    for (int32_t i = 0; i < set->distinct; i++) {
        if (set->handles[i] == socket->handle)
            return set->ready[i];
    }
    return 0;
}

int SocketSelect_Wait(SocketSelectStruct *read, SocketSelectStruct *write,
                      SocketSelectStruct *error, int32_t timeout, int32_t *result) {
    DEBUG_ASSERT_POINTER(result);
    SocketSelectStruct *sets[3] = {read, write, error};
    const short events[3] = {POLLIN, POLLOUT, POLLPRI};
    struct pollfd entries[3 * SOCKET_SELECT_CAPACITY];
    int count = 0;
    // Entries go in read, write, error order, one per distinct handle of each non-empty set; the
    // loop after the wait walks the same order, so entries[at] matches its handle.
    for (int s = 0; s < 3; s++) {
        if (!sets[s] || sets[s]->count == 0)
            continue;
        for (int32_t i = 0; i < sets[s]->distinct; i++) {
            sets[s]->ready[i] = 0;
            entries[count++] = {sets[s]->handles[i], events[s], 0};
        }
    }
    for (;;) {
        int ready;
        do {
            // A wait of 2500 ms polls 1000 ms three times (2500, 1500, 500 left) before giving up,
            // so waits round up to whole seconds; a timeout of 0 polls once without waiting.
            ready = poll(entries, (nfds_t)count, timeout == 0 ? 0 : 1000);
        } while (ready < 0 && errno == EINTR);
        *result = ready;
        if (ready < 0) {
            SocketError_SetFromErrno(errno);
            DEBUG_ERROR("Socket select failed [%s]\n",
                        Socket_ErrorText(Socket_GetLastError(nullptr)));
            return 0;
        }
        if (ready > 0)
            break;
        if (timeout > 0)
            timeout -= 1000;
        // A timeout returns 0 with *result 0 and every ready flag left cleared by the first loop.
        if (timeout <= 0)
            return 0;
    }
    int at = 0;
    for (int s = 0; s < 3; s++) {
        if (!sets[s] || sets[s]->count == 0)
            continue;
        // A closed or failed connection counts as ready, so the read or
        // write that follows sees it.
        for (int32_t i = 0; i < sets[s]->distinct; i++, at++)
            sets[s]->ready[i] = (entries[at].revents & (events[s] | POLLHUP | POLLERR)) != 0;
    }
    return 1;
}
