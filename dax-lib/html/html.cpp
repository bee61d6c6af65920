// One pass over the document, cutting it in place with terminators.
#include "html/html.h"

#include "dax-core/dax-core.h"
#include "dax-str/dax-str.h"

#include <cstring>

const char HTML_TYPE[] = "HtmlStruct (html.cpp)";
const char HTML_MEMBER_TYPE[] = "MemberStruct (html.cpp)";

// HTML's white space between a tag's name and attributes.
static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

static void AddMember(HtmlStruct *html, char *name, char *attributes, char *buffer) {
    HtmlMemberStruct *member = (HtmlMemberStruct *)MEMORY_ALLOC(sizeof(HtmlMemberStruct));
    if (!member)
        return;
    member->type = HTML_MEMBER_TYPE;
    member->name = name;
    member->attributes = attributes;
    member->buffer = buffer;
    if (html->last_member)
        html->last_member->next = member;
    else
        html->first_member = member;
    html->last_member = member;
    if (String_EqualsNoCase(name, "a") || String_EqualsNoCase(name, "frame") ||
        String_EqualsNoCase(name, "iframe")) {
        if (html->last_link)
            html->last_link->next_link = member;
        else
            html->first_link = member;
        html->last_link = member;
    }
}

static void Parse(HtmlStruct *html) {
    char *cursor = html->document;
    for (;;) {
        while (*cursor && *cursor != '<')
            cursor++;
        if (!*cursor)
            break;
        *cursor = 0;
        char *name = cursor + 1;
        char *separator = name;
        while (*separator && !IsSpace(*separator) && *separator != '>')
            separator++;
        if (!*separator) {
            cursor = name;
            continue;
        }
        char *attributes = separator;
        char *end = nullptr;
        int marker = 1;
        if (*separator == '>')
            end = separator;
        else
            attributes = separator + 1;
        *separator = 0;
        if (name[0] == '!' && name[1] == '-' && (end || *attributes)) {
            const char *comment = strstr(attributes + 1, "-->");
            if (comment) {
                end = (char *)comment;
                marker = 3;
            }
        }
        if (!end) {
            char quote = 0;
            for (end = attributes; *end; end++) {
                if (quote) {
                    if (*end == quote)
                        quote = 0;
                } else if (*end == '\'' || *end == '"') {
                    quote = *end;
                } else if (*end == '>') {
                    break;
                }
            }
        }
        bool last = *end == 0 && end != separator;
        *end = 0;
        char *following = last ? end : end + marker;
        AddMember(html, name, attributes, following);
        if (last)
            break;
        cursor = following;
    }
    if (html->dump == 1)
        Html_DumpMembers(html);
}

int Html_Create(HtmlStruct **html) {
    DEBUG_ASSERT_POINTER(html);
    *html = (HtmlStruct *)MEMORY_ALLOC(sizeof(HtmlStruct));
    if (!*html)
        return 0;
    (*html)->type = HTML_TYPE;
    return 1;
}

int Html_Destroy(HtmlStruct **html) {
    DEBUG_ASSERT_POINTER(html);
    Html_Clear(*html);
    return MEMORY_FREE(html, sizeof(HtmlStruct));
}

int Html_Clear(HtmlStruct *html) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    for (HtmlMemberStruct *member = html->first_member; member;) {
        HtmlMemberStruct *next = member->next;
        MEMORY_FREE(&member, sizeof(HtmlMemberStruct));
        member = next;
    }
    html->first_member = html->last_member = nullptr;
    html->first_link = html->last_link = nullptr;
    if (html->document)
        MEMORY_FREE(&html->document, html->document_size);
    html->document_size = 0;
    return 1;
}

int Html_Load(HtmlStruct *html, const char *bytes, int32_t length) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    DEBUG_ASSERT_POINTER(bytes);
    Html_Clear(html);
    if (length < 0)
        length = 0;
    if (length > HTML_DOCUMENT_MAX)
        length = HTML_DOCUMENT_MAX;
    html->document = (char *)MEMORY_ALLOC(length + 1);
    if (!html->document)
        return 0;
    html->document_size = length + 1;
    memcpy(html->document, bytes, (size_t)length);
    html->document[length] = 0;
    Parse(html);
    return 1;
}

int Html_GetFirstLink(HtmlStruct *html, HtmlMemberStruct **member) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    DEBUG_ASSERT_POINTER(member);
    *member = html->first_link;
    return *member != nullptr;
}

int Html_GetNextLink(HtmlStruct *html, HtmlMemberStruct *member, HtmlMemberStruct **next) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    DEBUG_ASSERT_TYPE(member, HTML_MEMBER_TYPE);
    DEBUG_ASSERT_POINTER(next);
    *next = member->next_link;
    return *next != nullptr;
}

