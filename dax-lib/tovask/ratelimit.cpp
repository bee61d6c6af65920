// The process-wide speed limit, as a virtual schedule (GCRA): `next` is
// when the limit is next free; each slice taken moves it on by the slice's
// time at the rate.
#include "tovask/ratelimit.h"

#include "dax-core/dax-core.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

struct RateLimitStruct {
    std::mutex lock; // guards every field below; rate is also read without it
    std::atomic<int64_t> rate{0};
    double next = -std::numeric_limits<double>::infinity();
};

static double Slice(int64_t rate) {
    return std::max(1024.0, (double)rate / 50);
}

// How far behind `next` may fall after a pause: a tenth of a second.
static double Catchup(int64_t rate) {
    return std::max(Slice(rate), (double)rate / 10) / (double)rate;
}

static int32_t Milliseconds(double seconds) {
    return (int32_t)std::clamp(std::ceil(seconds * 1000), 1.0, 100.0);
}

int RateLimit_Create(RateLimitStruct **limit) {
    DEBUG_ASSERT_POINTER(limit);
    *limit = new (std::nothrow) RateLimitStruct;
    return *limit != nullptr;
}

int RateLimit_Destroy(RateLimitStruct **limit) {
    DEBUG_ASSERT_POINTER(limit);
    delete *limit;
    *limit = nullptr;
    return 1;
}

int RateLimit_SetRate(RateLimitStruct *limit, int64_t rate) {
    DEBUG_ASSERT_POINTER(limit);
    std::lock_guard<std::mutex> guard(limit->lock);
    limit->rate = rate > 0 ? rate : 0;
    limit->next = -std::numeric_limits<double>::infinity();
    return 1;
}

int64_t RateLimit_GetRate(RateLimitStruct *limit) {
    DEBUG_ASSERT_POINTER(limit);
    std::lock_guard<std::mutex> guard(limit->lock);
    return limit->rate;
}

int RateLimit_Take(RateLimitStruct *limit, RateLimitTurnStruct *turn, double now, int32_t want,
                   int32_t *granted, int32_t *wait_ms) {
    DEBUG_ASSERT_POINTER(limit);
    DEBUG_ASSERT_POINTER(turn);
    DEBUG_ASSERT_POINTER(granted);
    DEBUG_ASSERT_POINTER(wait_ms);
    *granted = *wait_ms = 0;
    // Without a limit (the usual case) every body read passes without the lock.
    if (limit->rate.load(std::memory_order_relaxed) <= 0 || want <= 0) {
        turn->at = 0;
        *granted = want;
        return 1;
    }
    std::lock_guard<std::mutex> guard(limit->lock);
    if (limit->rate <= 0) { // lifted meanwhile
        turn->at = 0;
        *granted = want;
        return 1;
    }
    if (turn->at > 0) { // a slice reserved before
        if (now + 0.0005 < turn->at) {
            *wait_ms = Milliseconds(turn->at - now);
            return 1;
        }
        *granted = std::min(want, turn->bytes);
        turn->at = 0;
        return 1;
    }
    int32_t slice = (int32_t)std::min((double)want, Slice(limit->rate));
    double start = std::max(limit->next, now - Catchup(limit->rate));
    limit->next = start + slice / (double)limit->rate;
    if (start <= now) {
        *granted = slice;
        return 1;
    }
    turn->at = start;
    turn->bytes = slice;
    *wait_ms = Milliseconds(start - now);
    return 1;
}

int RateLimit_Give(RateLimitStruct *limit, int32_t unused) {
    DEBUG_ASSERT_POINTER(limit);
    if (limit->rate.load(std::memory_order_relaxed) <= 0 || unused <= 0)
        return 1;
    std::lock_guard<std::mutex> guard(limit->lock);
    if (limit->rate > 0 && unused > 0)
        limit->next -= unused / (double)limit->rate;
    return 1;
}

int RateLimit_ParseRate(const char *text, int64_t *rate) {
    DEBUG_ASSERT_POINTER(text);
    DEBUG_ASSERT_POINTER(rate);
    static const char units[] = "kKmMgG";
    char *end = nullptr;
    double value = strtod(text, &end);
    if (end == text)
        return 0;
    const char *unit = *end ? strchr(units, *end) : nullptr;
    double scale = unit ? (double)(1LL << (10 * (1 + (unit - units) / 2))) : 1;
    if (unit)
        end++;
    if (*end || !(value >= 0) || value * scale > 1e15)
        return 0;
    *rate = (int64_t)(value * scale);
    return 1;
}
