// Directory pages: the links below a page become child jobs, each address
// once in a tree.
#include "download/download.h"
#include "download/inflate.h"
#include "download/job.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "html/html.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

enum LinkPlace { LINK_ELSEWHERE, LINK_UNSAFE, LINK_BELOW };

// A saved page is read back for its links up to this many bytes.
static const size_t PAGE_MAX = 16 * 1024 * 1024;

// Where a resolved link lies: below the page's directory on the same server
// with a plain name in every segment (its decoded part below the page is
// returned), under the page but with a segment that could escape or is not a
// plain name, or elsewhere (another server or directory, or the page itself).
static LinkPlace PlaceOf(const UrlStruct *page, const UrlStruct *link, std::string &relative) {
    int32_t base = String_Length(page->path);
    if (base == 0 || page->path[base - 1] != '/' ||
        !String_EqualsNoCase(page->scheme, link->scheme) ||
        !String_EqualsNoCase(page->host, link->host) || page->port != link->port ||
        !String_StartsWith(link->path, page->path) || !link->path[base])
        return LINK_ELSEWHERE;
    // A link up to the parent (every directory listing has one) leaves the
    // page's directory: not followed, and nothing to warn about.
    if (String_StartsWith(link->path + base, "../") || String_Equals(link->path + base, ".."))
        return LINK_ELSEWHERE;
    return DownloadJob_DecodePath(link->path + base, relative) ? LINK_BELOW : LINK_UNSAFE;
}

// The pages below a page at the tree's last level are not fetched: a link
// with no name (a directory) would be one. The first is kept to be named.
struct Cut {
    std::string first;
    int32_t count = 0;
};

// link is the record to resolve in, its content replaced. 0 when the link
// was below the page but had to be refused.
static int FollowLink(DownloadStruct *job, const UrlStruct *page, UrlStruct *link,
                      const char *target, const std::string &base, DownloadJob_StartChild start,
                      Cut &cut) {
    if (target[0] == '?' || !target[0])
        return 1;
    if (!Url_Copy(link, page) || !Url_Resolve(link, target))
        return 1; // malformed: not a place to fetch from
    std::string relative;
    const char *address;
    Url_GetText(link, &address);
    LinkPlace place = PlaceOf(page, link, relative);
    if (place == LINK_UNSAFE) {
        DEBUG_ERROR("Unsafe link skipped [%~s]\n", address);
    } else if (place == LINK_BELOW && job->level <= 1 && DownloadJob_EndsWithSlash(link->path)) {
        if (DownloadJob_FirstVisit(job, address) && cut.count++ == 0)
            cut.first = address;
    } else if (place == LINK_BELOW && DownloadJob_FirstVisit(job, address)) {
        start(job, address, base + relative, false);
    }
    return place != LINK_UNSAFE;
}

// A link's target as the page writes it (href of a, src of frame and
// iframe), with its character references decoded as HTML does.
static bool LinkTarget(HtmlStruct *html, HtmlMemberStruct *member, std::string &target) {
    const char *name = "", *start = "";
    int32_t length = 0;
    Html_GetMemberName(html, member, &name);
    if (!Html_FindAttribute(html, member, String_EqualsNoCase(name, "a") ? "href" : "src", &start,
                            &length))
        return false;
    target.assign(start, (size_t)length);
    Html_DecodeReferences(&target[0]);
    target.resize(strlen(target.c_str()));
    return true;
}

// The files a listing names in its own folder (sums files and sidecars
// among them) are made known before any of them starts.
static void NoteListing(DownloadStruct *job, const UrlStruct *dir, UrlStruct *link,
                        const std::vector<std::string> &targets, const std::string &base) {
    std::unordered_map<std::string, std::string> listed;
    std::string relative;
    const char *address = nullptr;
    for (const std::string &target : targets) {
        relative.clear();
        if (target[0] != '?' && Url_Copy(link, dir) && Url_Resolve(link, target.c_str()) &&
            PlaceOf(dir, link, relative) == LINK_BELOW && relative.find('/') == std::string::npos &&
            Url_GetText(link, &address))
            listed.emplace(relative, address);
    }
    if (!listed.empty())
        DownloadJob_NoteListing(job, base, listed);
}

