// The wire-format functions on byte strings: URLs, request heads, status
// lines, header lookup, body framing values, dates, Base64, socket errors.

#include "common/AsciiText.h"
#include "http/AnswerParse.h"
#include "http/Base64.h"
#include "http/HttpClient.h"
#include "http/HttpDate.h"
#include "http/Redirect.h"
#include "http/RequestHead.h"
#include "http/Url.h"
#include "net/SocketError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace {

// ---------------------------------------------------------------- URLs

struct UrlCase {
    const char* url;
    UrlParts parts;
};

class UrlSplitting : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplitting, Parts) {
    const UrlCase& c = GetParam();
    const UrlParts p = SplitUrl(c.url);
    EXPECT_EQ(p.scheme, c.parts.scheme) << c.url;
    EXPECT_EQ(p.userName, c.parts.userName) << c.url;
    EXPECT_EQ(p.password, c.parts.password) << c.url;
    EXPECT_EQ(p.host, c.parts.host) << c.url;
    EXPECT_EQ(p.port, c.parts.port) << c.url;
    EXPECT_EQ(p.target, c.parts.target) << c.url;
    EXPECT_EQ(p.directory, c.parts.directory) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlSplitting,
    ::testing::Values(
        UrlCase{"http://h/", {"http", "", "", "h", "", "/", "/"}},
        UrlCase{"http://h", {"http", "", "", "h", "", "/", "/"}},
        UrlCase{"http://h:8080/a/b/file.bin",
                {"http", "", "", "h", "8080", "/a/b/file.bin", "/a/b/"}},
        UrlCase{"HTTP://H.Example/x", {"HTTP", "", "", "H.Example", "", "/x", "/"}},
        UrlCase{"http://user:pa:ss@h:81/f", {"http", "user", "pa:ss", "h", "81", "/f", "/"}},
        UrlCase{"http://user@h/f", {"http", "user", "", "h", "", "/f", "/"}},
        UrlCase{"http://:pw@h/f", {"http", "", "pw", "h", "", "/f", "/"}},
        UrlCase{"http://h/d/f?q=/x/y#frag/z", {"http", "", "", "h", "", "/d/f?q=/x/y", "/d/"}},
        UrlCase{"http://h/d/#only", {"http", "", "", "h", "", "/d/", "/d/"}},
        UrlCase{"http:\\\\h\\dir\\f.bin", {"http", "", "", "h", "", "/dir/f.bin", "/dir/"}},
        UrlCase{"http://h/a%20b/c d", {"http", "", "", "h", "", "/a%20b/c d", "/a%20b/"}},
        UrlCase{"/only/path", {"", "", "", "", "", "/only/path", "/only/"}},
        UrlCase{"h.example/f", {"", "", "", "h.example", "", "/f", "/"}},
        UrlCase{"ftp://h/f", {"ftp", "", "", "h", "", "/f", "/"}},
        UrlCase{"http://h:/f", {"http", "", "", "h", "", "/f", "/"}}));

struct CompleteCase {
    const char* url;
    PreviousRequest previous;
    const char* scheme;
    const char* host;
    const char* port;
    const char* hostValue;
};

class UrlCompletion : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(UrlCompletion, FromThePreviousRequest) {
    const CompleteCase& c = GetParam();
    const UrlParts p = CompleteUrl(SplitUrl(c.url), c.previous);
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(HostValue(p), c.hostValue) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlCompletion,
    ::testing::Values(
        CompleteCase{"http://h/f", {}, "http", "h", "80", "h"},
        CompleteCase{"http://h:80/f", {}, "http", "h", "80", "h"},
        CompleteCase{"http://h:8080/f", {}, "http", "h", "8080", "h:8080"},
        // Host leaves out the default port of the URL's own scheme.
        CompleteCase{"https://h/f", {}, "https", "h", "443", "h"},
        CompleteCase{"https://h:80/f", {}, "https", "h", "80", "h:80"},
        CompleteCase{"https://h:8443/f", {}, "https", "h", "8443", "h:8443"},
        CompleteCase{"HTTP://h/f", {}, "HTTP", "h", "80", "h"},
        CompleteCase{"/f", {"http", "prev", "8080"}, "http", "prev", "8080", "prev:8080"},
        CompleteCase{"/f", {"https", "prev", "443"}, "https", "prev", "443", "prev"},
        CompleteCase{"ftp://h/f", {"http", "prev", "8080"}, "ftp", "h", "8080", "h:8080"},
        CompleteCase{"ftp://h:21/f", {}, "ftp", "h", "21", "h:21"}));

