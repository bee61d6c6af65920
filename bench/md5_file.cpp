// Hashes a file with Md5_Update in 1 MiB reads and prints the digest and the
// throughput. Usage: bench_md5 FILE
#include "dax-core/dax-core.h"
#include "md5/md5.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_md5 FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    Md5Struct *md = nullptr;
    // md is filled in by Md5_Create, and Md5_Init must run on it before the first Md5_Update.
    Md5_Create(&md);
    Md5_Init(md);
    // One buffer of 1 << 20 = 1048576 bytes is reused for every read. A read never returns more
    // than that, so the cast to uint32_t keeps the whole count.
    std::vector<unsigned char> buffer(1 << 20);
    double start = Platform_GetMonotonicSeconds();
    long long total = 0;
    ssize_t got;
    // The loop stops at end of file (0) or on a read error (-1). Either way the digest covers only
    // the bytes read before that.
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
        Md5_Update(md, buffer.data(), (uint32_t)got);
        total += got;
    }
    Md5_Final(md);
    double seconds = Platform_GetMonotonicSeconds() - start;
    char text[40];
    Md5_GetDigestText(md, text, sizeof text);
    // MB here means 10^6 bytes, and the time includes the disk reads: 200000000 bytes in 0.5 s
    // prints 400 MB/s.
    printf("%s  %s\nmd5: %lld bytes in %.3f s, %.0f MB/s\n", text, argv[1], total, seconds,
           total / seconds / 1e6);
    Md5_Destroy(&md);
    close(fd);
    return 0;
}
