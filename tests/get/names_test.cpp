// tovask-get naming files and reading links as real servers write them:
// every file under its own name, every listed file found.
#include "get_support.h"

#include <zlib.h>

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

// Fixture giving each test a working directory, work_, which every RunGet call here uses as the
// current directory; Out() is the "out" folder inside it, passed with -o as the output directory.
class Names : public ::testing::Test {
  protected:
    TempDir work_;
    // Returns a path only; the tests remove and recreate it between runs as needed.
    std::string Out() { return work_.file("out"); }
};

// Answers every request of a connection: bodies by path, pages as HTML.
FaultServer::Handler Site(const std::map<std::string, std::string> &bodies,
                          const std::map<std::string, std::string> &headers = {}) {
    // The maps are captured by value, so the handler keeps its own copies after Site returns. It
    // serves the first request, then keeps reading requests on the same connection until
    // ReadRequest returns an empty string.
    return [bodies, headers](FaultConnection &c, const std::string &first) {
        for (std::string request = first; !request.empty(); request = c.ReadRequest()) {
            std::string path = PathOf(request);
            auto body = bodies.find(path);
            // Any path not in bodies fails the test, so each check also proves that no unexpected
            // address was requested. A 404 with an empty body still keeps the connection usable
            // for the next request.
            if (body == bodies.end()) {
                ADD_FAILURE() << "not served: " << path;
                c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->second.size()) +
                "\r\n";
            // Whether an answer is a page is decided only by its first byte: a body starting with
            // '<' is sent as text/html. For example, "not html" at /x/ goes out with no
            // Content-Type at all.
            if (body->second[0] == '<')
                head += "Content-Type: text/html\r\n";
            auto extra = headers.find(path);
            // Extra headers are appended verbatim, so each value must end in its own "\r\n" before
            // the blank line is added.
            if (extra != headers.end())
                head += extra->second;
            // Stops serving once a send fails, for example when the client has closed the
            // connection.
            if (!c.Send(head + "\r\n" + body->second))
                break;
        }
    };
}

