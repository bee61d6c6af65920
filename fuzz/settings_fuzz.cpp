// The settings file reader: what it reads, it writes back and reads the same.
#include "registry/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    Store store;
    int unreadable = 0;
    Store_Parse(text, store, &unreadable);
    std::string written = Store_Format(store);
    Store again;
    int again_unreadable = 0;
    Store_Parse(written, again, &again_unreadable);
    if (again_unreadable != 0 || Store_Format(again) != written)
        __builtin_trap();
    return 0;
}
