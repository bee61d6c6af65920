/*
 * Tests the HTML scanner through its C interface. Each fixture test creates a scanner, loads a
 * page, walks either the link iterator or the raw member list, and destroys the scanner. Links
 * reloads the document on every call, and later assertions read html_->first_member from that same
 * load, so the member tests must call Links first. Reference decoding is tested on its own,
 * without a scanner.
 */
#include "dax-core/dax-core.h"
#include "html/html.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Html : public ::testing::Test {
  protected:
    // A failed create aborts the test before any other code touches html_.
    void SetUp() override { ASSERT_EQ(Html_Create(&html_), 1); }
    void TearDown() override {
        Html_Destroy(&html_);
        // Destroy must also clear the caller's pointer, not just free the scanner.
        EXPECT_EQ(html_, nullptr);
    }
    // Loads the page into the shared scanner and gathers every link URL in document order; the
    // loaded members stay in html_ for the caller to inspect afterwards.
    std::vector<std::string> Links(const std::string &page) {
        Html_Load(html_, page.data(), (int32_t)page.size());
        std::vector<std::string> links;
        HtmlMemberStruct *member = nullptr;
        // Next takes the current member and writes the following link member, returning zero once
        // none remain.
        for (int more = Html_GetFirstLink(html_, &member); more;
             more = Html_GetNextLink(html_, member, &member)) {
            char url[2083];
            EXPECT_EQ(Html_GetLinkUrl(html_, member, url, sizeof url), 1);
            links.push_back(url);
        }
        return links;
    }
    // Walks every member, not only links, so tags such as p and br and comments show up too.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (HtmlMemberStruct *m = html_->first_member; m; m = m->next)
            names.push_back(m->name);
        return names;
    }
    HtmlStruct *html_ = nullptr;
};

using List = std::vector<std::string>;

// Only exact attribute names count (hreflang and data-href are passed over). Quoted values may
// hold href or '>' without ending the tag. Tab, CR and LF separate attributes. Commented-out tags
// are skipped. frame and iframe src count, but img src does not. An anchor without href yields an
// empty URL, and an unclosed tag or value runs to the document end.
TEST_F(Html, LinkTargets) {
    struct {
        std::string page;
        List links;
    } cases[] = {
        {"<A HREF=\"x\">X</A> <a href='y'>", {"x", "y"}},
        {"<a href=x title=y>", {"x"}},
        {"<a hreflang=\"en\" href=\"x\">", {"x"}},
        {"<a data-href=\"/other/\" href=\"file\">", {"file"}},
        {"<a title=\"see href=/evil\" href=\"good\">", {"good"}},
        {"<a title='it''s' href=t>", {"t"}},
        {"<a download href=\"d\">", {"d"}},
        {"<a\thref=\"tab\">", {"tab"}},
        {"<a title=\"no\" href = \"z\">", {"z"}},
        {"<a title=\"a > b\" href=\"q\">", {"q"}},
        {"<frame src=\"f.html\"><IFRAME src=i.html></iframe><img src=\"no.png\">",
         {"f.html", "i.html"}},
        {"<a name=anchor>", {""}},
        {"<a\r\nhref=\"cr\">", {"cr"}},
        {"<a\nhref=\"nl\">", {"nl"}},
        {"<!-- <a href=\"hidden\"> --><a href=\"shown\">", {"shown"}},
        {"<a href=\"open>never closed", {"open>never closed"}},
        {"<a href=x", {"x"}},
        {"<a", {}},
        {"no tags at all", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Links(c.page), c.links) << c.page;
}

// Text before the first tag belongs to no member. Each member's attributes and following text are
// terminated strings cut out of the loaded document, and a comment with no space keeps its whole
// body in the name.
TEST_F(Html, MembersCutTheDocumentInPlace) {
    Links("before<p class=x>text<!--c-->after<br>");
    EXPECT_EQ(Names(), (List{"p", "!--c--", "br"}));
    HtmlMemberStruct *p = html_->first_member;
    EXPECT_STREQ(p->attributes, "class=x");
    EXPECT_STREQ(p->buffer, "text");
    const char *name;
    EXPECT_EQ(Html_GetMemberName(html_, p, &name), 1);
    EXPECT_STREQ(name, "p");
}

// With a space after the marker, the name is just "!--", and the '>' inside the body does not end
// the comment; only "-->" does.
TEST_F(Html, CommentEndsAtItsMarker) {
    Links("<!-- a > b --> tail<a href=1>");
    List names = Names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "!--");
    EXPECT_STREQ(html_->first_member->attributes, "a > b ");
    EXPECT_STREQ(html_->first_member->buffer, " tail");
}

