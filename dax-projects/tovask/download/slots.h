// Connections to one server from all the downloads of a context together
// (download/context.h): at most DOWNLOAD_SERVER_CONNECTIONS. A job's own connection and every part
// of a split file hold one slot each. A job waits for its slot before it
// connects, and a waiting job goes before new parts, so a split file never
// keeps other downloads from the server for long. Builds on dax-core.
#pragma once

#include <cstdint>
#include <string>

#include "internet/internet.h"

#define DOWNLOAD_SERVER_CONNECTIONS 16 // connections per server, for all the context's jobs

typedef struct DownloadSlotsStruct DownloadSlotsStruct;

// An empty book of slots; null when memory runs out. Destroy once no job
// uses it.
DownloadSlotsStruct *DownloadSlots_Create(void);
void DownloadSlots_Destroy(DownloadSlotsStruct **slots);

// The key of an address's server: "scheme://host:port" (host in lower case).
std::string DownloadSlots_ServerOf(const UrlStruct *url);
// Takes a slot for a job's own connection, waiting (in slices of 100 ms,
// asking cancelled(user) before each) while every slot is taken. 1 once
// taken; 0, nothing taken, when cancelled said 1 first.
int DownloadSlots_Wait(DownloadSlotsStruct *slots, const std::string &server,
                       int32_t (*cancelled)(void *user), void *user);
// Takes a slot for a part: 1 when one is free and no job waits for one.
int DownloadSlots_TryTake(DownloadSlotsStruct *slots, const std::string &server);
// Gives a slot back (every take, waited or tried, gives back once).
void DownloadSlots_Give(DownloadSlotsStruct *slots, const std::string &server);
