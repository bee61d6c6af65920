// What the jobs of one front end share besides their request options: the
// pool they run on, the speed limit over all their transfers, the
// connections kept between their transfers, the connection slots of each
// server and the output names claimed. A front end makes one (a test makes
// its own) and hands it to each job (Download_SetContext); a page's children share their parent's.
// Counted: each job holds it, so it lives until the maker and the last job that used it let go.
// Builds on the thread pools, ratelimit, slots and naming.
#pragma once

#include "download/naming.h"
#include "download/slots.h"
#include "socket/socket.h"
#include "thread/thread.h"
#include "tovask/ratelimit.h"

typedef struct DownloadContextStruct DownloadContextStruct;

// A context with no limit, no slot taken, no name claimed and no
// connection kept yet (a store of its own, closed when it is freed), held
// once by the caller; 0, *context null, when memory runs out.
int DownloadContext_Create(DownloadContextStruct **context);
// One more hold on the context (null stays null).
DownloadContextStruct *DownloadContext_Retain(DownloadContextStruct *context);
// Lets go of one hold; the last one frees it. *context is null after.
void DownloadContext_Release(DownloadContextStruct **context);
// The context of jobs that were given none: one for the process, made at
// its first use and never freed; its connections are the process's store
// (Socket_CloseIdle).
DownloadContextStruct *DownloadContext_Default(void);

// What the context holds (owned by it; valid while it is held).
RateLimitStruct *DownloadContext_GetRateLimit(DownloadContextStruct *context);
DownloadSlotsStruct *DownloadContext_GetSlots(DownloadContextStruct *context);
DownloadNamingStruct *DownloadContext_GetNaming(DownloadContextStruct *context);
// The store of connections kept between the context's transfers; null for
// the process's.
SocketKeptStruct *DownloadContext_GetKeptConnections(DownloadContextStruct *context);
// The pool the context's jobs are queued on: the maker's, which must
// outlive every job of the context (the maker waits for it to drain before
// destroying it); null, or never set, is the process's pool.
void DownloadContext_SetPool(DownloadContextStruct *context, PoolStruct *pool);
PoolStruct *DownloadContext_GetPool(DownloadContextStruct *context);
