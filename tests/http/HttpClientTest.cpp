// The client against the scripted loopback server: request heads byte for
// byte, connection reuse, answers and bodies, failures and their messages.

#include "Answers.h"
#include "BodyCollect.h"
#include "StalledResolver.h"
#include "support/ScriptedServer.h"
#include "support/TlsFront.h"

#include "http/HttpClient.h"
#include "net/AbortSignal.h"
#include "net/Resolver.h"
#include "net/TcpConnection.h"

#include <future>
#include <gtest/gtest.h>

#include <netdb.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Reply = ScriptedServer::Reply;

std::string HostPort(const ScriptedServer& s) {
    return "127.0.0.1:" + std::to_string(s.port());
}

// The head the client writes for a request made directly.
std::string DirectHead(const std::string& method, const std::string& target,
                       const std::string& host, const std::string& range,
                       const std::string& extra = {}) {
    return method + " " + target + " HTTP/1.0\r\n" + "Connection: keep-alive\r\n" +
           "Cache-control: no-cache\r\n" + "Pragma: no-cache\r\n" + "Host: " + host + "\r\n" +
           "Accept: */*\r\n" + "Accept-Encoding: identity\r\n" +
           "User-Agent: Microsoft Internet Explorer 6.0\r\n" +
           (range.empty() ? "" : "Range: bytes=" + range + "\r\n") + extra + "\r\n";
}

const std::string kOk206 = "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n"
                           "Connection: keep-alive\r\n\r\nhello";

HttpFailure CatchFailure(const std::function<void()>& request) {
    try {
        request();
    } catch (const HttpFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpFailure(HttpFailureKind::Socket, "none");
}

// ---------------------------------------------------------------- request heads

TEST(HttpClientRequestHead, ProbeDirectIsExactAndOmitsFragment) {
    ScriptedServer server;
    server.addConnection(
        {Reply::AnswerAndClose("HTTP/1.1 206 Partial Content\r\nContent-Length:   1000  "
                               "\r\nContent-Range: bytes 0-999/1000\r\n\r\n")});
    HttpClient client;
    client.ByteRange = "0-";
    client.Probe(server.url("/dir/file.bin?x=1#part"));

    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].head,
              DirectHead("HEAD", "/dir/file.bin?x=1", HostPort(server), "0-"));
    EXPECT_EQ(client.StatusLine(), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(client.StatusCode(), 206);
    EXPECT_EQ(client.HeaderValue("content-length"), "1000");
    EXPECT_EQ(client.HeaderValue("Content-Range"), "bytes 0-999/1000");
    EXPECT_EQ(client.HeaderValue("Accept-Ranges"), "");
}