TEST(UrlCompletion, NoPortAnywhereIsUnknownProtocol) {
    for (const char* url : {"ftp://h/f", "/f", "h/f"}) {
        try {
            CompleteUrl(SplitUrl(url), {});
            ADD_FAILURE() << url;
        } catch (const HttpFailure& failure) {
            EXPECT_EQ(failure.Kind(), HttpFailureKind::UnknownScheme);
            EXPECT_EQ(std::string(failure.what()), "Unknown Protocol");
        }
    }
}

TEST(UrlSameEnd, SameSchemeHostPortAndPathWhateverTheQuery) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {{"HTTP://H/d/f?t=1", "http://h:80/d/f?t=2#x", true},
                 {"http://h/f", "https://h/f", false},
                 {"http://h/f", "http://mirror/f", false},
                 {"http://h/f", "http://h:8080/f", false},
                 {"http://h/a/f", "http://h/b/f", false}};
    for (const auto& c : cases)
        EXPECT_EQ(SameEnd(c.a, c.b), c.same) << c.a << " " << c.b;
}

// ---------------------------------------------------------------- request head

TEST(RedirectLocation, ResolvedAgainstTheAskedUrl) {
    const UrlParts base = CompleteUrl(SplitUrl("http://h.example:8080/a/b/file.bin?x=1#top"), {});
    const std::pair<const char*, const char*> cases[] = {
        {"/c/d.bin", "http://h.example:8080/c/d.bin"},
        {"e.bin", "http://h.example:8080/a/b/e.bin"},
        {"../e.bin?v=2", "http://h.example:8080/a/e.bin?v=2"},
        {"./x/../y.bin", "http://h.example:8080/a/b/y.bin"},
        {"/../../x", "http://h.example:8080/x"},
        {"?y=2", "http://h.example:8080/a/b/file.bin?y=2"},
        {"#other", "http://h.example:8080/a/b/file.bin?x=1"},
        {"//cdn.example/f", "http://cdn.example/f"},
        {"HTTPS://cdn.example:443/f#frag", "https://cdn.example/f"},
        {"https://user:pass@cdn.example:8443/f", "https://cdn.example:8443/f"},
        {" /a b/\xC3\xA4.bin ", "http://h.example:8080/a%20b/%C3%A4.bin"},
        {"\\\\back\\\\slash", "http://back//slash"},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(ResolveLocation(base, location), expected) << location;

    for (const char* location : {"ftp://h/f", "/a\x01b", "javascript:alert(1)", "http:///x",
                                 "https:no-slashes", "http://a@b@c/", "http://h:8o/"}) {
        try {
            ResolveLocation(base, location);
            ADD_FAILURE() << location;
        } catch (const HttpFailure& failure) {
            EXPECT_EQ(failure.Kind(), HttpFailureKind::Redirect);
            EXPECT_EQ(std::string(failure.what())
                          .rfind("The server redirected to an address that "
                                 "cannot be followed: ",
                                 0),
                      0u)
                << failure.what();
        }
    }
}

TEST(RequestHead, DirectFetchWithEveryOptionalHeader) {
    RequestHeadFields f;
    f.method = "GET";
    f.requestTarget = "/f";
    f.host = "h:8080";
    f.byteRange = "1000-2000";
    f.authorization = "Basic dTpw";
    f.cookie = "a=1; b=2";
    EXPECT_EQ(BuildRequestHead(f), "GET /f HTTP/1.0\r\n"
                                   "Connection: keep-alive\r\n"
                                   "Cache-control: no-cache\r\n"
                                   "Pragma: no-cache\r\n"
                                   "Host: h:8080\r\n"
                                   "Accept: */*\r\n"
                                   "Accept-Encoding: identity\r\n"
                                   "User-Agent: Microsoft Internet Explorer 6.0\r\n"
                                   "Range: bytes=1000-2000\r\n"
                                   "Authorization: Basic dTpw\r\n"
                                   "Cookie: a=1; b=2\r\n"
                                   "\r\n");
}

TEST(RequestHead, LongCookieLineIsFolded) {
    RequestHeadFields f;
    f.method = "HEAD";
    f.requestTarget = "/";
    f.host = "h";
    std::string cookie;
    for (int i = 0; i < 200; ++i)
        cookie += (i ? "; c" : "c") + std::to_string(i) + "=value";
    f.cookie = cookie;
    const std::string head = BuildRequestHead(f);
    const auto start = head.find("Cookie: ");
    ASSERT_NE(start, std::string::npos);
    const std::string folded = head.substr(start, head.size() - 4 - start);
    EXPECT_EQ(folded, FoldHeaderLine("Cookie: " + cookie));
    EXPECT_NE(folded.find("\r\n "), std::string::npos);
}

// The tunnel's head is written by the same code as every other head: a long
// proxy credential is folded there as it is in a request through the proxy.
TEST(RequestHead, ConnectHeadFoldsLikeEveryOtherHead) {
    const std::string credential = "Basic " + std::string(1100, 'Q');
    EXPECT_EQ(BuildConnectHead("h:443", credential),
              "CONNECT h:443 HTTP/1.0\r\nHost: h:443\r\nProxy-Connection: keep-alive\r\n"
              "User-Agent: Microsoft Internet Explorer 6.0\r\n" +
                  FoldHeaderLine("Proxy-Authorization: " + credential) + "\r\n\r\n");
    EXPECT_NE(FoldHeaderLine("Proxy-Authorization: " + credential).find("\r\n "),
              std::string::npos);
}

TEST(HeaderFolding, ShortLinesStayAsTheyAre) {
    const std::string line = "Cookie: " + std::string(1016, 'x'); // 1024 characters
    EXPECT_EQ(FoldHeaderLine(line), line);
}

TEST(HeaderFolding, BreaksAfterBlanksAndCommasOutsideQuotes) {
    // A quoted stretch with commas and spaces, then plain items.
    std::string line = "X-List: \"" + std::string(300, 'q') + ", " + std::string(900, 'q') + "\"";
    for (int i = 0; i < 300; ++i)
        line += ", item" + std::to_string(i);
    const std::string folded = FoldHeaderLine(line);

    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
        const auto end = folded.find("\r\n", at);
        pieces.push_back(folded.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    ASSERT_GE(pieces.size(), 3u);
    // The quoted stretch is never broken, so the first piece runs past it.
    EXPECT_EQ(pieces[0].back(), ',');
    EXPECT_GT(pieces[0].size(), 1024u);
    EXPECT_NE(pieces[0].find(std::string(900, 'q') + "\""), std::string::npos);
    std::string rejoined = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i][0], ' ');
        EXPECT_NE(pieces[i][1], ' ');
        EXPECT_LE(pieces[i].size(), 1024u);
        EXPECT_NE(pieces[i].back(), ' ');
        rejoined += pieces[i];
    }
    EXPECT_EQ(rejoined, line) << "only the break points differ";
}

