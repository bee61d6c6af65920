// The running program's file, directories and dynamically loaded libraries.
#include "platform/posix/platform.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

int Platform_GetExecutablePath(char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    // readlink does not add a terminating zero and returns how many bytes it wrote. A result equal
    // to size may be a cut-off path with no room for the zero. Example: with size 10, a 10-byte
    // path returns 10 and is rejected as too long.
    ssize_t length = readlink("/proc/self/exe", buffer, size);
    if (length < 0)
        return 0;
    if ((size_t)length >= size) {
        // The buffer is emptied so that a caller who ignores the result never reads a partial
        // path.
        buffer[0] = 0;
        errno = ENAMETOOLONG;
        return 0;
    }
    buffer[length] = 0;
    return 1;
}

void *Platform_GetModuleBase(const void *address) {
    Dl_info info;
    if (!dladdr(address, &info))
        return nullptr;
    // dli_fbase is the address at which the object holding address was loaded.
    return info.dli_fbase;
}

struct ModuleSearch {
    void *base;
    const char *name;
    bool found;
};

// This is the dl_iterate_phdr callback. Returning 1 stops the walk over loaded objects, and
// returning 0 moves on to the next object.
static int FindModule(struct dl_phdr_info *info, size_t, void *data) {
    ModuleSearch *search = (ModuleSearch *)data;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD)
            continue;
        // The lowest loaded segment starts at the module's base.
        void *start = (void *)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        // The segment start is rounded down to its page. Example: with 4096-byte pages,
        // 0x7f0000001234 becomes 0x7f0000001000, which is then compared with the base.
        void *page = (void *)((uintptr_t)start & ~(uintptr_t)(getpagesize() - 1));
        if (page == search->base) {
            search->name = info->dlpi_name;
            search->found = true;
            return 1;
        }
        // Only the first PT_LOAD header of each object is compared. An object whose first loadable
        // segment misses the base is skipped at once.
        break;
    }
    return 0;
}

int Platform_GetModulePath(void *base, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    ModuleSearch search = {base, nullptr, false};
    // The walk ends early once FindModule returns 1. Otherwise found stays false.
    dl_iterate_phdr(FindModule, &search);
    if (!search.found) {
        errno = ENOENT;
        return 0;
    }
    // The program itself is listed without a name.
    if (!search.name || !search.name[0])
        return Platform_GetExecutablePath(buffer, size);
    // The check leaves room for the terminating zero, which the memcpy below copies along with the
    // name.
    size_t length = strlen(search.name);
    if (length >= size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(buffer, search.name, length + 1);
    return 1;
}

int Platform_GetCurrentDirectory(char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    return getcwd(buffer, size) != nullptr;
}

void *Platform_LibraryLoad(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *Platform_LibrarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}

void Platform_LibraryFree(void *library) {
    // Null is accepted, so the result of a failed load can be freed without a check.
    if (library)
        dlclose(library);
}
