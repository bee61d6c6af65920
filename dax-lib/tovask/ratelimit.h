// A speed limit shared by the transfers given it. Reads take turns
// in slices of at most 1/50 s of the rate, each reserved in the order asked
// (a reader that just read queues behind one that was waiting), and at most
// a tenth of a second of the rate may be caught up after a pause, so the
// rate is smooth over any window and shared evenly. Builds on dax-core.
#pragma once

#include <cstdint>

typedef struct RateLimitStruct RateLimitStruct;

// One reader's place in the queue: zeroed by its owner before the first
// take, kept between takes.
typedef struct RateLimitTurnStruct {
    double at;     // when the reserved slice may be read; 0: none reserved
    int32_t bytes; // the reserved slice
} RateLimitTurnStruct;

// A limit with no rate (unlimited); 0 when memory runs out. Tests make
// their own; a front end makes one for its downloads (download/context.h).
int RateLimit_Create(RateLimitStruct **limit);
int RateLimit_Destroy(RateLimitStruct **limit);
// Bytes per second; 0 (the default) lifts the limit. Applies at once.
int RateLimit_SetRate(RateLimitStruct *limit, int64_t rate);
int64_t RateLimit_GetRate(RateLimitStruct *limit);
// How many of want bytes the reader may read at now (seconds of a steady
// clock): all of want without a limit; else a slice, when its turn has
// come. 0 otherwise, and *wait_ms (1 to 100) says when to ask again.
int RateLimit_Take(RateLimitStruct *limit, RateLimitTurnStruct *turn, double now, int32_t want,
                   int32_t *granted, int32_t *wait_ms);
// Gives back bytes granted but not read, to whoever reads next.
int RateLimit_Give(RateLimitStruct *limit, int32_t unused);

// Reads a rate as users write it: "500k", "2M", "1.5m", "100000" (bytes a
// second; k, M and G are powers of 1024, either case). 0, and *rate left,
// when the text is none (empty included).
int RateLimit_ParseRate(const char *text, int64_t *rate);