TEST(HeaderFolding, UnbreakableLineStaysWhole) {
    const std::string line = "X-Token: " + std::string(3000, 'z');
    EXPECT_EQ(FoldHeaderLine(line), line);
}

// ---------------------------------------------------------------- status line and headers

TEST(StatusLine, Code) {
    const std::pair<const char*, int> cases[] = {
        {"HTTP/1.1 206 Partial Content", 206},
        {"HTTP/1.0 200", 200},
        {"HTTP/1.0    404   Not Found", 404},
        {"HTTP/1.0 20x OK", -1},
        {"HTTP/1.0 -200 OK", -1},
        {"HTTP/1.0", -1},
        {"", -1},
        {"HTTP/1.0 99999999999 Big", -1},
        {"ICY 200 OK", 200},
    };
    for (const auto& [line, code] : cases)
        EXPECT_EQ(ParseStatusCode(line), code) << line;
}

TEST(StatusLine, VerdictTestsErrorFirstThenPartialContentAsWritten) {
    const std::pair<const char*, StatusVerdict> cases[] = {
        {"HTTP/1.1 206 Partial Content", StatusVerdict::PartialContent},
        {"HTTP/1.0 206 Partial Content; more", StatusVerdict::PartialContent},
        {" SERVER ERROR: Connection refused.", StatusVerdict::Error},
        // Both: the error wins, whichever comes first in the text.
        {" SERVER ERROR: HTTP/1.1 206 Partial Content", StatusVerdict::Error},
        {"HTTP/1.1 206 Partial Content ERROR", StatusVerdict::Error},
        {"HTTP/1.1 500 Internal Server Error", StatusVerdict::Other}, // "Error" is not "ERROR"
        {"HTTP/1.1 206 partial content", StatusVerdict::Other},
        {"HTTP/1.1 206", StatusVerdict::Other},
        {"HTTP/1.1 200 OK", StatusVerdict::Other},
        {"", StatusVerdict::Other},
    };
    for (const auto& [line, verdict] : cases)
        EXPECT_EQ(JudgeStatusText(line), verdict) << line;
}

