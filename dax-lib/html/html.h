// The HTML link scanner: splits a page at '<' into tag members and collects
// the members named a, frame and iframe as links. Texts point into the
// scanner's own copy of the document.
#pragma once

#include <cstdint>

#define HTML_DOCUMENT_SIZE 500000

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
    char document[HTML_DOCUMENT_SIZE + 1];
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
int Html_Load(HtmlStruct *html, const char *bytes, int32_t length);
int Html_Clear(HtmlStruct *html);
int Html_GetFirstLink(HtmlStruct *html, HtmlMemberStruct **member);
int Html_GetNextLink(HtmlStruct *html, HtmlMemberStruct *member, HtmlMemberStruct **next);
int Html_GetLinkUrl(HtmlStruct *html, HtmlMemberStruct *member, char *out, int32_t size);
int Html_GetAttribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name, char *out,
                      int32_t size);
int Html_FindAttribute(HtmlStruct *html, HtmlMemberStruct *member, const char *name,
                       const char **start, int32_t *length);
int Html_GetMemberName(HtmlStruct *html, HtmlMemberStruct *member, const char **name);
int Html_DumpMembers(HtmlStruct *html);