TEST(HttpClientRequestHead, FetchSendsRangeAndReadsBody) {
    ScriptedServer server;
    server.addConnection({Reply::AnswerAndClose(
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n0123456789")});
    HttpClient client;
    client.ByteRange = "1000-1009";
    std::string body = "old";
    FetchInto(client, server.url("/f.bin"), body);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].head,
              DirectHead("GET", "/f.bin", HostPort(server), "1000-1009"));
    EXPECT_EQ(body, "old0123456789");
}

TEST(HttpClientRequestHead, EmptyRangeSendsNoRangeAndBackslashesAreSlashes) {
    ScriptedServer server;
    server.addConnection({Reply::AnswerAndClose("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("\\a\\b.bin"), body);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].head, DirectHead("GET", "/a/b.bin", HostPort(server), ""));
}

struct ProxyCase {
    const char* url;
    const char* requestLine;
    const char* host;
};

class HttpClientProxyHead : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(HttpClientProxyHead, AbsoluteFormWithServersHost) {
    const ProxyCase& c = GetParam();
    ScriptedServer proxy;
    proxy.addConnection({Reply::AnswerAndClose("HTTP/1.0 206 Partial Content\r\n\r\n")});
    HttpClient client;
    client.ProxyServer = "127.0.0.1";
    client.ProxyPort = proxy.port();
    client.ByteRange = "0-";
    client.Probe(c.url);
    ASSERT_TRUE(proxy.waitForRequests(1));
    EXPECT_EQ(proxy.requests()[0].head,
              std::string(c.requestLine) + "\r\nCache-control: no-cache\r\nPragma: no-cache\r\n" +
                  "Proxy-Connection: keep-alive\r\nHost: " + c.host +
                  "\r\nAccept: */*\r\nAccept-Encoding: identity\r\n" +
                  "User-Agent: Microsoft Internet Explorer 6.0\r\nRange: bytes=0-\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpClientProxyHead,
    ::testing::Values(ProxyCase{"http://files.example:8080/a/b.bin#frag",
                                "HEAD http://files.example:8080/a/b.bin HTTP/1.0",
                                "files.example:8080"},
                      ProxyCase{"http://files.example:80/a.bin",
                                "HEAD http://files.example/a.bin HTTP/1.0", "files.example"},
                      ProxyCase{"http://files.example/a.bin?q=1",
                                "HEAD http://files.example/a.bin?q=1 HTTP/1.0", "files.example"},
                      ProxyCase{"http://joe:secret@files.example/x",
                                "HEAD http://files.example/x HTTP/1.0", "files.example"},
                      ProxyCase{"ftp://files.example:21/x",
                                "HEAD ftp://files.example:21/x HTTP/1.0", "files.example:21"}));

TEST(HttpClientRequestHead, ProxyCredentialsGoInProxyAuthorization) {
    ScriptedServer proxy;
    proxy.addConnection({Reply::AnswerAndClose("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")});
    HttpClient client;
    client.ProxyServer = "127.0.0.1";
    client.ProxyPort = proxy.port();
    client.ProxyUser = "Aladdin";
    client.ProxyPass = "open sesame";
    std::string body;
    FetchInto(client, "http://files.example/x", body);
    ASSERT_TRUE(proxy.waitForRequests(1));
    EXPECT_NE(proxy.requests()[0].head.find(
                  "\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"),
              std::string::npos)
        << proxy.requests()[0].head;
}

TEST(HttpClientRequestHead, ProxyCredentialsNeverGoStraightToAServer) {
    ScriptedServer server;
    server.addConnection({Reply::AnswerAndClose("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")});
    HttpClient client;
    client.ProxyUser = "Aladdin";
    client.ProxyPass = "open sesame";
    std::string body;
    FetchInto(client, server.url("/x"), body);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].head.find("Authorization"), std::string::npos);
}

TEST(HttpClientRequestHead, MissingHostAndPortComeFromThePreviousRequest) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kOk206), Reply::Keep(kOk206)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/first.bin"), body);
    FetchInto(client, "/second.bin", body);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.requests()[1].head, DirectHead("GET", "/second.bin", HostPort(server), ""));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientRequestHead, UserInformationSetsCredentialsButIsNeverSent) {
    ScriptedServer server;
    server.addConnection({Reply::AnswerAndClose(kOk206)});
    HttpClient client;
    std::string body;
    FetchInto(client, "http://joe:secret@127.0.0.1:" + std::to_string(server.port()) + "/f", body);
    EXPECT_EQ(client.UserName, "joe");
    EXPECT_EQ(client.Password, "secret");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].head, DirectHead("GET", "/f", HostPort(server), ""));
}

// ---------------------------------------------------------------- connection reuse

struct KeepCase {
    const char* name;
    const char* statusAndHeaders; // before the Content-Length line
    int expectedConnections;      // for two requests
};

class HttpClientKeepAlive : public ::testing::TestWithParam<KeepCase> {};