TEST(HeaderLookup, NamesValuesAndContinuations) {
    const std::vector<std::string> lines = {
        "Content-Type: text/plain",
        "content-length:    1000   ",
        "X-Folded: first",
        " second",
        "\tthird  ",
        "X-Empty:",
        "Content-Length: 5",
        "Spaced Name : v",
        "NoColonLine",
        "X-Colon: a:b",
    };
    EXPECT_EQ(FindHeaderValue(lines, "Content-Length"), "1000");
    EXPECT_EQ(FindHeaderValue(lines, "CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(FindHeaderValue(lines, "X-Folded"), "first second third");
    EXPECT_EQ(FindHeaderValue(lines, "X-Empty"), "");
    EXPECT_EQ(FindHeaderValue(lines, "Spaced Name"), "") << "the name is taken with its blanks";
    EXPECT_EQ(FindHeaderValue(lines, "Spaced Name "), "v");
    EXPECT_EQ(FindHeaderValue(lines, "X-Colon"), "a:b");
    EXPECT_EQ(FindHeaderValue(lines, "Absent"), "");
    EXPECT_EQ(FindHeaderValues(lines, "content-length"), (std::vector<std::string>{"1000", "5"}));
}

TEST(HeaderLookup, KeepAliveAndChunked) {
    EXPECT_TRUE(AllowsKeepAlive({"Connection: Keep-Alive"}));
    EXPECT_TRUE(AllowsKeepAlive({"Connection: keep - alive"}));
    EXPECT_TRUE(AllowsKeepAlive({"Connection: close", "Proxy-Connection: keep-alive"}));
    EXPECT_FALSE(AllowsKeepAlive({"Connection: close"}));
    EXPECT_FALSE(AllowsKeepAlive({}));
    EXPECT_TRUE(IsChunkedBody({"Transfer-Encoding: gzip, chunked"}));
    EXPECT_FALSE(IsChunkedBody({"Transfer-Encoding: CHUNKED"}));
}

TEST(ContentLength, KnownForEveryDecimalWithinSixtyFourBits) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"1000", 1000},
        {" 1000 ", 1000},
        {"2147483647", 2147483647},
        {"2147483648", 2147483648},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"12abc", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseContentLength(text), value) << text;
}

