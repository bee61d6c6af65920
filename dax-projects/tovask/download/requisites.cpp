// Page requisites (-p): what a saved page loads, on its own server, fetched
// as files of the tree; stylesheets are read for what they load in turn.
#include "download/download.h"
#include "download/job.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"
#include "html/html.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// A stylesheet is read back for its url()s up to this many bytes.
static const size_t STYLESHEET_MAX = 4 * 1024 * 1024;

// Where a requisite of the tree is saved: below the tree's start as a link
// would be, else by its whole path in a folder named after its server
// ("host" or "host:port"), as wget names them. False when a segment cannot
// be a name.
static bool OutputOf(DownloadStruct *job, const UrlStruct *target, std::string &output) {
    std::string start_dir, out_root;
    if (!DownloadJob_TreeRoot(job, start_dir, out_root))
        return false;
    const char *path = target->path[0] ? target->path : "/";
    UrlStruct *start = nullptr;
    if (!Url_Create(&start))
        return false;
    bool below = Url_Parse(start, start_dir.c_str()) && String_StartsWith(path, start->path) &&
                 path[String_Length(start->path)];
    std::string relative;
    const char *from = path + 1;
    if (below) {
        from = path + String_Length(start->path);
    } else {
        relative = target->host;
        bool tls = String_EqualsNoCase(target->scheme, "https");
        if (target->port != (tls ? 443u : 80u))
            relative += ":" + std::to_string(target->port);
        relative += "/";
    }
    Url_Delete(&start);
    if (!DownloadJob_DecodePath(from, relative))
        return false;
    if (relative.empty() || relative.back() == '/')
        relative += "index.html";
    output = out_root + relative;
    return true;
}

// Resolves target against page and starts it as a requisite when it is on
// the page's own server and not yet in the tree; false when it was refused.
static bool Require(DownloadStruct *job, const UrlStruct *page, UrlStruct *link,
                    const std::string &target, DownloadJob_StartChild start) {
    if (target.empty() || target[0] == '#' || target.compare(0, 5, "data:") == 0)
        return true;
    if (!Url_Copy(link, page) || !Url_Resolve(link, target.c_str()))
        return true; // malformed: nothing to fetch
    if (!String_EqualsNoCase(link->scheme, page->scheme) ||
        !String_EqualsNoCase(link->host, page->host) || link->port != page->port)
        return true; // another server's: not fetched (no --span-hosts)
    std::string output;
    const char *address;
    Url_GetText(link, &address);
    if (!OutputOf(job, link, output)) {
        DEBUG_ERROR("Unsafe link skipped [%~s]\n", address);
        return false;
    }
    if (DownloadJob_FirstVisit(job, address))
        start(job, address, output, true);
    return true;
}

// The addresses of a srcset ("a.png 1x, b.png 2x"): each candidate's first word.
static std::vector<std::string> SourceSet(const std::string &value) {
    std::vector<std::string> found;
    for (size_t at = 0; at < value.size();) {
        size_t comma = value.find(',', at);
        std::string candidate = value.substr(at, comma == std::string::npos ? comma : comma - at);
        size_t first = candidate.find_first_not_of(" \t\r\n");
        if (first != std::string::npos)
            found.push_back(
                candidate.substr(first, candidate.find_first_of(" \t\r\n", first) - first));
        at = comma == std::string::npos ? value.size() : comma + 1;
    }
    return found;
}

static std::string Attribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name) {
    const char *start = "";
    int32_t length = 0;
    if (!Html_FindAttribute(html, member, name, &start, &length))
        return "";
    std::string value(start, (size_t)length);
    Html_DecodeReferences(&value[0]);
    value.resize(strlen(value.c_str()));
    return value;
}