// The links of a page's bytes below its directory (dir, an address ending
// in '/') become child jobs saved below base (an output path ending in '/').
// Returns how many links below the page had to be refused.
static int32_t Scan(DownloadStruct *job, const char *bytes, uint32_t length, const UrlStruct *dir,
                    const std::string &base, bool links, DownloadJob_StartChild start) {
    int32_t refused = 0;
    HtmlStruct *html = nullptr;
    UrlStruct *link = nullptr;
    if (!Url_Create(&link))
        return 0;
    if (!Html_Create(&html)) {
        Url_Delete(&link);
        return 0;
    }
    Html_Load(html, bytes, (int32_t)length);
    HtmlMemberStruct *member = nullptr;
    std::string target;
    std::vector<std::string> targets;
    for (int more = links && Html_GetFirstLink(html, &member); more;
         more = Html_GetNextLink(html, member, &member)) {
        if (!LinkTarget(html, member, target))
            continue;
        if (target.size() > URL_TEXT_MAX)
            DownloadJob_TooLong(target.c_str());
        else
            targets.push_back(target);
    }
    NoteListing(job, dir, link, targets, base);
    Cut cut;
    for (const std::string &each : targets)
        if (!FollowLink(job, dir, link, each.c_str(), base, start, cut))
            refused++;
    if (cut.count > 0)
        DownloadJob_NotFollowed(job, cut.first.c_str(), cut.count - 1);
    if (job->flags & DOWNLOAD_FLAG_REQUISITES)
        refused += DownloadJob_StartRequisites(job, html, dir, start);
    Html_Destroy(&html);
    Url_Delete(&link);
    return refused;
}

// A page that came in a content coding (asked for with -H, or sent so
// unasked) is read decoded: into decoded (left empty when it came plain).
// False, with an error line, when it cannot be.
static bool Decoded(DownloadStruct *job, const char *bytes, size_t length, std::string &decoded) {
    const char *encoding = nullptr;
    Tovask_GetHeader(job->transfer, "Content-Encoding", &encoding);
    std::string coding = DownloadInflate_Coding(encoding), reason;
    if (coding.empty() || job->decoded_file)
        return true;
    if (coding == "?")
        reason = std::string("Page in a coding that cannot be read: ") + encoding;
    else if (DownloadInflate_Decode(coding, bytes, length, PAGE_MAX, decoded, reason))
        return true;
    DEBUG_ERROR("%~s [%~s]\n", reason.c_str(), DownloadJob_Shown(job->url).c_str());
    return false;
}

// The page's links are resolved against the address the page came from at
// last, after any redirect (http://h/tree answered from http://h/tree/).
int32_t DownloadJob_Traverse(DownloadStruct *job, DownloadJob_StartChild start) {
    const unsigned char *bytes;
    uint32_t length;
    if (job->level <= 0 || !Tovask_GetBuffer(job->transfer, &bytes, &length) ||
        !DownloadJob_StartTree(job, DownloadJob_AddressOf(job),
                               DownloadJob_InOutputDirectory(job, "")))
        return 0;
    std::string decoded;
    if (!Decoded(job, (const char *)bytes, length, decoded))
        return 1;
    const char *text = decoded.empty() ? (const char *)bytes : decoded.data();
    return Scan(job, text, decoded.empty() ? length : (uint32_t)decoded.size(),
                DownloadJob_AddressOf(job), DownloadJob_InOutputDirectory(job, ""), true, start);
}

int32_t DownloadJob_TraverseSaved(DownloadStruct *job, DownloadJob_StartChild start) {
    const char *path = nullptr;
    // A tree's page: its links (and with -p what it loads); the one page
    // asked for with -p: what it loads.
    bool links = job->from_link && job->level > 0;
    if (!Tovask_GetOutputFile(job->transfer, &path))
        return 0;
    std::string saved = path, bytes;
    if (!DownloadJob_ReadSaved(path, PAGE_MAX, bytes))
        return 0;
    // Its links are below its own directory, in the file's own folder.
    UrlStruct *dir = nullptr;
    if (!Url_Create(&dir))
        return 0;
    int32_t refused = 0;
    std::string decoded;
    if (!Decoded(job, bytes.data(), bytes.size(), decoded))
        refused = 1;
    else if (!decoded.empty())
        bytes.swap(decoded);
    std::string folder = saved.substr(0, saved.rfind('/') + 1);
    if (!refused && Url_Copy(dir, DownloadJob_AddressOf(job)) && Url_Resolve(dir, "./") &&
        DownloadJob_StartTree(job, dir, folder))
        refused = Scan(job, bytes.data(), (uint32_t)bytes.size(), dir, folder, links, start);
    Url_Delete(&dir);
    return refused;
}
