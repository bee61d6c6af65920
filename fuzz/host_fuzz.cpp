// The browsers' host on any input: framed messages read from a pipe, each
// checked; whatever is taken holds no control character in any word it
// hands on, an http or https address first (the scheme in any case), and
// nothing but the words a checked message may make.
#include "main/native_host.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fds[2];
    if (size > 60000 || pipe(fds) != 0) // a pipe holds 64 KiB unread
        return 0;
    if (write(fds[1], data, size) != (ssize_t)size)
        __builtin_trap();
    close(fds[1]);
    for (;;) {
        std::string message, problem;
        int got = NativeHost_Read(fds[0], &message, &problem);
        if (got == NATIVE_HOST_END || got == NATIVE_HOST_BROKEN)
            break;
        if (got != NATIVE_HOST_MESSAGE)
            continue;
        NativeHostRequest request;
        if (!NativeHost_Check(message, &request, &problem) || request.ping)
            continue;
        std::vector<std::string> words = NativeHost_Words(request);
        if (strncasecmp(words[0].c_str(), "http://", 7) != 0 &&
            strncasecmp(words[0].c_str(), "https://", 8) != 0)
            __builtin_trap();
        for (size_t i = 0; i < words.size(); i++) {
            for (unsigned char c : words[i])
                if (c < 0x20 || c == 0x7F)
                    __builtin_trap();
            if (i > 0 && i % 2 == 1 && words[i] != "header" && words[i] != "name")
                __builtin_trap();
        }
    }
    close(fds[0]);
    return 0;
}