// Lookup ignores case, and an attribute with an empty value counts as not found.
TEST_F(Html, Attributes) {
    Links("<a href=\"x\" data=\"12345\" empty=>");
    HtmlMemberStruct *a = html_->first_member;
    char out[6];
    EXPECT_EQ(Html_GetAttribute(html_, a, "DATA", out, 6), 1);
    EXPECT_STREQ(out, "12345");
    EXPECT_EQ(Html_GetAttribute(html_, a, "data", out, 5), 0); // no room for the terminator
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Html_GetAttribute(html_, a, "missing", out, 6), 0);
    EXPECT_EQ(Html_GetAttribute(html_, a, "empty", out, 6), 0);
    const char *start;
    int32_t length;
    // Returns start and length instead of a terminated copy, so the string is built from both.
    EXPECT_EQ(Html_FindAttribute(html_, a, "href", &start, &length), 1);
    EXPECT_EQ(std::string(start, (size_t)length), "x");
}

TEST_F(Html, DocumentIsCutAtItsCapacity) {
    std::string tail = "<a href=abc";
    // Dots pad the page so that the link's last byte is exactly the final byte that fits.
    std::string page = std::string(HTML_DOCUMENT_MAX - tail.size(), '.') + tail;
    ASSERT_EQ(page.size(), (size_t)HTML_DOCUMENT_MAX);
    EXPECT_EQ(Links(page), (List{"abc"}));
    page.insert(0, "."); // one byte too many: the last one is lost
    EXPECT_EQ(Links(page), (List{"ab"}));
}

// Named and numeric references become UTF-8 bytes. Zero, a surrogate and a code point past the
// Unicode range each turn into the same replacement sequence. References without a semicolon, or
// with an unknown name or no digits, stay as written.
TEST(HtmlReferences, DecodeAsHtmlDoes) {
    const struct {
        const char *text, *decoded;
    } cases[] = {
        {"amp&amp;and.txt", "amp&and.txt"},
        {"&lt;&gt;&quot;&apos;&nbsp;", "<>\"'\xc2\xa0"},
        {"&#38;&#x26;&#X26;", "&&&"},
        {"&#233;t&#xe9;", "\xc3\xa9t\xc3\xa9"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        {"&#0;&#xD800;&#1114112;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"&amp &#38 &unknown; &#; &#x; & &", "&amp &#38 &unknown; &#; &#x; & &"},
        {"a&amp;amp;b", "a&amp;b"}, // decoded once
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        // Decoding shrinks the text in place, so the std::string keeps its old size and is
        // compared up to the written terminator.
        Html_DecodeReferences(&text[0]);
        EXPECT_STREQ(text.c_str(), c.decoded) << c.text;
    }
}

// 20000 links check that the order is kept at a size far above the small cases.
TEST_F(Html, ManyLinksStayInDocumentOrder) {
    std::string page;
    for (int i = 0; i < 20000; i++)
        page += "<a href=" + std::to_string(i) + ">";
    List links = Links(page);
    ASSERT_EQ(links.size(), 20000u);
    EXPECT_EQ(links.front(), "0");
    EXPECT_EQ(links.back(), "19999");
    // Loading again starts from a clear scanner.
    EXPECT_EQ(Links("<a href=again>"), (List{"again"}));
}

} // namespace
