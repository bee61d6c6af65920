// Deadline arithmetic shared by the timed waits of this layer.
#pragma once

#include <cstdint>
#include <ctime>

inline struct timespec Timespec_After(clockid_t clock, int32_t milliseconds) {
    struct timespec when;
    clock_gettime(clock, &when);
    when.tv_sec += milliseconds / 1000;
    when.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (when.tv_nsec >= 1000000000L) {
        when.tv_sec++;
        when.tv_nsec -= 1000000000L;
    }
    return when;
}
