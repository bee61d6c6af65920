// Allocates N tracked blocks and frees them in creation order, for N and 2N,
// to show that freeing stays linear. Usage: bench_tracked_frees [N]
#include "dax-core/dax-core.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

static double Run(int count) {
    std::vector<void *> blocks((size_t)count);
    for (void *&block : blocks)
        block = MEMORY_ALLOC(48);
    double start = Platform_GetMonotonicSeconds();
    for (void *&block : blocks)
        MEMORY_FREE(&block, 48);
    return Platform_GetMonotonicSeconds() - start;
}

int main(int argc, char **argv) {
    int count = argc > 1 ? atoi(argv[1]) : 100000;
    Memory_Init(1);
    double once = Run(count), twice = Run(2 * count);
    Memory_Shutdown();
    printf("tracked frees: %d in %.4f s, %d in %.4f s (ratio %.2f)\n", count, once, 2 * count,
           twice, twice / once);
    return 0;
}
