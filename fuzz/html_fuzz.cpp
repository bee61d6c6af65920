// The link scanner and the link walk of a page.
#include "html/html.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The scanner is made on the first input and kept for every later one.
    static HtmlStruct *html = nullptr;
    if (!html)
        Html_Create(&html);
    Html_Load(html, (const char *)data, (int32_t)size);
    HtmlMemberStruct *member = nullptr;
    for (int more = Html_GetFirstLink(html, &member); more;
         more = Html_GetNextLink(html, member, &member)) {
        char url[2083];
        Html_GetLinkUrl(html, member, url, sizeof url);
        // Traps unless the copied URL ends inside the buffer, so at most 2082 characters.
        if (strlen(url) >= sizeof url)
            __builtin_trap();
    }
    return 0;
}