TEST(RangeAnswer, OnlyExactlyTheRangeIsTaken) {
    // The range 10-19 of a 100-byte file, unless a case says otherwise.
    const std::string ok = "HTTP/1.1 206 Partial Content";
    struct Case {
        std::string statusLine;
        std::vector<std::string> headers;
        std::int64_t begin, end, fileSize;
        bool taken;
    } cases[] = {
        {ok, {"Content-Range: bytes 10-19/100", "Content-Length: 10"}, 10, 19, 100, true},
        {ok, {}, 10, 19, 100, true},                                   // neither header sent
        {ok, {"Content-Range: bytes 10-19/*"}, 10, 19, 100, true},     // length kept back
        {ok, {"Content-Range: bytes 95-99/100"}, 95, 1000, 100, true}, // clamped to the end
        {ok, {"Content-Length: 2147483649"}, 0, 2147483648, 4294967296, true},
        {"HTTP/1.1 200 OK", {"Content-Length: 10"}, 10, 19, 100, false},
        {"HTTP/1.1 206 partial content", {}, 10, 19, 100, false},
        {ok, {"Content-Range: bytes 11-20/100"}, 10, 19, 100, false},
        {ok, {"Content-Range: bytes 10-18/100"}, 10, 19, 100, false},
        {ok, {"Content-Range: bytes 10-19/101"}, 10, 19, 100, false},
        {ok, {"Content-Range: bytes 10-19"}, 10, 19, 100, false},
        {ok, {"Content-Range: items 10-19/100"}, 10, 19, 100, false},
        {ok, {"Content-Range: bytes 0x0a-19/100"}, 10, 19, 100, false},
        {ok, {"Content-Length: 11"}, 10, 19, 100, false},
        {ok, {"Content-Length: ten"}, 10, 19, 100, false},
        {ok, {"Content-Length: 10", "Content-Length: 11"}, 10, 19, 100, false},
        {ok, {"Location: http://elsewhere/"}, 10, 19, 100, false},
        {ok, {}, 100, 120, 100, false}, // nothing of the file is left
        {ok, {}, 20, 10, 100, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnswerMatchesRange(c.statusLine, ParseStatusCode(c.statusLine), c.headers,
                                     c.begin, c.end, c.fileSize),
                  c.taken)
            << c.statusLine << " " << (c.headers.empty() ? "" : c.headers[0]) << " " << c.begin;
    }
    EXPECT_EQ(RangeByteCount(95, 1000, 100), 5);
    EXPECT_EQ(RangeByteCount(0, 0, 1), 1);
    EXPECT_EQ(RangeByteCount(5, 4, 100), 0);
}

TEST(ChunkSize, HexUpToTheFirstSpace) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0", 0},
        {"a", 10},
        {"1A", 26},
        {"ff", 255},
        {"10 ", 16},
        {"10 garbage", 16},
        {"10;name=value", 16},
        {"7fffffffffffffff", 0x7fffffffffffffffULL},
        {"8000000000000000", 0},
        {"ffffffffffffffffff", 0},
        {"zz", 0},
        {"1g", 0},
        {"", 0},
        {" 10", 0},
        {"-1", 0},
    };
    for (const auto& [line, size] : cases)
        EXPECT_EQ(ParseChunkSize(line), size) << line;
}

// ---------------------------------------------------------------- dates

