// Host lookup: every address of a name, IPv6 and IPv4, in the order the
// system prefers them, and names the program answers itself.
#include "socket/socket.h"
#include "socket/socket_internal.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <atomic>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::mutex names_lock;
std::map<std::string, std::string> names; // name -> comma-separated literals

// Adds an address literal (IPv6 with or without brackets); 0 when it is none.
int AddLiteral(HostEntry *entry, std::string literal) {
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    SocketAddressStruct address = {};
    if (inet_pton(AF_INET6, literal.c_str(), address.bytes) == 1)
        address.family = 6;
    else if (inet_pton(AF_INET, literal.c_str(), address.bytes) == 1)
        address.family = 4;
    if (!address.family || entry->count >= SOCKET_MAX_ADDRESSES)
        return 0;
    entry->addresses[entry->count++] = address;
    return 1;
}

// The answer set with Socket_SetHostAddresses, when there is one.
bool FromNames(HostEntry *entry, const char *name) {
    std::string list;
    {
        std::lock_guard<std::mutex> guard(names_lock);
        auto found = names.find(name);
        if (found == names.end())
            return false;
        list = found->second;
    }
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        AddLiteral(entry, list.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::atomic<int64_t> lookups{0}; // system lookups started

void FromSystem(HostEntry *entry, const char *name) {
    lookups++;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME | AI_ADDRCONFIG;
    struct addrinfo *found = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result == EAI_NONAME || result == EAI_ADDRFAMILY || result == EAI_NODATA) {
        // Without a configured address of a family (only loopback, say),
        // AI_ADDRCONFIG hides it: ask again without the filter.
        hints.ai_flags = AI_CANONNAME;
        result = getaddrinfo(name, nullptr, &hints, &found);
    }
    if (result != 0 || !found) {
        entry->no_such_name = result == EAI_NONAME || result == EAI_NODATA;
        return;
    }
    String_CopyN(entry->name, found->ai_canonname ? found->ai_canonname : name,
                 SOCKET_HOST_NAME_SIZE);
    for (struct addrinfo *item = found; item && entry->count < SOCKET_MAX_ADDRESSES;
         item = item->ai_next) {
        SocketAddressStruct address = {};
        if (item->ai_family == AF_INET6) {
            address.family = 6;
            memcpy(address.bytes, &((const struct sockaddr_in6 *)item->ai_addr)->sin6_addr, 16);
        } else if (item->ai_family == AF_INET) {
            address.family = 4;
            memcpy(address.bytes, &((const struct sockaddr_in *)item->ai_addr)->sin_addr, 4);
        } else {
            continue;
        }
        bool seen = false;
        for (int32_t i = 0; i < entry->count; i++)
            seen = seen || memcmp(&entry->addresses[i], &address, sizeof address) == 0;
        if (!seen)
            entry->addresses[entry->count++] = address;
    }
    freeaddrinfo(found);
}

// A system lookup on a thread of its own: the asker can stop waiting for
// it (a cancel), and the thread then finishes alone and frees the record.
struct Lookup {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    HostEntry entry = {};
    std::string name;
};

// Lookup threads running (a cancelled lookup's thread goes on alone until
// the system answers): at most SOCKET_LOOKUP_THREADS. Never destroyed: a
// detached thread may still use it while the process exits.
struct LookupThreads {
    std::mutex lock; // a leaf
    std::condition_variable ended;
    int32_t running = 0;
};
LookupThreads &Threads() {
    static LookupThreads *threads = new LookupThreads;
    return *threads;
}

// Waits for room for one more lookup thread and takes it; false when the
// socket's cancel check said to give up first.
bool TakeThread(SocketStruct *socket) {
    LookupThreads &threads = Threads();
    std::unique_lock<std::mutex> guard(threads.lock);
    while (threads.running >= SOCKET_LOOKUP_THREADS) {
        threads.ended.wait_for(guard, std::chrono::milliseconds(100));
        guard.unlock();
        bool cancelled = Socket_IsCancelled(socket);
        guard.lock();
        if (cancelled)
            return false;
    }
    threads.running++;
    return true;
}

void GiveThread() {
    LookupThreads &threads = Threads();
    std::lock_guard<std::mutex> guard(threads.lock);
    threads.running--;
    threads.ended.notify_one();
}

// 0 when the socket's cancel check said to give up first.
int FromSystemFor(SocketStruct *socket, HostEntry *entry, const char *name) {
    auto lookup = std::make_shared<Lookup>();
    lookup->name = name;
    if (!TakeThread(socket))
        return 0;
    try {
        std::thread([lookup] {
            HostEntry found = {};
            String_CopyN(found.name, lookup->name.c_str(), SOCKET_HOST_NAME_SIZE);
            FromSystem(&found, lookup->name.c_str());
            GiveThread(); // before the asker hears of the answer and may end the process
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->entry = found;
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        GiveThread();
        FromSystem(entry, name); // no thread to spare: the lookup waits here
        return 1;
    }
    std::unique_lock<std::mutex> guard(lookup->lock);
    while (!lookup->finished.wait_for(guard, std::chrono::milliseconds(100),
                                      [&] { return lookup->done; })) {
        guard.unlock();
        bool cancelled = Socket_IsCancelled(socket);
        guard.lock();
        if (cancelled && !lookup->done)
            return 0;
    }
    *entry = lookup->entry;
    return 1;
}

} // namespace

int64_t Socket_GetLookupCount(void) {
    return lookups.load();
}

int Socket_ResolveHost(HostEntry *entry, const char *name) {
    return Socket_ResolveHostFor(nullptr, entry, name);
}

int Socket_ResolveHostFor(SocketStruct *socket, HostEntry *entry, const char *name) {
    DEBUG_ASSERT_POINTER(entry);
    DEBUG_ASSERT_POINTER(name);
    memset(entry, 0, sizeof *entry);
    String_CopyN(entry->name, name, SOCKET_HOST_NAME_SIZE);
    if (!FromNames(entry, name) && !AddLiteral(entry, name)) {
        if (!socket || !socket->cancel)
            FromSystem(entry, name);
        else if (!FromSystemFor(socket, entry, name))
            return 0; // cancelled: the error is 10004
    }
    for (int32_t i = entry->count - 1; i >= 0; i--)
        if (entry->addresses[i].family == 4)
            memcpy(entry->address, entry->addresses[i].bytes, 4);
    if (entry->count == 0) {
        SocketError_Set(SOCKET_ERROR_HOST_NOT_FOUND);
        return 0;
    }
    return 1;
}

int Socket_SetHostAddresses(const char *name, const char *addresses) {
    std::lock_guard<std::mutex> guard(names_lock);
    if (!name || !addresses) {
        names.clear();
        return 1;
    }
    names[name] = addresses;
    return 1;
}

int32_t Socket_KeepFamily(HostEntry *entry, int32_t family) {
    DEBUG_ASSERT_POINTER(entry);
    if (family != 4 && family != 6)
        return entry->count;
    int32_t kept = 0;
    for (int32_t i = 0; i < entry->count; i++)
        if (entry->addresses[i].family == family)
            entry->addresses[kept++] = entry->addresses[i];
    entry->count = kept;
    // The first IPv4 address, as the entry names it, only if one is left.
    if (family == 6)
        memset(entry->address, 0, sizeof entry->address);
    return kept;
}
