/*
 * Tests the header-block tokenizer and the parameter picker. Tokenize drives a tokenizer through
 * Create, SetText, First/Next and Delete in that order, copying each name and value into
 * std::string as it arrives. Header_GetParameter is called directly on literal text.
 */
#include "dax-core/dax-core.h"
#include "internet/internet.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

Lines Tokenize(const char *block) {
    HeaderTokenizerStruct *tokenizer = nullptr;
    HeaderTokenizer_Create(&tokenizer);
    HeaderTokenizer_SetText(tokenizer, block);
    Lines lines;
    char *name, *value;
    for (int more = HeaderTokenizer_First(tokenizer, &name, &value); more;
         more = HeaderTokenizer_Next(tokenizer, &name, &value))
        lines.emplace_back(name, value);
    HeaderTokenizer_Delete(&tokenizer);
    EXPECT_EQ(tokenizer, nullptr);
    return lines;
}

// A line without a colon, such as a status line, gets an empty name, and blanks after the colon
// are dropped. A line starting with spaces folds into the previous value with its CRLF and indent
// kept. An empty line ends the block, so a body is ignored. Text with no CRLF still gives one
// line.
TEST(HeaderTokenizer, Lines) {
    struct {
        const char *block;
        Lines lines;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", {{"", "HTTP/1.0 200 OK"}, {"Server", "x"}}},
        {"A:x\r\nB:   y\r\n\r\n", {{"A", "x"}, {"B", "y"}}},
        {"A: one\r\n  two\r\nB: z\r\n\r\n", {{"A", "one\r\n  two"}, {"B", "z"}}},
        {"no colon here\r\n\r\n", {{"", "no colon here"}}},
        {"A: 1\r\n\r\nBody: not a header", {{"A", "1"}}},
        {"only one line", {{"", "only one line"}}},
        {"\r\n\r\n", {}},
        {"", {}},
        {"  Lead: blank\r\n\r\n", {{"Lead", "blank"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokenize(c.block), c.lines) << c.block;
}

// Names match case-sensitively. Quoted values may hold ';' and lose their quotes, and an unclosed
// quote runs to the end. Blanks around '=' are skipped, but a blank before ';' stays. A bare flag
// without '=' is not found.
TEST(HeaderParameter, PicksNamedParameters) {
    struct {
        const char *text, *name;
        int result;
        const char *value;
    } cases[] = {
        {"a=1; path=/docs; domain=.x", "path", 1, "/docs"},
        {"a=1; path=/docs; domain=.x", "domain", 1, ".x"},
        {"a=1; Path=/docs", "path", 0, ""},
        {"a=1; pa=/short", "path", 1, "/short"},
        {"q=\"a;b\"; z=1", "q", 1, "a;b"},
        {"q='single'", "q", 1, "single"},
        {"k =   spaced ;x", "k", 1, "spaced "},
        {"q=\"open", "q", 1, "open"},
        {"flag; other", "flag", 0, ""},
        {"=empty-key", "path", 0, ""},
        {"   ", "path", 0, ""},
    };
    for (const auto &c : cases) {
        // Starting from junk shows that a miss clears the output to an empty string.
        char out[16] = "junk";
        EXPECT_EQ(Header_GetParameter(c.text, c.name, out, sizeof out), c.result) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
    // Unlike Html_GetAttribute, an output that is too small still succeeds, keeping size minus one
    // characters.
    char small[4];
    EXPECT_EQ(Header_GetParameter("p=abcdef", "p", small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
}

} // namespace
