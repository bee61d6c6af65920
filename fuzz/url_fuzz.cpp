// Url_Parse on the first line, then Url_Resolve of every further line.
#include "internet/internet.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    UrlStruct *url = nullptr;
    Url_Create(&url);
    size_t start = 0;
    for (int line = 0; start <= text.size(); line++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        if (line == 0)
            Url_Parse(url, piece.c_str());
        else
            Url_Resolve(url, piece.c_str());
        // The parts always fit their fields and the request never gets a line break.
        if (strlen(url->resource) >= (size_t)url->capacity || strchr(url->path, '\n') ||
            strchr(url->query, '\n') || strchr(url->host, '\n'))
            __builtin_trap();
        char name[64];
        Url_GetFileName(url, name, sizeof name);
        start = end + 1;
    }
    Url_Delete(&url);
    return 0;
}
