// The HTML link scanner: splits a page at '<' into tag members and collects
// the members named a, frame and iframe as links. Texts point into the
// scanner's own copy of the document. Builds on dax-core and dax-str.
#pragma once

#include <cstdint>

#define HTML_DOCUMENT_MAX (16 * 1024 * 1024) // longer documents are scanned up to here

// One tag: its name, attribute text and the text that follows it. (Its type
// tag reads "MemberStruct", as the other modules' member records do.)
typedef struct HtmlMemberStruct {
    const char *type;
    char *name;
    char *attributes;
    char *buffer; // the text after the tag up to the next '<'
    struct HtmlMemberStruct *next;
    struct HtmlMemberStruct *next_link;
} HtmlMemberStruct;

typedef struct HtmlStruct {
    const char *type;
    char *document; // the scanner's own copy, cut in place; null before a load
    int32_t document_size;
    int32_t dump; // 1: parsing ends with Html_DumpMembers
    HtmlMemberStruct *first_member;
    HtmlMemberStruct *last_member;
    HtmlMemberStruct *first_link;
    HtmlMemberStruct *last_link;
} HtmlStruct;

extern const char HTML_TYPE[];
extern const char HTML_MEMBER_TYPE[];

int Html_Create(HtmlStruct **html);
int Html_Destroy(HtmlStruct **html);
// Copies the document (up to HTML_DOCUMENT_MAX bytes; a negative length is
// 0) and scans it, dropping what an earlier load made. Members and the
// texts they point to are valid until the next load, clear or destroy.
// 0 when memory runs out; the scanner is then empty.
int Html_Load(HtmlStruct *html, const char *bytes, int32_t length);
int Html_Clear(HtmlStruct *html);
// The links in document order; 0 (and null) at the end.
int Html_GetFirstLink(HtmlStruct *html, HtmlMemberStruct **member);
int Html_GetNextLink(HtmlStruct *html, HtmlMemberStruct *member, HtmlMemberStruct **next);
// href of an a, src of a frame or iframe, copied as written (references not
// decoded); out is empty when the attribute is missing or does not fit.
// 1 for any member with a name.
int Html_GetLinkUrl(HtmlStruct *html, HtmlMemberStruct *member, char *out, int32_t size);
// Copied whole or not at all: 0, out empty, when missing or too long.
int Html_GetAttribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name, char *out,
                      int32_t size);
// The value of the attribute named name (any case; the whole name, never a
// part of another name or of a value) without its quotes, pointing into the
// document. 0, and an empty value, when the member has no such attribute
// or it has no '='.
int Html_FindAttribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name,
                       const char **start, int32_t *length);
int Html_GetMemberName(HtmlStruct *html, HtmlMemberStruct *member, const char **name);
// One "Member [...]" line per member to the debug log.
int Html_DumpMembers(HtmlStruct *html);
// Decodes character references in place, as HTML does in an attribute value:
// &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric ones (&#38; &#x26;)
// written with their ';'; a numeric one that names no character becomes
// U+FFFD, anything else stays as written. The text never grows.
int Html_DecodeReferences(char *text);