TEST(HttpDate, TheThreeFormsAndTheCookieForm) {
    constexpr std::int64_t kNov6th1994 = 784111777;
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun, 06-Nov-1994 08:49:37 GMT"})
        EXPECT_EQ(ParseHttpDate(text), kNov6th1994) << text;
    EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    EXPECT_EQ(ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT"), 253402300799);
    EXPECT_EQ(ParseHttpDate("Thu, 29 Feb 2024 12:00:00 GMT"), 1709208000);
    EXPECT_EQ(ParseHttpDate("Wed, 09-Jun-21 10:18:14 GMT"), 1623233894);
}

TEST(HttpDate, NotADate) {
    for (const char* text : {"", "tomorrow", "Sun, 06 Nov 1994", "Sun, 32 Nov 1994 08:49:37 GMT",
                             "Thu, 29 Feb 2023 12:00:00 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                             "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:49 GMT",
                             "Sun, 06 Nov 1994 08:49:37 +0100", "Sun, 06 Nov 19945 08:49:37 GMT"})
        EXPECT_EQ(ParseHttpDate(text), std::nullopt) << text;
}

// ---------------------------------------------------------------- Base64

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(Base64Encode(text), encoded) << text;
}

TEST(Base64, WholeAlphabetAndNoLineBreaks) {
    EXPECT_EQ(Base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    EXPECT_EQ(Base64Encode(std::string("\0\0\0", 3)), "AAAA");
    EXPECT_EQ(Base64Encode(std::string(100, 'a')).find('\n'), std::string::npos);
}

// ---------------------------------------------------------------- socket errors

TEST(SocketErrors, ErrnoAndResolverCodes) {
    const std::pair<int, int> errnos[] = {
        {ECONNREFUSED, 10061},    {ETIMEDOUT, 10060},    {ECONNRESET, 10054},
        {EPIPE, 10054},           {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},    {ESHUTDOWN, 10058},    {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},     {EHOSTDOWN, 10064},
        {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
        {EFAULT, 10014},          {EINVAL, 10022},       {EMFILE, 10024},
        {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},  {EALREADY, 10037},
        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},    {ENOBUFS, 10055},      {EISCONN, 10056},
        {ENOTCONN, 10057},        {ETOOMANYREFS, 10059}, {ELOOP, 10062},
        {ENAMETOOLONG, 10063},    {ENOTEMPTY, 10066},    {ENETRESET, 10052},
    };
    for (const auto& [err, code] : errnos)
        EXPECT_EQ(SocketCodeFromErrno(err), code) << err;
    EXPECT_EQ(SocketCodeFromErrno(EIO), EIO) << "no counterpart: the number stays";
    EXPECT_EQ(SocketCodeFromResolver(EAI_NONAME), 11001);
    EXPECT_EQ(SocketCodeFromResolver(EAI_NODATA), 11004) << "a name without an address";
    EXPECT_EQ(SocketCodeFromResolver(EAI_ADDRFAMILY), 11004);
    EXPECT_EQ(SocketCodeFromResolver(EAI_AGAIN), 11002);
    EXPECT_EQ(SocketCodeFromResolver(EAI_FAIL), 11003);
    EXPECT_EQ(SocketCodeFromResolver(EAI_MEMORY), 11004);
}

TEST(SocketErrors, MessagesAndDescriptions) {
    EXPECT_EQ(SocketErrorMessage(10061), "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(SocketErrorMessage(10066), "Socket Error # 10066\r\nDirectory not empty");
    EXPECT_EQ(SocketErrorMessage(11001), "Socket Error # 11001\r\nHost not found.");
    for (int code : {11002, 11003, 11004, 5, 10000})
        EXPECT_EQ(SocketErrorMessage(code), "Socket Error # " + std::to_string(code) + "\r\n");
    const HttpFailure failure = SocketFailure(10054);
    EXPECT_EQ(failure.Kind(), HttpFailureKind::Socket);
    EXPECT_EQ(failure.Code(), 10054);
    EXPECT_EQ(std::string(failure.what()), "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_EQ(SocketErrorDescription(10047), "Address family not supported by protocol family.");
    EXPECT_EQ(SocketErrorDescription(10059), "Too many references, cannot splice.");
}

} // namespace