TEST_P(HttpClientKeepAlive, ConnectionKeptOrClosedByTheAnswer) {
    const KeepCase& c = GetParam();
    const std::string answer = std::string(c.statusAndHeaders) + "Content-Length: 2\r\n\r\nok";
    ScriptedServer server;
    // Enough replies on every connection for both requests.
    server.addConnection({Reply::Keep(answer), Reply::Keep(answer)});
    server.addConnection({Reply::Keep(answer)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/a"), body);
    FetchInto(client, server.url("/b"), body);
    EXPECT_EQ(body, "okok");
    EXPECT_EQ(server.connectionCount(), c.expectedConnections);
    EXPECT_EQ(client.ConnectionsOpened(), c.expectedConnections);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpClientKeepAlive,
    ::testing::Values(
        KeepCase{"KeepAlive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n", 1},
        KeepCase{"AnyCaseAndBlanks", "HTTP/1.0 200 OK\r\nConnection:  Keep-Alive \r\n", 1},
        KeepCase{"ProxyConnection", "HTTP/1.0 200 OK\r\nProxy-Connection: KEEP-ALIVE\r\n", 1},
        KeepCase{"NoHeader", "HTTP/1.0 200 OK\r\n", 2},
        KeepCase{"Http11WithoutHeader", "HTTP/1.1 200 OK\r\n", 2},
        KeepCase{"Close", "HTTP/1.1 200 OK\r\nConnection: close\r\n", 2},
        KeepCase{"OtherToken", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Upgrade\r\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientConnection, AnotherHostOrPortOpensANewConnection) {
    const std::string answer =
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
    ScriptedServer a;
    ScriptedServer b;
    a.addConnection({Reply::Keep(answer), Reply::Keep(answer)});
    a.addConnection({Reply::Keep(answer)});
    b.addConnection({Reply::Keep(answer)});
    HttpClient client;
    std::string body;
    FetchInto(client, a.url("/1"), body);
    FetchInto(client, b.url("/2"), body); // other port
    EXPECT_EQ(b.connectionCount(), 1);
    EXPECT_TRUE(a.waitForClosed(1)); // the client closed its connection to a
    // Same address, but another host name: a new connection as well.
    FetchInto(client, "http://localhost:" + std::to_string(a.port()) + "/3", body);
    EXPECT_EQ(a.connectionCount(), 2);
    EXPECT_EQ(client.ConnectionsOpened(), 3);
}

TEST(HttpClientConnection, HostNamesCompareWithoutLetterCase) {
    const std::string answer =
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
    ScriptedServer server;
    server.addConnection({Reply::Keep(answer), Reply::Keep(answer)});
    HttpClient client;
    std::string body;
    FetchInto(client, "http://localhost:" + std::to_string(server.port()) + "/1", body);
    FetchInto(client, "http://LocalHost:" + std::to_string(server.port()) + "/2", body);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientConnection, PeerClosedMeanwhileGetsANewConnection) {
    const std::string answer =
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx";
    ScriptedServer server;
    server.addConnection({Reply::AnswerAndClose(answer)});
    server.addConnection({Reply::Keep(answer)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/1"), body);
    ASSERT_TRUE(server.waitForClosed(1));
    std::this_thread::sleep_for(200ms); // let the FIN reach the client's socket
    FetchInto(client, server.url("/2"), body);
    EXPECT_EQ(body, "xx");
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(HttpClientConnection, DestroyingTheClientClosesItsConnection) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kOk206)});
    {
        HttpClient client;
        std::string body;
        FetchInto(client, server.url("/1"), body);
    }
    EXPECT_TRUE(server.waitForClosed(1));
}

// ---------------------------------------------------------------- answers

TEST(HttpClientAnswer, HundredContinueIsSkipped) {
    ScriptedServer server;
    server.addConnection(
        {Reply::AnswerAndClose("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                               "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nabc")});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(client.StatusLine(), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(client.HeaderValue("X-Interim"), "");
    EXPECT_EQ(body, "abc");
}

TEST(HttpClientAnswer, NoContentEndsWithEmptyBodyAndKeepsTheConnection) {
    ScriptedServer server;
    server.addConnection({Reply::Keep("HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n"),
                          Reply::Keep(kOk206)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(client.StatusCode(), 204);
    EXPECT_EQ(body, "");
    FetchInto(client, server.url("/g"), body);
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientAnswer, ProbeReadsNoBodyAndReusesTheConnection) {
    ScriptedServer server;
    server.addConnection({Reply::Keep("HTTP/1.1 206 Partial Content\r\nContent-Length: "
                                      "1000\r\nConnection: keep-alive\r\n\r\n"),
                          Reply::Keep(kOk206)});
    HttpClient client;
    client.Probe(server.url("/f"));
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientAnswer, ServerIgnoringTheRangeEndsNormally) {
    ScriptedServer server;
    server.addConnection(
        {Reply::AnswerAndClose("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nentire")});
    HttpClient client;
    client.ByteRange = "2-3";
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(client.StatusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(body, "entire");
}

struct StatusCase {
    const char* name;
    const char* answer;
    const char* statusLine;
    int code;
};

class HttpClientStatusError : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpClientStatusError, FailsWithTheStatusLineForBothRequests) {
    const StatusCase& c = GetParam();
    for (bool get : {false, true}) {
        ScriptedServer server;
        server.addConnection({Reply::AnswerAndClose(c.answer)});
        HttpClient client;
        std::string body;
        const HttpFailure failure = CatchFailure([&] {
            if (get)
                FetchInto(client, server.url("/f"), body);
            else
                client.Probe(server.url("/f"));
        });
        EXPECT_EQ(failure.Kind(), HttpFailureKind::Status) << c.name;
        EXPECT_EQ(std::string(failure.what()), c.statusLine) << c.name;
        EXPECT_EQ(failure.Code(), c.code) << c.name;
        EXPECT_EQ(client.StatusLine(), c.statusLine);
        EXPECT_EQ(body, "") << "a refused answer's body never reaches the caller's buffer";
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpClientStatusError,
    ::testing::Values(
        StatusCase{"NotModified", "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP/1.1 304 Not Modified",
                   304},
        // Redirects that name no place to go, or a kind that is not followed.
        StatusCase{"Moved", "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 301 Moved Permanently", 301},
        StatusCase{"MultipleChoices",
                   "HTTP/1.1 300 Multiple Choices\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 300 Multiple Choices", 300},
        StatusCase{"SeeOther", "HTTP/1.1 303 See Other\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 303 See Other", 303},
        StatusCase{"Temporary", "HTTP/1.1 307 Temporary Redirect\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 307 Temporary Redirect", 307},
        StatusCase{"OkWithLocation",
                   "HTTP/1.1 200 OK\r\nLocation: http://elsewhere/\r\nContent-Length: 2\r\n\r\nok",
                   "HTTP/1.1 200 OK", 200},
        StatusCase{"PartialWithLocation",
                   "HTTP/1.1 206 Partial Content\r\nLocation: /y\r\nContent-Length: 2\r\n\r\nok",
                   "HTTP/1.1 206 Partial Content", 206},
        StatusCase{"NotFound", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nnope",
                   "HTTP/1.0 404 Not Found", 404},
        StatusCase{"ProxyAuth",
                   "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.0 407 Proxy Authentication Required", 407},
        StatusCase{"ServerError", "HTTP/1.0 500 Internal Server Error\r\n\r\n",
                   "HTTP/1.0 500 Internal Server Error", 500},
        StatusCase{"NotANumber", "HTTP/1.0 abc Strange\r\n\r\n", "HTTP/1.0 abc Strange", -1},
        StatusCase{"Switching", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
                   "HTTP/1.1 101 Switching Protocols", 101}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientAnswer, RangeNotSatisfiableCarriesItsBodyAndKeepsTheConnection) {
    ScriptedServer server;
    server.addConnection(
        {Reply::Keep("HTTP/1.1 416 Requested Range Not Satisfiable\r\nConnection: keep-alive\r\n"
                     "Content-Length: 14\r\n\r\nout of range\r\n"),
         Reply::Keep(kOk206)});
    HttpClient client;
    client.ByteRange = "5000-6000";
    std::string body;
    const HttpFailure failure = CatchFailure([&] { FetchInto(client, server.url("/f"), body); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::Status);
    EXPECT_EQ(std::string(failure.what()), "HTTP/1.1 416 Requested Range Not Satisfiable");
    EXPECT_EQ(failure.Code(), 416);
    EXPECT_EQ(failure.Body(), "out of range\r\n");
    EXPECT_EQ(body, "");
    // The body was read, so the kept connection serves the next request.
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClientAnswer, StatusErrorWithAShortBodyIsStillTheStatusError) {
    ScriptedServer server;
    server.addConnection(
        {Reply::AnswerAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\npartial")});
    HttpClient client;
    std::string body;
    const HttpFailure failure = CatchFailure([&] { FetchInto(client, server.url("/f"), body); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::Status);
    EXPECT_EQ(failure.Body(), "partial");
}

TEST(HttpClientAnswer, CloseBeforeTheStatusLineIsAClosedConnection) {
    for (const std::string bytes : {"", "HTTP/1.1 200 O"}) {
        ScriptedServer server;
        server.addConnection({Reply::AnswerAndClose(bytes)});
        HttpClient client;
        const HttpFailure failure = CatchFailure([&] { client.Probe(server.url("/f")); });
        EXPECT_EQ(failure.Kind(), HttpFailureKind::ClosedConnection);
        EXPECT_EQ(std::string(failure.what()), "Connection Closed Gracefully.");
    }
}

TEST(HttpClientAnswer, CloseInsideTheHeaderBlockEndsTheBlock) {
    ScriptedServer server;
    server.addConnection(
        {Reply::AnswerAndClose("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Half")});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(client.HeaderValue("Content-Type"), "text/plain");
    EXPECT_EQ(body, "");
}

TEST(HttpClientAnswer, BareLineFeedsEndLines) {
    ScriptedServer server;
    server.addConnection(
        {Reply::AnswerAndClose("HTTP/1.0 206 Partial Content\nContent-Length: 3\n\nabc")});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(client.StatusLine(), "HTTP/1.0 206 Partial Content");
    EXPECT_EQ(body, "abc");
}

TEST(HttpClientAnswer, LineLengthLimit) {
    const std::string longest = "HTTP/1.0 200 " + std::string(16384 - 13, 'x');
    {
        ScriptedServer server;
        server.addConnection({Reply::AnswerAndClose(longest + "\r\nContent-Length: 0\r\n\r\n")});
        HttpClient client;
        client.Probe(server.url("/f"));
        EXPECT_EQ(client.StatusLine(), longest);
    }
    {
        ScriptedServer server;
        server.addConnection({Reply::AnswerAndClose(longest + "x\r\n\r\n")});
        HttpClient client;
        const HttpFailure failure = CatchFailure([&] { client.Probe(server.url("/f")); });
        EXPECT_EQ(failure.Kind(), HttpFailureKind::LineTooLong);
        EXPECT_EQ(std::string(failure.what()), "Max line length exceeded.");
    }
    {
        // An endless line without a line end fails as well, without holding it all.
        ScriptedServer server;
        server.addConnection(
            {Reply::Stall("HTTP/1.0 200 OK\r\nX-Long: " + std::string(100000, 'y'))});
        HttpClient client;
        const HttpFailure failure = CatchFailure([&] { client.Probe(server.url("/f")); });
        EXPECT_EQ(failure.Kind(), HttpFailureKind::LineTooLong);
    }
}

// ---------------------------------------------------------------- bodies

struct BodyCase {
    const char* name;
    std::string answer;
    std::string body;
};

class HttpClientBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpClientBody, ReadWholeEvenInSmallPieces) {
    const BodyCase& c = GetParam();
    for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
        ScriptedServer server;
        server.addConnection({Reply::Slowly(c.answer, piece, 0ms)});
        HttpClient client;
        std::string body;
        FetchInto(client, server.url("/f"), body);
        EXPECT_EQ(body, c.body) << c.name << " in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Framing, HttpClientBody,
    ::testing::Values(
        BodyCase{"ByLength",
                 "HTTP/1.0 206 Partial Content\r\nContent-Length: 11\r\n\r\nhello world",
                 "hello world"},
        BodyCase{"ByLengthIgnoresExtraBytes",
                 "HTTP/1.0 206 Partial Content\r\nContent-Length: 5\r\n\r\nhello world", "hello"},
        BodyCase{"ZeroLength", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        BodyCase{"UntilClose", "HTTP/1.0 200 OK\r\n\r\nall of it\r\nand more",
                 "all of it\r\nand more"},
        BodyCase{"LengthNotANumber", "HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\nuntil close",
                 "until close"},
        BodyCase{"LengthBeyondSixtyFourBits",
                 "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nuntil close",
                 "until close"},
        BodyCase{"Chunked",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6 ; ext\r\n "
                 "world\r\n0\r\n\r\n",
                 "hello world"},
        BodyCase{"ChunkedHexAndTrailer",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, "
                 "chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n\r\n",
                 "abcdefghijklmnopqrstuvwxyz"},
        BodyCase{"ChunkedIsCaseSensitive",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                 "3\r\nabc\r\n0\r\n\r\n"},
        BodyCase{"ChunkedWins",
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                 "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientBody, ChunkedBodyKeepsTheConnectionUsable) {
    ScriptedServer server;
    server.addConnection(
        {Reply::Keep(
             "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n0\r\n\r\n"),
         Reply::Keep(kOk206)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/a"), body);
    FetchInto(client, server.url("/b"), body);
    EXPECT_EQ(body, "abchello");
    EXPECT_EQ(server.connectionCount(), 1);
}

class HttpClientShortBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpClientShortBody, IsAClosedConnectionWithThePartialBody) {
    const BodyCase& c = GetParam();
    ScriptedServer server;
    server.addConnection({Reply::AnswerAndClose(c.answer)});
    HttpClient client;
    std::string body;
    const HttpFailure failure = CatchFailure([&] { FetchInto(client, server.url("/f"), body); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::ClosedConnection) << c.name;
    EXPECT_EQ(std::string(failure.what()), "Connection Closed Gracefully.");
    EXPECT_EQ(body, c.body) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Framing, HttpClientShortBody,
    ::testing::Values(
        BodyCase{"ByLength", "HTTP/1.0 206 Partial Content\r\nContent-Length: 100\r\n\r\nonly this",
                 "only this"},
        BodyCase{"InsideAChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
                 "abc"},
        BodyCase{"BeforeTheLastChunk",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "abc"},
        BodyCase{"AfterChunkData", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc",
                 "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller that refuses every body: a fetch whose answer is not its range.
class RefusingSink : public BodySink {
public:
    bool Accept(const AnswerHead&) override { return false; }
    void Take(const char*, std::size_t) override { ADD_FAILURE() << "a refused body was taken"; }
};

TEST(HttpClientBody, BodiesThatAreNotTakenAreReadOnlyALittle) {
    const std::string big(kMaxUnwrittenBody + 1, 'b');
    const std::string small(100, 's');
    struct Case {
        const char* name;
        std::string answer;
        bool refuse; // the caller refuses the accepted answer
        bool fails;  // the request fails (else ends normally)
        bool kept;   // the connection serves the next request
    } cases[] = {
        {"RefusedByLength",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
             std::to_string(big.size()) + "\r\n\r\n" + big,
         true, true, false},
        {"RefusedUntilClose", "HTTP/1.1 200 OK\r\n\r\n" + big + big, true, true, false},
        {"RefusedChunked",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: "
         "chunked\r\n\r\n10001\r\n" +
             big + "\r\n0\r\n\r\n",
         true, true, false},
        {"RefusedSmall",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 100\r\n\r\n" + small, true,
         false, true},
        {"ErrorStatusLong",
         "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: keep-alive\r\n"
         "Content-Length: " +
             std::to_string(big.size()) + "\r\n\r\n" + big,
         false, true, false},
    };
    for (const Case& c : cases) {
        ScriptedServer server;
        server.addConnection({Reply::Keep(c.answer), Reply::Keep(kOk206)});
        server.addConnection({Reply::Keep(kOk206)});
        HttpClient client;
        RefusingSink refusing;
        std::string body;
        MemoryBodySink memory(body);
        BodySink& sink = c.refuse ? static_cast<BodySink&>(refusing) : memory;
        bool failed = false;
        try {
            client.Fetch(server.url("/f"), sink);
        } catch (const HttpFailure& failure) {
            failed = true;
            if (c.refuse) {
                EXPECT_EQ(failure.Kind(), HttpFailureKind::BodyTooLong) << c.name;
            } else {
                EXPECT_EQ(failure.Kind(), HttpFailureKind::Status) << c.name;
                EXPECT_EQ(failure.Body().size(), kMaxUnwrittenBody) << c.name;
            }
        }
        EXPECT_EQ(failed, c.fails) << c.name;
        std::string next;
        FetchInto(client, server.url("/g"), next);
        EXPECT_EQ(next, "hello") << c.name;
        EXPECT_EQ(server.connectionCount(), c.kept ? 1 : 2) << c.name;
    }
}

TEST(HttpClientBody, InterimAnswersAreCapped) {
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "HTTP/1.1 100 Continue\r\n\r\n";
    for (const bool oneMore : {false, true}) {
        ScriptedServer server;
        server.addConnection({Reply::AnswerAndClose(
            twenty + (oneMore ? "HTTP/1.1 100 Continue\r\n\r\n" : "") + std::string(kOk206))});
        HttpClient client;
        std::string body;
        if (oneMore) {
            EXPECT_EQ(CatchFailure([&] { FetchInto(client, server.url("/f"), body); }).Kind(),
                      HttpFailureKind::Protocol);
        } else {
            FetchInto(client, server.url("/f"), body);
            EXPECT_EQ(body, "hello");
        }
    }
}

// ---------------------------------------------------------------- redirects

TEST(HttpClientRedirect, FollowedAcrossServersWithTheRangeAndTheSameMethod) {
    ScriptedServer first, second;
    second.addConnection({Reply::Keep(RedirectAnswer(308, "g.bin")), Reply::Keep(kOk206)});
    first.addConnection({Reply::Keep(RedirectAnswer(302, second.url("/x/f.bin")))});
    first.addConnection({Reply::Keep("HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\n")});
    HttpClient client;
    client.ByteRange = "5-9";
    std::string body;
    FetchInto(client, first.url("/f.bin"), body);
    EXPECT_EQ(body, "hello") << "a redirect's own body is not the caller's";
    EXPECT_EQ(client.FinalUrl(), second.url("/x/g.bin"));
    EXPECT_EQ(client.RedirectsFollowed(), 2);
    ASSERT_TRUE(second.waitForRequests(2));
    EXPECT_EQ(second.requests()[1].head, DirectHead("GET", "/x/g.bin", HostPort(second), "5-9"));
    EXPECT_EQ(second.connectionCount(), 1) << "the redirect's kept connection serves the next";
    client.Probe(first.url("/f.bin#again"));
    EXPECT_EQ(client.FinalUrl(), first.url("/f.bin#again")) << "no redirect this time";
}

TEST(HttpClientRedirect, LoopsTooManyAndHttpsToHttpAreNotFollowed) {
    struct Case {
        const char* name;
        std::function<std::string(ScriptedServer&)> script; // returns the URL to ask
        const char* message;
    };
    const Case cases[] = {
        {"loop",
         [](ScriptedServer& s) {
             s.addConnection(
                 {Reply::Keep(RedirectAnswer(301, "/b")), Reply::Keep(RedirectAnswer(302, "/a"))});
             return s.url("/a");
         },
         "The server's redirects go round in a loop (back to http://127.0.0.1:"},
        {"sixteen",
         [](ScriptedServer& s) {
             std::vector<Reply> replies;
             for (int i = 1; i <= 16; ++i)
                 replies.push_back(Reply::Keep(RedirectAnswer(307, "/r" + std::to_string(i))));
             s.addConnection(replies);
             return s.url("/r0");
         },
         "The server redirected more than 15 times in a row (the last time to http://"},
        {"https to http",
         [](ScriptedServer& s) {
             s.addConnection({Reply::Keep(RedirectAnswer(301, s.url("/plain")))});
             static std::unique_ptr<TlsFront> front;
             front = std::make_unique<TlsFront>(s.port());
             return front->url("/f");
         },
         "The server redirected from https to unencrypted http (http://127.0.0.1:"},
        {"control characters",
         [](ScriptedServer& s) {
             s.addConnection({Reply::Keep(RedirectAnswer(302, "/a\x01\x1b[2Jb"))});
             return s.url("/a");
         },
         "The server redirected to an address that cannot be followed: it holds control "
         "characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        HttpClient client;
        const std::string url = c.script(server);
        std::string body;
        const HttpFailure failure = CatchFailure([&] { FetchInto(client, url, body); });
        EXPECT_EQ(failure.Kind(), HttpFailureKind::Redirect);
        EXPECT_EQ(std::string(failure.what()).rfind(c.message, 0), 0u) << failure.what();
    }
}

TEST(HttpClientRedirect, ALocationOfAHundredKibIsAnOverLongLine) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(RedirectAnswer(302, "/" + std::string(100 << 10, 'a')))});
    HttpClient client;
    const HttpFailure failure = CatchFailure([&] { client.Probe(server.url("/f")); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::LineTooLong);
    EXPECT_EQ(std::string(failure.what()), "Max line length exceeded.");
}

// ---------------------------------------------------------------- failures before sending

TEST(HttpClientFailure, UnknownSchemeWithoutAnyPortSendsNothing) {
    HttpClient client;
    const HttpFailure failure = CatchFailure([&] { client.Probe("ftp://127.0.0.1/f"); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::UnknownScheme);
    EXPECT_EQ(std::string(failure.what()), "Unknown Protocol");
}

TEST(HttpClientFailure, UnknownSchemeTakesThePreviousPort) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kOk206), Reply::Keep(kOk206)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/a"), body);
    FetchInto(client, "ftp://127.0.0.1/b", body);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.requests()[1].head, DirectHead("GET", "/b", HostPort(server), ""));
}

TEST(HttpClientFailure, RefusedPort) {
    // A port held by a socket that does not listen refuses every connection.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &len), 0);
    const int port = ntohs(address.sin_port);
    HttpClient client;
    const HttpFailure failure =
        CatchFailure([&] { client.Probe("http://127.0.0.1:" + std::to_string(port) + "/f"); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::Socket);
    EXPECT_EQ(failure.Code(), 10061);
    EXPECT_EQ(std::string(failure.what()), "Socket Error # 10061\r\nConnection refused.");
    ::close(holder);
}

TEST(HttpClientFailure, ResolverFailuresMapToTheirCodes) {
    const struct {
        int result;
        int code;
        const char* description;
    } cases[] = {
        {EAI_NONAME, 11001, "Host not found."},
        {EAI_AGAIN, 11002, ""},
        {EAI_FAIL, 11003, ""},
        {EAI_NODATA, 11004, ""}, // a name without an address
    };
    for (const auto& c : cases) {
        HttpClient client;
        std::string asked;
        client.SetResolver([&](const std::string& host, in_addr&) {
            asked = host;
            return c.result;
        });
        const HttpFailure failure = CatchFailure([&] { client.Probe("http://files.example/f"); });
        EXPECT_EQ(asked, "files.example");
        EXPECT_EQ(failure.Kind(), HttpFailureKind::Socket);
        EXPECT_EQ(failure.Code(), c.code);
        EXPECT_EQ(std::string(failure.what()),
                  "Socket Error # " + std::to_string(c.code) + "\r\n" + c.description);
    }
}

TEST(HttpClientFailure, AbortEndsAStalledLookupAtOnceAndAbandonedLookupsShareOneThread) {
    const int before = LookupThreadsStarted();
    {
        StalledResolver stalled;
        HttpClient client;
        client.SetResolver(stalled.Function());
        // As Resume and Pause, again and again, against a dead name server.
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::thread aborter([&] {
                std::this_thread::sleep_for(100ms);
                while (!stalled.Asked())
                    std::this_thread::sleep_for(1ms);
                client.Abort();
            });
            const HttpFailure failure =
                CatchFailure([&] { client.Probe("http://stalled.example/f"); });
            EXPECT_EQ(failure.Code(), 10004);
            aborter.join();
            client.ClearAbort();
            EXPECT_EQ(LookupThreadsStarted() - before, 1) << "attempt " << attempt;
        }
    }
    // Once the name server answers, the next lookup runs.
    HttpClient client;
    client.SetResolver([](const std::string&, in_addr&) { return EAI_NONAME; });
    const HttpFailure failure = CatchFailure([&] { client.Probe("http://later.example/f"); });
    EXPECT_EQ(failure.Code(), 11001);
    EXPECT_EQ(LookupThreadsStarted() - before, 2);
}

TEST(HttpClientFailure, AnAddressReadInMoreThanOneWaySendsNothing) {
    // A proxy or the resolver reads 010.0.0.1 as 8.0.0.1, the certificate
    // check as 10.0.0.1.
    ScriptedServer proxy;
    HttpClient client;
    client.ProxyServer = "127.0.0.1";
    client.ProxyPort = proxy.port();
    EXPECT_EQ(std::string(CatchFailure([&] { client.Probe("http://010.0.0.1/f"); }).what()),
              "The server address 010.0.0.1 can be read in more than one way; write it as four "
              "decimal numbers without leading zeros.");
    for (const char* host : {"10.0.0.01", "0x0a.0.0.1", "10.1", "167772161"})
        EXPECT_EQ(CatchFailure([&] { client.Probe("http://" + std::string(host)); }).Kind(),
                  HttpFailureKind::Address);
    EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST(HttpClientFailure, PortThatIsNoNumber) {
    HttpClient client;
    const HttpFailure failure = CatchFailure([&] { client.Probe("http://127.0.0.1:http/f"); });
    EXPECT_EQ(failure.Kind(), HttpFailureKind::Socket);
    EXPECT_EQ(failure.Code(), 10049);
}

// ---------------------------------------------------------------- time-out, abort, SIGPIPE

TEST(HttpClientTimeout, StalledServerEndsWithConnectionTimedOut) {
    for (const std::string before : {"", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"}) {
        ScriptedServer server;
        server.addConnection({Reply::Stall(before)});
        HttpClient client;
        client.SetReadTimeout(200ms);
        std::string body;
        const HttpFailure failure =
            CatchFailure([&] { FetchInto(client, server.url("/f"), body); });
        EXPECT_EQ(failure.Kind(), HttpFailureKind::Socket);
        EXPECT_EQ(failure.Code(), 10060);
        EXPECT_EQ(std::string(failure.what()), "Socket Error # 10060\r\nConnection timed out.");
        EXPECT_TRUE(server.waitForClosed(1)) << "the timed-out connection is closed";
    }
}

TEST(HttpClientTimeout, SlowButSteadyServerIsNoTimeout) {
    ScriptedServer server;
    server.addConnection(
        {Reply::Slowly("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nslow", 8, 250ms)});
    HttpClient client;
    client.SetReadTimeout(800ms); // less than the whole answer takes
    std::string body;
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(body, "slow");
}

TEST(HttpClientAbort, AbortFromAnotherThreadEndsAStalledReadPromptly) {
    ScriptedServer server;
    server.addConnection({Reply::Stall("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc")});
    server.addConnection({Reply::AnswerAndClose(kOk206)});
    HttpClient client; // the default read time-out of a minute
    std::thread aborter([&] {
        server.waitForRequests(1);
        std::this_thread::sleep_for(100ms);
        client.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string body;
    const HttpFailure failure = CatchFailure([&] { FetchInto(client, server.url("/f"), body); });
    const auto took = std::chrono::steady_clock::now() - start;
    aborter.join();
    EXPECT_EQ(failure.Kind(), HttpFailureKind::Socket);
    EXPECT_EQ(failure.Code(), 10004);
    EXPECT_EQ(std::string(failure.what()), "Socket Error # 10004\r\nInterrupted system call.");
    EXPECT_LT(took, 10s) << "watchdog: the abort, not the time-out, ended the request";
    EXPECT_TRUE(server.waitForClosed(1));

    // Sticky: a later request fails at once without connecting.
    const HttpFailure again = CatchFailure([&] { FetchInto(client, server.url("/f"), body); });
    EXPECT_EQ(again.Code(), 10004);
    EXPECT_EQ(server.connectionCount(), 1);

    client.ClearAbort();
    body.clear();
    FetchInto(client, server.url("/f"), body);
    EXPECT_EQ(body, "hello");
}

TEST(HttpClientAbort, AbortEndsAConnectThatHangs) {
    // A listener whose backlog is full drops further connection attempts, so
    // the next connect waits for the system's own time-out.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);

    HttpClient client;
    std::thread aborter([&] {
        std::this_thread::sleep_for(300ms);
        client.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const HttpFailure failure = CatchFailure([&] {
        client.Probe("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/f");
    });
    const auto took = std::chrono::steady_clock::now() - start;
    aborter.join();
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    EXPECT_EQ(failure.Code(), 10004);
    EXPECT_LT(took, 10s) << "watchdog";
}

// Restores the signal disposition that the test program had.
struct DefaultSigpipe {
    DefaultSigpipe() { previous = std::signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigpipe() { std::signal(SIGPIPE, previous); }
    void (*previous)(int);
};

TEST(HttpClientSigpipe, ResetPeerIsASocketErrorNotADeadProgram) {
    DefaultSigpipe dfl; // a write that raised SIGPIPE would kill this test program
    for (int round = 0; round < 3; ++round) {
        ScriptedServer server;
        Reply reset = Reply::ResetAfter("");
        reset.waitForRequest = false;
        server.addConnection({reset});
        HttpClient client;
        try {
            client.Probe(server.url("/f"));
            ADD_FAILURE() << "a reset connection gave an answer";
        } catch (const HttpFailure& failure) {
            EXPECT_TRUE(failure.Kind() == HttpFailureKind::Socket ||
                        failure.Kind() == HttpFailureKind::ClosedConnection)
                << failure.what();
        }
    }
}

TEST(HttpClientSigpipe, WritesAfterTheResetArrivedFailWithReset) {
    DefaultSigpipe dfl;
    ScriptedServer server;
    // The reset follows the first request, so it can never arrive while the
    // connection is still being made.
    server.addConnection({Reply::ResetAfter("")});
    AbortSignal abort;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    TcpConnection connection("127.0.0.1", loopback, server.port(), abort);
    connection.SendAll("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(server.waitForClosed(1));
    std::this_thread::sleep_for(50ms);
    int failures = 0;
    for (int i = 0; i < 3; ++i) {
        try {
            connection.SendAll("GET / HTTP/1.0\r\n\r\n");
        } catch (const HttpFailure& failure) {
            ++failures;
            EXPECT_EQ(failure.Code(), 10054) << failure.what();
        }
    }
    EXPECT_EQ(failures, 3);
}

} // namespace