// What a member loads, by the HTML that says so.
static std::vector<std::string> Loads(HtmlStruct *html, HtmlMemberStruct *member) {
    const char *name = "";
    Html_GetMemberName(html, member, &name);
    std::vector<std::string> found;
    auto add = [&](const std::string &value) {
        if (!value.empty())
            found.push_back(value);
    };
    if (String_EqualsNoCase(name, "img") || String_EqualsNoCase(name, "source")) {
        add(Attribute(html, member, "src"));
        for (const std::string &candidate : SourceSet(Attribute(html, member, "srcset")))
            add(candidate);
    } else if (String_EqualsNoCase(name, "script")) {
        add(Attribute(html, member, "src"));
    } else if (String_EqualsNoCase(name, "link")) {
        std::string rel = " " + Attribute(html, member, "rel") + " ";
        for (char &c : rel)
            c = (char)(c == '\t' || c == '\n' || c == '\r' ? ' ' : tolower((unsigned char)c));
        if (rel.find(" stylesheet ") != std::string::npos || rel.find("icon") != std::string::npos)
            add(Attribute(html, member, "href"));
    }
    return found;
}

int32_t DownloadJob_StartRequisites(DownloadStruct *job, HtmlStruct *html, const UrlStruct *page,
                                    DownloadJob_StartChild start) {
    UrlStruct *link = nullptr;
    if (!Url_Create(&link))
        return 0;
    int32_t refused = 0;
    for (HtmlMemberStruct *member = html->first_member; member; member = member->next)
        for (const std::string &target : Loads(html, member))
            if (!Require(job, page, link, target, start))
                refused++;
    Url_Delete(&link);
    return refused;
}

bool DownloadJob_IsSavedStylesheet(DownloadStruct *job) {
    const char *type;
    return job->requisite && (job->flags & DOWNLOAD_FLAG_REQUISITES) &&
           DownloadJob_WroteFile(job) && Tovask_GetHeader(job->transfer, "Content-Type", &type) &&
           String_StartsWithNoCase(type, "text/css");
}

// The targets of url(...) and @import "..." in a stylesheet, as written.
static std::vector<std::string> StylesheetTargets(const std::string &css) {
    std::vector<std::string> found;
    auto quoted = [&](size_t at, char close) {
        size_t end = css.find(close, at);
        if (end != std::string::npos)
            found.push_back(css.substr(at, end - at));
    };
    for (size_t at = 0; (at = css.find_first_of("uU@", at)) != std::string::npos; at++) {
        if (strncasecmp(css.c_str() + at, "url(", 4) == 0) {
            size_t inside = css.find_first_not_of(" \t\r\n", at + 4);
            if (inside == std::string::npos)
                break;
            if (css[inside] == '"' || css[inside] == '\'') {
                quoted(inside + 1, css[inside]);
            } else {
                size_t end = css.find(')', inside);
                if (end == std::string::npos)
                    break;
                std::string target = css.substr(inside, end - inside);
                found.push_back(target.substr(0, target.find_last_not_of(" \t\r\n") + 1));
            }
        } else if (strncasecmp(css.c_str() + at, "@import", 7) == 0) {
            size_t inside = css.find_first_not_of(" \t\r\n", at + 7);
            if (inside != std::string::npos && (css[inside] == '"' || css[inside] == '\''))
                quoted(inside + 1, css[inside]);
        }
    }
    return found;
}

int32_t DownloadJob_StartStylesheetRequisites(DownloadStruct *job, DownloadJob_StartChild start) {
    const char *path = nullptr;
    std::string css;
    if (!Tovask_GetOutputFile(job->transfer, &path) ||
        !DownloadJob_ReadSaved(path, STYLESHEET_MAX, css))
        return 0;
    UrlStruct *link = nullptr;
    if (!Url_Create(&link))
        return 0;
    int32_t refused = 0;
    for (const std::string &target : StylesheetTargets(css))
        if (!Require(job, DownloadJob_AddressOf(job), link, target, start))
            refused++;
    Url_Delete(&link);
    return refused;
}