TEST_F(Names, DownloadsWithTheSameNameGetTheirOwnFiles) {
    const std::string a = RandomBytes(300000, 31), b = RandomBytes(200000, 32);
    FaultServer server(Site({{"/a/big.bin", a},
                             {"/b/big.bin", b},
                             {"/download.cgi?id=7", "seven"},
                             {"/download.cgi?id=8", "eight"},
                             {"/download.cgi?id=9", "nine"},
                             {"/x/", "not html"}}));
    // The query strings are dropped from the saved names, so the three download.cgi addresses
    // compete for one name and end up as download.cgi, .1 and .2.
    ProcessResult result =
        RunGet({"-j", "2", "-o", Out(), Base(server) + "/a/big.bin", Base(server) + "/b/big.bin",
                Base(server) + "/download.cgi?id=7", Base(server) + "/download.cgi?id=8",
                Base(server) + "/download.cgi?id=9"},
               work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
    EXPECT_EQ(FilesUnder(Out()),
              (std::vector<std::string>{"/big.bin", "/big.bin.1", "/download.cgi",
                                        "/download.cgi.1", "/download.cgi.2"}));
    std::string first = ReadFile(Out() + "/big.bin"), second = ReadFile(Out() + "/big.bin.1");
    EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
    // A set is used because which id lands in which numbered file is not fixed; only the three
    // bodies must all be present.
    std::set<std::string> cgi = {ReadFile(Out() + "/download.cgi"),
                                 ReadFile(Out() + "/download.cgi.1"),
                                 ReadFile(Out() + "/download.cgi.2")};
    EXPECT_EQ(cgi, (std::set<std::string>{"seven", "eight", "nine"}));
    // Without -q the run prints where each file went, so stdout must show that the second big.bin
    // was renamed.
    EXPECT_NE(result.out.find(" Saving as " + Out() + "/big.bin.1\n"), std::string::npos)
        << result.out;
    // An address that names no file and is no page: index.html.
    ProcessResult index = RunGet({"-q", "-o", Out(), Base(server) + "/x/"}, work_.path());
    EXPECT_EQ(index.exit_code, 0) << index.err;
    EXPECT_EQ(ErrorsOf(index.err), "");
    EXPECT_EQ(ReadFile(Out() + "/index.html"), "not html");
}

TEST_F(Names, LinksAreReadAsHtmlAndResolvedWithoutDotSegments) {
    // The first three links spell '&' as a named, a decimal and a hex entity, and all must decode
    // to the same byte. "./" keeps "a:b.txt" from reading as a scheme. "%2e" is an encoded dot
    // segment. The last two links climb out of /dir/.
    const std::string page = "<a href=\"amp&amp;and.txt\"> <a href=\"num&#38;dec.txt\">"
                             "<a href='hex&#x26;.txt'> <a href=\"./a:b.txt\">"
                             "<a href=\"%2e/dot.txt\"> <a href=\"sub/../back.txt\">"
                             "<a href=\"sub/./deep.txt\"> <a href=\"../up.txt\">"
                             "<a href=\"sub/../../above.txt\">";
    std::map<std::string, std::string> bodies = {{"/dir/", page}};
    // Each body is its own name, so a saved file's content shows which link produced it.
    for (const char *name : {"amp&and.txt", "num&dec.txt", "hex&.txt", "a:b.txt", "dot.txt",
                             "back.txt", "sub/deep.txt", "up.txt", "above.txt"})
        bodies[std::string("/dir/") + name] = name;
    bodies["/up.txt"] = bodies["/above.txt"] = "outside";
    FaultServer server(Site(bodies));
    ProcessResult result = RunGet({"-q", "-o", Out(), Base(server) + "/dir/"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ErrorsOf(result.err), "");
    // The expected list is in byte order, which puts "/a:b.txt" first because ':' sorts before
    // 'm'.
    EXPECT_EQ(FilesUnder(Out()),
              (std::vector<std::string>{"/a:b.txt", "/amp&and.txt", "/back.txt", "/dot.txt",
                                        "/hex&.txt", "/num&dec.txt", "/sub/deep.txt"}));
    EXPECT_EQ(ReadFile(Out() + "/amp&and.txt"), "amp&and.txt");
}

// Names are the decoded bytes, UTF-8 or not, of any length the file system
// takes; longer ones are cut.
TEST_F(Names, NamesAreBytesOfAnyLength) {
    // long_name is 250 bytes, one path segment. deep_path is ten 60-byte segments, so the whole
    // path runs past 600 bytes while each segment stays short.
    const std::string long_name(250, 'n'), deep = std::string(60, 'd') + "/";
    std::string deep_path;
    for (int i = 0; i < 10; i++)
        deep_path += deep;
    // A name longer than the file system takes is cut as wget cuts it,
    // keeping its extension and leaving room for ".1" and the state file.
    std::string e_acute;
    // 150 encoded characters decode to 300 bytes of UTF-8.
    for (int i = 0; i < 150; i++)
        e_acute += "%C3%A9";
    const struct {
        // address_name is the raw path segment as requested; saved is the name expected on disk.
        // All three saved names come to 236 bytes: 236 't', 232 'p' plus ".pdf", and 118 two-byte
        // characters.
        std::string address_name, saved;
    } long_rows[] = {
        {std::string(300, 't'), std::string(236, 't')},
        {std::string(300, 'p') + ".pdf", std::string(232, 'p') + ".pdf"},
        {e_acute,
         [] {
             std::string cut;
             for (int i = 0; i < 118; i++)
                 cut += "\xc3\xa9"; // never half a character
             return cut;
         }()},
    };
    std::map<std::string, std::string> bodies = {
        {"/dir/", "<a href=\"r%E9sum%E9.pdf\"> <a href=\"r%E8sum%E8.pdf\"> <a href=\"sub%ff/y\">"
                  "<a href=\"" +
                      long_name + "\"> <a href=\"" + deep_path + "z.txt\">"},
        {"/dir/r%E9sum%E9.pdf", "e9"},
        {"/dir/r%E8sum%E8.pdf", "e8"},
        {"/dir/sub%ff/y", "ff"},
        {"/dir/" + long_name, "long"},
        {"/dir/" + deep_path + "z.txt", "deep"},
    };
    // Keys use the still-encoded name, because the server matches the path exactly as the client
    // sends it.
    for (const auto &row : long_rows)
        bodies["/long/" + row.address_name] = "long name";
    FaultServer server(Site(bodies));
    ProcessResult result = RunGet({"-q", "-o", Out(), Base(server) + "/dir/"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/r\xe9sum\xe9.pdf"), "e9");
    EXPECT_EQ(ReadFile(Out() + "/r\xe8sum\xe8.pdf"), "e8");
    EXPECT_EQ(ReadFile(Out() + "/sub\xff/y"), "ff");
    EXPECT_EQ(ReadFile(Out() + "/" + long_name), "long");
    EXPECT_EQ(ReadFile(Out() + "/" + deep_path + "z.txt"), "deep");
    // Each long name is fetched in its own run. Only existence is checked, and the expected length
    // is printed if the file is missing.
    for (const auto &row : long_rows) {
        ProcessResult cut =
            RunGet({"-q", "-o", Out(), Base(server) + "/long/" + row.address_name}, work_.path());
        EXPECT_EQ(cut.exit_code, 0) << cut.err;
        EXPECT_TRUE(FileExists(Out() + "/" + row.saved)) << row.saved.size();
    }
}

TEST_F(Names, AWholeListingOfSixThousandFilesIsMirrored) {
    std::map<std::string, std::string> bodies;
    std::string page = "<html><body>" + std::string(800000, ' ');
    for (int i = 0; i < 6000; i++) {
        std::string name = "file-" + std::to_string(i) + ".txt";
        page += "<a href=\"" + name + "\">" + name + "</a>\n";
        bodies["/big/" + name] = std::to_string(i);
    }
    ASSERT_GT(page.size(), 1000000u);
    bodies["/big/"] = page;
    FaultServer server(Site(bodies));
    ProcessResult result =
        RunGet({"-q", "-j", "4", "-o", Out(), Base(server) + "/big/"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(FilesUnder(Out()).size(), 6000u);
    EXPECT_EQ(ReadFile(Out() + "/file-5999.txt"), "5999");
}

TEST_F(Names, ADirectoryAddressWithoutItsSlashIsMirrored) {
    TempDir site;
    std::filesystem::create_directories(site.file("tree/sub"));
    WriteFile(site.file("tree/a.txt"), "a");
    WriteFile(site.file("tree/sub/b.txt"), "b");
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    // The address "/tree" has no trailing slash; nginx answers such a directory address with a
    // redirect to "/tree/". The expected files are named relative to the tree, with no "tree"
    // folder of their own.
    ProcessResult result = RunGet(
        {"-o", Out(), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/tree"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ErrorsOf(result.err), "");
    EXPECT_EQ(FilesUnder(Out()), (std::vector<std::string>{"/a.txt", "/sub/b.txt"}));
}

TEST_F(Names, ContentDispositionNamesTheFile) {
    // id=1 carries both filename and filename*, and the UTF-8 filename* wins. id=2 tries to climb
    // out of the output directory. id=3 gives "..", which is no usable name.
    FaultServer server(
        Site({{"/get?id=1", "one"}, {"/get?id=2", "two"}, {"/get?id=3", "three"}},
             {{"/get?id=1", "Content-Disposition: attachment; filename=\"x.bin\"; "
                            "filename*=UTF-8''na%C3%AFve.txt\r\n"},
              {"/get?id=2", "Content-Disposition: attachment; filename=\"../../evil\"\r\n"},
              {"/get?id=3", "Content-Disposition: attachment; filename=\"..\"\r\n"}}));
    // -j 1 runs the three downloads one after another.
    ProcessResult result = RunGet({"-q", "-j", "1", "-o", Out(), Base(server) + "/get?id=1",
                                   Base(server) + "/get?id=2", Base(server) + "/get?id=3"},
                                  work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadFile(Out() + "/na\xc3\xafve.txt"), "one");
    // "../../evil" is reduced to its last part and saved inside Out().
    EXPECT_EQ(ReadFile(Out() + "/evil"), "two");
    EXPECT_EQ(ReadFile(Out() + "/get"), "three"); // an unusable name: the address's
    // Confirms the climbing name wrote nothing outside the output directory.
    EXPECT_FALSE(FileExists(work_.file("evil")));
    // With --no-content-disposition the header is ignored and the name comes from the address:
    // "get", with the query dropped.
    ProcessResult plain = RunGet(
        {"-q", "--no-content-disposition", "-o", work_.file("plain"), Base(server) + "/get?id=1"},
        work_.path());
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(FilesUnder(work_.file("plain")), std::vector<std::string>{"/get"});
}

// A name the server chooses never replaces a file: one already there, a
// dotfile, or one this run wrote keeps its bytes, and the download is saved
// beside it as NAME.1, NAME.2, ...; -c and -N do not make it replace either.
// A name the user gives (-O) replaces as asked.
TEST_F(Names, AServersNameNeverReplacesAFile) {
    // One request per connection. The text after '=' becomes the Content-Disposition filename, and
    // the body is the request path itself, so each saved file shows which request wrote it.
    // Last-Modified is fixed in the year 2000, older than any file the test writes.
    FaultServer server([](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request);
        std::string name = path.substr(path.find('=') + 1);
        c.Send("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nLast-Modified: Sat, 01 Jan 2000 00:00:00 GMT\r\nContent-Length: " +
               std::to_string(path.size()) + "\r\n\r\n" + path);
    });
    const struct {
        // names are fetched in order within a single run.
        std::vector<std::string> options, names;          // the names the server gives, in one run
        std::map<std::string, std::string> before, after; // files of the output directory
    } rows[] = {
        {{},
         {"report.pdf"},
         {{"report.pdf", "mine"}},
         {{"report.pdf", "mine"}, {"report.pdf.1", "/get?n=report.pdf"}}},
        {{},
         {".bashrc"},
         {{".bashrc", "mine"}},
         {{".bashrc", "mine"}, {"bashrc", "/get?n=.bashrc"}}},
        {{},
         {"..profile"},
         {{"profile", "mine"}, {"profile.1", "mine too"}},
         {{"profile", "mine"}, {"profile.1", "mine too"}, {"profile.2", "/get?n=..profile"}}},
        {{"-j", "1"},
         {"same.txt", "same.txt"},
         {},
         {{"same.txt", "/get?n=same.txt"}, {"same.txt.1", "/get?n=same.txt"}}},
        {{"-c"},
         {"whole.iso"},
         {{"whole.iso", "a whole file of mine"}},
         {{"whole.iso", "a whole file of mine"}, {"whole.iso.1", "/get?n=whole.iso"}}},
        {{"-N"},
         {"old.txt"},
         {{"old.txt", "older"}},
         {{"old.txt", "older"}, {"old.txt.1", "/get?n=old.txt"}}},
    };
    for (const auto &row : rows) {
        std::filesystem::remove_all(Out());
        std::filesystem::create_directories(Out());
        // Files in before are written fresh for each row, so local files are always newer than the
        // server's Last-Modified.
        for (const auto &[name, bytes] : row.before)
            WriteFile(Out() + "/" + name, bytes);
        std::vector<std::string> arguments = row.options;
        // Options come first, then -o, then one address per name.
        arguments.insert(arguments.end(), {"-o", Out()});
        for (const std::string &name : row.names)
            arguments.push_back(Base(server) + "/get?n=" + name);
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::map<std::string, std::string> after;
        for (const std::string &file : FilesUnder(Out()))
            after[file.substr(1)] = ReadFile(Out() + file);
        // Comparing the whole directory also catches stray files. For example, the "..profile" row
        // expects the leading dots stripped and, with profile and profile.1 taken, the download
        // saved as profile.2.
        EXPECT_EQ(after, row.after) << row.names[0];
    }
    // The user's own name is the user's choice.
    WriteFile(work_.file("given.pdf"), "old");
    ProcessResult given =
        RunGet({"-O", work_.file("given.pdf"), Base(server) + "/get?n=x.pdf"}, work_.path());
    EXPECT_EQ(given.exit_code, 0) << given.err;
    EXPECT_EQ(ReadFile(work_.file("given.pdf")), "/get?n=x.pdf");
}

// Pages past the depth limit are neither fetched nor saved as stray files:
// each page that had some says so in one line; 0 and inf mean no limit. A
// link without its slash redirected to a directory is a page too.
TEST_F(Names, TheDepthLimitSaysWhereItCut) {
    const std::map<std::string, std::string> site = {
        {"/t/", "<a href=\"x.txt\">x</a> <a href=\"a/\">a</a>"},
        {"/t/x.txt", "x"},
        {"/t/a/", "<a href=\"y.txt\">y</a> <a href=\"b/\">b</a> <a href=\"c/\">c</a> "
                  "<a href=\"d\">d</a>"},
        {"/t/a/y.txt", "y"},
        {"/t/a/b/", "<a href=\"z.txt\">z</a>"},
        {"/t/a/b/z.txt", "z"},
        {"/t/a/c/", "<a href=\"w.txt\">w</a>"},
        {"/t/a/c/w.txt", "w"},
        {"/t/a/d/", "<a href=\"v.txt\">v</a>"},
        {"/t/a/d/v.txt", "v"},
    };
    // site is captured by reference; site.at throws for any path not in the table.
    FaultServer server([&](FaultConnection &c, const std::string &first) {
        for (std::string request = first; !request.empty(); request = c.ReadRequest()) {
            std::string path = PathOf(request);
            // The link "d" on /t/a/ does not end in '/', so only this redirect reveals that it is
            // a page.
            if (path == "/t/a/d") { // a directory's address without its slash
                c.Send("HTTP/1.1 301 Moved\r\nLocation: /t/a/d/\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            const std::string &body = site.at(path);
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   (body[0] == '<' ? "\r\nContent-Type: text/html" : "") + "\r\n\r\n" + body);
        }
    });
    ProcessResult cut = RunGet({"-q", "-l", "2", "-o", Out(), Base(server) + "/t/"}, work_.path());
    EXPECT_EQ(cut.exit_code, 0) << cut.err;
    EXPECT_EQ(FilesUnder(Out()), (std::vector<std::string>{"/a/y.txt", "/x.txt"}));
    // b and c, found on the same page, are folded into one notice with a count.
    EXPECT_NE(cut.err.find("Notice: Not followed (depth 2): " + Base(server) +
                           "/t/a/b/ and 1 more beside it\n"),
              std::string::npos)
        << cut.err;
    // d is reported on its own line, under its redirected address.
    EXPECT_NE(cut.err.find("Notice: Not followed (depth 2): " + Base(server) + "/t/a/d/\n"),
              std::string::npos)
        << cut.err;
    // The cut page /t/a/b/ must not even be requested, not merely left unsaved.
    for (const std::string &request : server.requests())
        EXPECT_NE(PathOf(request), "/t/a/b/");
    // Both "inf" and "0" lift the limit, so every file in the site is expected.
    for (const char *level : {"inf", "0"}) {
        std::filesystem::remove_all(Out());
        ProcessResult all =
            RunGet({"-q", "-l", level, "-o", Out(), Base(server) + "/t/"}, work_.path());
        EXPECT_EQ(all.exit_code, 0) << all.err;
        EXPECT_EQ(ErrorsOf(all.err), "");
        EXPECT_EQ(FilesUnder(Out()),
                  (std::vector<std::string>{"/a/b/z.txt", "/a/c/w.txt", "/a/d/v.txt", "/a/y.txt",
                                            "/x.txt"}));
    }
}

// Pages are files too: an HTML page a link names is saved and read for its
// links; a directory's own page (an address ending in '/') is read and, with
// --keep-listings, saved as index.html. Against nginx and Apache, which both
// answer a directory with its index.html.
TEST_F(Names, PagesAreFilesToo) {
    TempDir site;
    std::filesystem::create_directories(site.file("docs/guide"));
    // docs/index.html is what both servers return for /docs/. The links from guide/index.html and
    // ch1.html back to already-seen pages test that each page is fetched and saved once.
    WriteFile(site.file("docs/index.html"),
              "<html><a href=\"guide/index.html\">guide</a> <a href=\"notes.txt\">n</a></html>");
    WriteFile(site.file("docs/guide/index.html"),
              "<html><a href=\"ch1.html\">one</a> <a href=\"../index.html\">up</a></html>");
    WriteFile(site.file("docs/guide/ch1.html"), "<html><a href=\"index.html\">back</a></html>");
    WriteFile(site.file("docs/notes.txt"), "notes");
    NginxServer nginx(site.path());
    ApacheServer apache(site.path());
    ASSERT_TRUE(nginx.running());
    ASSERT_TRUE(apache.running());
    for (int port : {nginx.port(), apache.port()}) {
        // Each server is checked both with and without --keep-listings, starting from an empty
        // output each time.
        for (bool keep : {false, true}) {
            std::filesystem::remove_all(Out());
            std::vector<std::string> arguments = {"-q", "-o", Out()};
            if (keep)
                arguments.push_back("--keep-listings");
            arguments.push_back("http://127.0.0.1:" + std::to_string(port) + "/docs/");
            ProcessResult result = RunGet(arguments, work_.path());
            EXPECT_EQ(result.exit_code, 0) << result.err;
            std::vector<std::string> expected = {"/guide/ch1.html", "/guide/index.html",
                                                 "/notes.txt"};
            if (keep)
                expected.insert(expected.begin() + 2, "/index.html");
            EXPECT_EQ(FilesUnder(Out()), expected) << port;
            for (const std::string &file : expected)
                EXPECT_EQ(ReadFile(Out() + file), ReadFile(site.file("docs" + file))) << file;
        }
    }
}

// A listing that arrives compressed (asked for with -H, as nginx's gzip
// answers) is read decoded: the tree is mirrored whole. One that cannot be
// decoded fails with its reason.
TEST_F(Names, CompressedListingsAreReadDecoded) {
    TempDir site;
    std::filesystem::create_directories(site.file("tree/sub"));
    WriteFile(site.file("tree/a.bin"), RandomBytes(5000, 1));
    WriteFile(site.file("tree/sub/b.bin"), RandomBytes(7000, 2));
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    // The listing is requested under a "/gzip/" prefix, yet files are saved relative to the tree,
    // with no "gzip" folder.
    ProcessResult result =
        RunGet({"-q", "-H", "Accept-Encoding: gzip", "-o", Out(),
                "http://127.0.0.1:" + std::to_string(nginx.port()) + "/gzip/tree/"},
               work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(FilesUnder(Out()), (std::vector<std::string>{"/a.bin", "/sub/b.bin"}));
    // The 7000 random bytes of sub/b.bin must come through unchanged after the compressed listing
    // was decoded.
    EXPECT_TRUE(ReadFile(Out() + "/sub/b.bin") == ReadFile(site.file("tree/sub/b.bin")));
    bool compressed = false;
    // The trailing space after the path makes a line match only that exact listing path, not a
    // longer one.
    for (const std::string &line : nginx.AccessLog())
        compressed = compressed || line.find("/gzip/tree/ ") != std::string::npos;
    EXPECT_TRUE(compressed);
    // A page that says gzip and is not: a reason, and the run fails.
    FaultServer liar([](FaultConnection &c, const std::string &) {
        // Claims gzip but sends 14 bytes of plain HTML, exactly its Content-Length, so the failure
        // can only come from decoding.
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
               "Content-Length: 14\r\n\r\n<a href=x>x</a");
    });
    ProcessResult bad = RunGet({"-o", Out(), Base(liar) + "/d/"}, work_.path());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("Error: Compressed body is not valid gzip [" + Base(liar) + "/d/]"),
              std::string::npos)
        << bad.err;
}

// -p fetches what a saved page loads, from its own server: images with
// their srcset, stylesheets and icons, scripts, sources, and what the
// stylesheets load in turn. Below the page's folder they keep the tree's
// layout; elsewhere on the server they go in a folder named after it.
TEST_F(Names, PageRequisitesAreFetched) {
    TempDir site;
    std::filesystem::create_directories(site.file("site/img"));
    std::filesystem::create_directories(site.file("site/css/fonts"));
    std::filesystem::create_directories(site.file("shared"));
    std::filesystem::create_directories(site.file("tree"));
    std::filesystem::create_directories(site.file("static"));
    // The page loads a stylesheet, an icon at the server root, a script in a sibling folder, an
    // image with a srcset, an image on another host, a data: URI and a video source. rel="next"
    // and the plain link are not loaded.
    WriteFile(site.file("site/page.html"),
              "<html><head><link rel=\"stylesheet\" href=\"css/s.css\"><link rel=\"icon\" "
              "href=\"/favicon.ico\"><link rel=\"next\" href=\"next.html\"><script "
              "src=\"../shared/app.js\"></script></head><body><img src=\"img/a.png\" "
              "srcset=\"img/a2.png 2x, img/a3.png 3x\"><img src=\"http://192.0.2.1/far.png\">"
              "<img src=\"data:image/png;base64,AAAA\"><video><source src=\"v.mp4\"></video>"
              "<a href=\"other.html\">a link, not loaded</a></body></html>");
    // The stylesheet reaches back up with "../img/bg.png", imports more.css with single quotes,
    // and writes url( fonts/f.woff ) with spaces inside the parentheses.
    WriteFile(site.file("site/css/s.css"), "body { background: url(\"../img/bg.png\") }\n"
                                           "@import 'more.css';\n.x { src: url( fonts/f.woff ) }");
    WriteFile(site.file("site/css/more.css"), "p { color: red }");
    for (const char *file :
         {"site/img/a.png", "site/img/a2.png", "site/img/a3.png", "site/img/bg.png",
          "site/css/fonts/f.woff", "site/v.mp4", "favicon.ico", "shared/app.js", "site/other.html",
          "site/next.html", "static/logo.png"})
        WriteFile(site.file(file), std::string("bytes of ") + file);
    WriteFile(site.file("tree/page.html"), "<img src=\"/static/logo.png\">");
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    // Name of the folder that holds files from this server that sit outside the page's own folder.
    const std::string server = "/127.0.0.1:" + std::to_string(nginx.port());
    ProcessResult result =
        RunGet({"-q", "-p", "-o", Out(), base + "/site/page.html"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> expected = {"/css/fonts/f.woff",
                                         "/css/more.css",
                                         "/css/s.css",
                                         "/img/a.png",
                                         "/img/a2.png",
                                         "/img/a3.png",
                                         "/img/bg.png",
                                         "/page.html",
                                         "/v.mp4",
                                         server + "/favicon.ico",
                                         server + "/shared/app.js"};
    // Sorted so the order matches FilesUnder's byte order, since the server folder's entries begin
    // with "/127".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(Out()), expected);
    EXPECT_EQ(ReadFile(Out() + server + "/shared/app.js"), "bytes of shared/app.js");
    // Without -p the page alone.
    std::filesystem::remove_all(Out());
    result = RunGet({"-q", "-o", Out(), base + "/site/page.html"}, work_.path());
    EXPECT_EQ(FilesUnder(Out()), std::vector<std::string>{"/page.html"});
    // A tree's page loads from outside the tree.
    std::filesystem::remove_all(Out());
    // The directory listing of /tree/ is read but not among the saved files. Its page's image sits
    // outside /tree/, so it goes under the server folder.
    result = RunGet({"-q", "-p", "-o", Out(), base + "/tree/"}, work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(FilesUnder(Out()),
              (std::vector<std::string>{server + "/static/logo.png", "/page.html"}));
}

// A file a server compresses on its own (gzip_static always, or any answer
// in a coding not asked for) is saved decoded, its MD5 of the decoded
// bytes; a file whose own type is compressed keeps its bytes, and so does
// one the user asked compressed. A body that is no gzip, or a bomb, fails.
TEST_F(Names, AFileCompressedUnaskedIsSavedDecoded) {
    std::string text;
    for (int i = 0; text.size() < 300000; i++)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the notes\n";
    // bomb decodes to 80 << 20 zero bytes (80 MiB), beyond the 64 MiB named in the expected
    // reason, yet it is small compressed.
    const std::string packed = Gzip(text), bomb = Gzip(std::string(80 << 20, 0));
    FaultServer server([&](FaultConnection &c, const std::string &request) {
        std::string path = PathOf(request), body = packed, head;
        if (path == "/data.tar")
            head = "Content-Type: application/x-tar\r\nContent-Encoding: x-gzip\r\n";
        else if (path == "/bad.txt")
            body = "no gzip at all", head = "Content-Encoding: gzip\r\n";
        else if (path == "/bomb.txt")
            body = bomb, head = "Content-Encoding: gzip\r\n";
        else
            head = "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n";
        // One answer per connection; each row starts a new client run.
        c.Send("HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    });
    const struct {
        std::vector<std::string> options;
        std::string path;
        int exit_code;
        std::string saved, reason;
    } rows[] = {
        {{}, "/notes.txt", 0, text, ""},
        {{}, "/archive.tar.gz", 0, packed, ""},
        {{}, "/data.tar", 0, packed, ""},
        {{"-H", "Accept-Encoding: gzip"}, "/asked.txt", 0, packed, ""},
        {{"--compressed"}, "/asked.txt", 0, text, ""}, // asked for, and decoded
        {{}, "/bad.txt", 7, "", "Compressed body is not valid gzip"},
        {{}, "/bomb.txt", 7, "", "Compressed body larger than 64 MiB decoded"},
        {{"--compressed"}, "/bomb.txt", 7, "", "Compressed body larger than 64 MiB decoded"},
    };
    // Rows share Out(). Each saves under its own path, except the two /asked.txt rows, the second
    // of which is expected to overwrite the first.
    for (const auto &row : rows) {
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"-o", Out(), Base(server) + row.path});
        ProcessResult result = RunGet(arguments, work_.path());
        EXPECT_EQ(result.exit_code, row.exit_code) << row.path << "\n" << result.err;
        if (row.exit_code == 0) {
            EXPECT_TRUE(ReadFile(Out() + row.path) == row.saved) << row.path;
            // The MD5 printed on stdout must be that of the bytes actually saved: decoded for
            // notes.txt, packed for the kept ones.
            EXPECT_NE(result.out.find(Md5Of(row.saved)), std::string::npos) << result.out;
        } else {
            EXPECT_NE(result.err.find("Error: " + row.reason), std::string::npos) << result.err;
        }
    }
    // nginx's gzip_static always, as real sites set it.
    TempDir site;
    // Only the compressed readme.txt.gz exists on disk. Fetching readme.txt under "/always/" must
    // still save the plain text as readme.txt.
    WriteFile(site.file("readme.txt.gz"), packed);
    NginxServer nginx(site.path());
    ASSERT_TRUE(nginx.running());
    ProcessResult result = RunGet(
        {"-o", Out(), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/always/readme.txt"},
        work_.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(ReadFile(Out() + "/readme.txt") == text);
}

} // namespace
