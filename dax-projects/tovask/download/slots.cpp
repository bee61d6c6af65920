// The count of connections per server, and the jobs waiting for one.
#include "download/slots.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>

namespace {

// Counters for one server key; an entry stays in the map while it has slots in use or jobs
// waiting, and it is erased once a give or a cancelled wait leaves both at zero.
struct Server {
    int32_t used = 0;
    int32_t waiting = 0; // jobs in DownloadSlots_Wait
};

} // namespace

struct DownloadSlotsStruct {
    std::mutex lock; // a leaf
    // Signalled by DownloadSlots_Give; waiters of every server share it, and they also wake every
    // 100 ms to ask whether they were cancelled.
    std::condition_variable freed;
    std::map<std::string, Server> servers;
};

DownloadSlotsStruct *DownloadSlots_Create(void) {
    return new (std::nothrow) DownloadSlotsStruct;
}

void DownloadSlots_Destroy(DownloadSlotsStruct **slots) {
    delete *slots;
    *slots = nullptr;
}

std::string DownloadSlots_ServerOf(const UrlStruct *url) {
    std::string host = url->host;
    for (char &c : host)
        c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string scheme = url->scheme;
    for (char &c : scheme)
        c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme + "://" + host + ":" + std::to_string(url->port);
}

int DownloadSlots_Wait(DownloadSlotsStruct *slots, const std::string &server,
                       int32_t (*cancelled)(void *user), void *user) {
    std::unique_lock<std::mutex> guard(slots->lock);
    // operator[] makes a zeroed entry for a server not seen before; the reference stays valid
    // across the unlocks below because std::map never moves nodes, and the raised waiting count
    // keeps Give from erasing this one.
    Server &entry = slots->servers[server];
    // While this count is above zero, TryTake refuses parts, so a waiting job's own connection
    // gets the next freed slot before a new part does.
    entry.waiting++;
    for (;;) {
        if (entry.used < DOWNLOAD_SERVER_CONNECTIONS) {
            entry.waiting--;
            entry.used++;
            return 1;
        }
        guard.unlock();
        // The callback is asked with the lock released, so a slow callback does not hold up other
        // threads taking or giving slots.
        bool stop = cancelled && cancelled(user) == 1;
        guard.lock();
        if (stop) {
            entry.waiting--;
            if (entry.used == 0 && entry.waiting == 0)
                slots->servers.erase(server);
            return 0;
        }
        // The timeout bounds how long a cancellation goes unnoticed when no slot is given back; a
        // spurious or unrelated wakeup just loops and rechecks.
        slots->freed.wait_for(guard, std::chrono::milliseconds(100));
    }
}

int DownloadSlots_TryTake(DownloadSlotsStruct *slots, const std::string &server) {
    std::lock_guard<std::mutex> guard(slots->lock);
    Server &entry = slots->servers[server];
    if (entry.waiting > 0 || entry.used >= DOWNLOAD_SERVER_CONNECTIONS) {
        if (entry.used == 0 && entry.waiting == 0)
            slots->servers.erase(server);
        return 0;
    }
    entry.used++;
    return 1;
}

void DownloadSlots_Give(DownloadSlotsStruct *slots, const std::string &server) {
    std::lock_guard<std::mutex> guard(slots->lock);
    auto found = slots->servers.find(server);
    if (found == slots->servers.end())
        return;
    // Every waiter is woken, since a single wakeup could reach a waiter for another server and
    // leave this server's waiter asleep.
    if (--found->second.used <= 0 && found->second.waiting == 0)
        slots->servers.erase(found);
    slots->freed.notify_all();
}