// Walks the attributes one by one as HTML reads them (a name, then an
// optional '=' and a value, quoted or not), so a name is matched whole and
// never inside another name ("hreflang", "data-href") or inside a value.
int Html_FindAttribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name,
                       const char **start, int32_t *length) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    DEBUG_ASSERT_TYPE(member, HTML_MEMBER_TYPE);
    DEBUG_ASSERT_POINTER(name);
    DEBUG_ASSERT_POINTER(start);
    DEBUG_ASSERT_POINTER(length);
    *start = "";
    *length = 0;
    int32_t name_length = String_Length(name);
    const char *at = member->attributes;
    for (;;) {
        while (IsSpace(*at) || *at == '/')
            at++;
        if (!*at)
            return 0;
        const char *key = at;
        // A name may begin with '=' (HTML keeps it as the name's first character).
        at++;
        while (*at && !IsSpace(*at) && *at != '/' && *at != '=')
            at++;
        // Attribute names are compared without case.
        bool matches = at - key == name_length && String_StartsWithNoCase(key, name);
        while (IsSpace(*at))
            at++;
        if (*at != '=')
            continue; // no value: the next attribute starts here
        at++;
        while (IsSpace(*at))
            at++;
        if (!*at)
            return 0;
        const char *value = at;
        if (*at == '"' || *at == '\'') {
            char quote = *at++;
            value = at;
            while (*at && *at != quote)
                at++;
        } else {
            while (*at && !IsSpace(*at))
                at++;
        }
        if (matches) {
            *start = value;
            *length = (int32_t)(at - value);
            return 1;
        }
        if (*at == '"' || *at == '\'')
            at++;
    }
}

int Html_GetAttribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name, char *out,
                      int32_t size) {
    DEBUG_ASSERT_POINTER(out);
    if (size > 0)
        out[0] = 0;
    const char *start;
    int32_t length;
    if (!Html_FindAttribute(html, member, name, &start, &length) || length >= size)
        return 0;
    memcpy(out, start, (size_t)length);
    out[length] = 0;
    return 1;
}

int Html_GetLinkUrl(HtmlStruct *html, HtmlMemberStruct *member, char *out, int32_t size) {
    DEBUG_ASSERT_TYPE(member, HTML_MEMBER_TYPE);
    DEBUG_ASSERT_POINTER(out);
    if (size > 0)
        out[0] = 0;
    const char *name = member->name;
    if (String_EqualsNoCase(name, "a"))
        Html_GetAttribute(html, member, "href", out, size);
    else if (String_EqualsNoCase(name, "frame") || String_EqualsNoCase(name, "iframe"))
        Html_GetAttribute(html, member, "src", out, size);
    return name[0] != 0;
}

int Html_GetMemberName(HtmlStruct *html, HtmlMemberStruct *member, const char **name) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    DEBUG_ASSERT_TYPE(member, HTML_MEMBER_TYPE);
    DEBUG_ASSERT_POINTER(name);
    *name = member->name;
    return member->name[0] != 0;
}

int Html_DumpMembers(HtmlStruct *html) {
    DEBUG_ASSERT_TYPE(html, HTML_TYPE);
    for (HtmlMemberStruct *member = html->first_member; member; member = member->next) {
        DEBUG_LOCK();
        Debug_Print("Member [Name %s Attributes %s Buffer %s]\n", member->name, member->attributes,
                    member->buffer);
    }
    return 1;
}

// ---- Character references --------------------------------------------------

static int32_t PutUtf8(char *out, uint32_t code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out[0] = (char)code;
        return 1;
    }
    if (code < 0x800) {
        out[0] = (char)(0xC0 | (code >> 6));
        out[1] = (char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = (char)(0xE0 | (code >> 12));
        out[1] = (char)(0x80 | ((code >> 6) & 0x3F));
        out[2] = (char)(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (code >> 18));
    out[1] = (char)(0x80 | ((code >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((code >> 6) & 0x3F));
    out[3] = (char)(0x80 | (code & 0x3F));
    return 4;
}

// The reference at text ("&...;"): its length and the bytes it stands for;
// 0 when it is none this decoder knows.
static int32_t ReadReference(const char *text, char *bytes, int32_t *count) {
    static const struct {
        const char *name, *bytes;
    } named[] = {{"amp;", "&"},   {"lt;", "<"},   {"gt;", ">"},
                 {"quot;", "\""}, {"apos;", "'"}, {"nbsp;", "\xC2\xA0"}};
    for (const auto &entry : named) {
        if (String_StartsWith(text + 1, entry.name)) {
            *count = String_Length(entry.bytes);
            memcpy(bytes, entry.bytes, (size_t)*count);
            return 1 + String_Length(entry.name);
        }
    }
    if (text[1] != '#')
        return 0;
    bool hex = text[2] == 'x' || text[2] == 'X';
    const char *digit = text + (hex ? 3 : 2);
    uint32_t code = 0;
    int32_t digits = 0;
    for (;; digit++, digits++) {
        char c = *digit;
        int value = hex ? String_HexValue(c) : c >= '0' && c <= '9' ? c - '0' : -1;
        if (value < 0)
            break;
        if (code <= 0x10FFFF)
            code = code * (hex ? 16 : 10) + (uint32_t)value;
    }
    if (digits == 0 || *digit != ';')
        return 0;
    *count = PutUtf8(bytes, code);
    return (int32_t)(digit + 1 - text);
}

int Html_DecodeReferences(char *text) {
    DEBUG_ASSERT_POINTER(text);
    char *out = text;
    for (const char *in = text; *in;) {
        char bytes[4];
        int32_t count = 0, length = *in == '&' ? ReadReference(in, bytes, &count) : 0;
        if (length > 0 && count <= length) {
            memcpy(out, bytes, (size_t)count);
            out += count;
            in += length;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return 1;
}
