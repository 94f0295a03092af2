// The remembered server credential and the cookie store, through the client
// and the scripted server.

#include "Answers.h"
#include "BodyCollect.h"
#include "support/ScriptedServer.h"
#include "support/TlsFront.h"

#include "http/CookieStore.h"
#include "http/HttpClient.h"
#include "http/ServerCredential.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using Reply = ScriptedServer::Reply;

const std::string kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n"
    "Connection: keep-alive\r\nContent-Length: 12\r\n\r\nlog in first";
const std::string kOk =
    "HTTP/1.1 206 Partial Content\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";
// The same answer to a HEAD request, which has no body.
const std::string kOkHead =
    "HTTP/1.1 206 Partial Content\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n";

// The value of a header in a recorded request head; empty when absent.
std::string RequestHeader(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

bool HasHeader(const std::string& head, const std::string& name) {
    return head.find("\r\n" + name + ": ") != std::string::npos;
}

HttpFailureKind FailureKindOf(const std::function<void()>& request) {
    try {
        request();
    } catch (const HttpFailure& failure) {
        return failure.Kind();
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpFailureKind::Socket;
}

// ---------------------------------------------------------------- credential

TEST(HttpCredential, BasicChallengeIsAnsweredAtOnceAndTheCredentialKept) {
    ScriptedServer server;
    server.addConnection(
        {Reply::Keep(kChallenge), Reply::Keep(kOk), Reply::Keep(kOkHead), Reply::Keep(kOkHead)});
    HttpClient client;
    client.UserName = "Aladdin";
    client.Password = "open sesame";
    client.ByteRange = "0-";
    std::string body;
    FetchInto(client, server.url("/f"), body); // the 401 is answered by the same request
    EXPECT_EQ(client.StatusLine(), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(body, "ok") << "the 401 answer's body is not the caller's";

    client.Probe(server.url("/f"));
    client.UserName.clear(); // the remembered credential outlives the inputs
    client.Password.clear();
    client.Probe(server.url("/f"));
    ASSERT_TRUE(server.waitForRequests(4));
    const auto requests = server.requests();
    EXPECT_FALSE(HasHeader(requests[0].head, "Authorization"))
        << "nothing is sent before a server asks";
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(RequestHeader(requests[i].head, "Authorization"),
                  "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
        // Right after Range, before anything else.
        EXPECT_NE(requests[i].head.find("Range: bytes=0-\r\nAuthorization: Basic "),
                  std::string::npos);
    }
    EXPECT_EQ(server.connectionCount(), 1);
}

// A further connection of the download sends the credential the server
// asked the first for, and both keep one cookie store.
TEST(HttpCredential, AFurtherConnectionOfTheDownloadSharesCredentialAndCookies) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kChallenge),
                          Reply::Keep("HTTP/1.1 200 OK\r\nSet-Cookie: id=7\r\n"
                                      "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n"),
                          Reply::Keep(kOkHead)});
    server.addConnection({Reply::Keep("HTTP/1.1 200 OK\r\nSet-Cookie: more=8\r\n"
                                      "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n")});
    HttpClient first;
    first.UserName = "Aladdin";
    first.Password = "open sesame";
    std::string body;
    FetchInto(first, server.url("/f"), body);
    HttpClient added;
    added.JoinDownloadOf(first);
    FetchInto(added, server.url("/f"), body);
    first.Probe(server.url("/f"));
    ASSERT_TRUE(server.waitForRequests(4));
    const auto requests = server.requests();
    const auto& ofAdded = requests[2];
    const auto& lastOfFirst = requests[3];
    EXPECT_EQ(ofAdded.connection, 2);
    EXPECT_EQ(RequestHeader(ofAdded.head, "Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(RequestHeader(ofAdded.head, "Cookie"), "id=7");
    EXPECT_EQ(RequestHeader(lastOfFirst.head, "Cookie"), "id=7; more=8");
}

TEST(HttpCredential, AProbeRepeatsWithoutReadingABody) {
    ScriptedServer server;
    server.addConnection({Reply::Keep("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: basic\r\n"
                                      "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n"),
                          Reply::Keep(kOkHead)});
    HttpClient client;
    client.UserName = "u";
    client.Password = "p";
    client.Probe(server.url("/f"));
    EXPECT_EQ(client.StatusCode(), 206);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(RequestHeader(server.requests()[1].head, "Authorization"), "Basic dTpw");
}

TEST(HttpCredential, APasswordTheServerKeepsRefusingIsReportedAfterThreeAttempts) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kChallenge), Reply::Keep(kChallenge), Reply::Keep(kChallenge),
                          Reply::Keep(kOk)});
    HttpClient client;
    client.UserName = "u";
    client.Password = "wrong";
    std::string body;
    try {
        FetchInto(client, server.url("/f"), body);
        ADD_FAILURE() << "a refused password was taken";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.Kind(), HttpFailureKind::Status);
        EXPECT_EQ(std::string(failure.what()),
                  "The server refused the user name and password (HTTP/1.1 401 Unauthorized).");
    }
    EXPECT_EQ(body, "");
    FetchInto(client, server.url("/f"), body);
    ASSERT_TRUE(server.waitForRequests(4));
    const auto requests = server.requests();
    EXPECT_FALSE(HasHeader(requests[0].head, "Authorization"));
    EXPECT_TRUE(HasHeader(requests[1].head, "Authorization"));
    EXPECT_TRUE(HasHeader(requests[2].head, "Authorization"));
    EXPECT_FALSE(HasHeader(requests[3].head, "Authorization")) << "a refused password is dropped";
}

TEST(HttpCredential, GoesOnlyToTheServerThatAskedForIt) {
    ScriptedServer asking;
    ScriptedServer other;
    asking.addConnection({Reply::Keep(kChallenge), Reply::Keep(kOk)});
    asking.addConnection({Reply::Keep(kOk)});
    asking.addConnection({Reply::Keep(kOk)});
    other.addConnection({Reply::Keep(kOk)});
    HttpClient client;
    client.UserName = "user";
    client.Password = "pass";
    std::string body;
    FetchInto(client, asking.url("/f"), body);
    client.CredentialUrl = asking.url("/f");  // the download's own server, as the worker sets it
    FetchInto(client, other.url("/f"), body); // another port
    // The same address under another name is another server too.
    FetchInto(client, "http://localhost:" + std::to_string(asking.port()) + "/f", body);
    FetchInto(client, asking.url("/f"), body);
    ASSERT_TRUE(other.waitForRequests(1));
    ASSERT_TRUE(asking.waitForRequests(4));
    EXPECT_EQ(asking.connectionCount(), 3);
    EXPECT_FALSE(HasHeader(other.requests()[0].head, "Authorization"));
    EXPECT_FALSE(HasHeader(asking.requests()[2].head, "Authorization"));
    EXPECT_EQ(RequestHeader(asking.requests()[1].head, "Authorization"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(RequestHeader(asking.requests()[3].head, "Authorization"), "Basic dXNlcjpwYXNz");
}

TEST(HttpCredential, MayGoOnlyWhereTheDownloadsOwnUrlLeads) {
    struct Case {
        Origin home, target;
        bool mayGo;
    };
    const Case cases[] = {
        {{"http", "files.example", 80}, {"http", "files.example", 80}, true},
        {{"http", "files.example", 80}, {"https", "files.example", 443}, true},
        {{"http", "files.example", 8080}, {"https", "files.example", 443}, true},
        {{"http", "files.example", 80}, {"https", "files.example", 8443}, false},
        {{"https", "files.example", 443}, {"http", "files.example", 80}, false},
        {{"http", "files.example", 80}, {"http", "files.example", 8080}, false},
        {{"http", "files.example", 80}, {"http", "cdn.files.example", 80}, false},
        {{"http", "", 0}, {"http", "", 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CredentialMayGoTo(c.home, c.target), c.mayGo)
            << c.home.scheme << "://" << c.home.host << ":" << c.home.port << " -> "
            << c.target.scheme << "://" << c.target.host << ":" << c.target.port;
}

TEST(HttpCredential, OneAnHttpsServerAskedForNeverGoesOutOverHttp) {
    // http://127.0.0.1:<port> moves its download to https on 443, whose
    // server asks for the password.
    ScriptedServer plain, secure;
    std::unique_ptr<TlsFront> front;
    try {
        front = std::make_unique<TlsFront>(secure.port(), true, 443);
    } catch (const std::runtime_error&) {
        GTEST_SKIP()
            << "port 443 on 127.0.0.1 cannot be had here (it needs root, and it must be free)";
    }
    const std::string moved = "https://127.0.0.1/f";
    plain.addConnection({Reply::Keep(RedirectAnswer(302, moved))});
    plain.addConnection({Reply::Keep(RedirectAnswer(302, moved))});
    secure.addConnection({Reply::Keep("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n"
                                      "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n"),
                          Reply::Keep(kOkHead)});
    secure.addConnection({Reply::Keep(kOkHead)});
    HttpClient client;
    client.UserName = "u";
    client.Password = "p";
    client.CredentialUrl = plain.url("/f");
    client.Probe(plain.url("/f"));
    client.Probe(plain.url("/f")); // the download's URL again, as the next run asks it
    EXPECT_EQ(client.StatusCode(), 206);
    ASSERT_TRUE(plain.waitForRequests(2));
    for (const auto& request : plain.requests())
        EXPECT_FALSE(HasHeader(request.head, "Authorization")) << "sent in clear text";
    ASSERT_TRUE(secure.waitForRequests(3));
    EXPECT_FALSE(HasHeader(secure.requests()[0].head, "Authorization"));
    EXPECT_EQ(RequestHeader(secure.requests()[1].head, "Authorization"), "Basic dTpw");
    EXPECT_EQ(RequestHeader(secure.requests()[2].head, "Authorization"), "Basic dTpw")
        << "sent ahead to the origin that asked";
}

TEST(HttpCredential, UserInformationInTheUrlIsTakenUpLikeSetCredentials) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kChallenge), Reply::Keep(kOk)});
    HttpClient client;
    const std::string url = "http://joe:pw@127.0.0.1:" + std::to_string(server.port()) + "/f";
    std::string body;
    FetchInto(client, url, body);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_FALSE(HasHeader(server.requests()[0].head, "Authorization"));
    EXPECT_EQ(RequestHeader(server.requests()[1].head, "Authorization"), "Basic am9lOnB3");
}

struct RefusedCase {
    const char* name;
    std::string answer;
    std::string password;
};

class HttpCredentialRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HttpCredentialRefused, StatusErrorAndNothingRemembered) {
    const RefusedCase& c = GetParam();
    ScriptedServer server;
    server.addConnection({Reply::Keep(c.answer), Reply::Keep(kOk)});
    HttpClient client;
    client.UserName = "user";
    client.Password = c.password;
    std::string body;
    EXPECT_EQ(FailureKindOf([&] { FetchInto(client, server.url("/f"), body); }),
              HttpFailureKind::Status);
    EXPECT_EQ(client.StatusCode(), 401);
    client.Password = "now set";
    FetchInto(client, server.url("/f"), body);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_FALSE(HasHeader(server.requests()[1].head, "Authorization"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpCredentialRefused,
    ::testing::Values(
        RefusedCase{"EmptyPassword", kChallenge, ""},
        RefusedCase{"BlankPassword", kChallenge, " \t "},
        RefusedCase{
            "OnlyOtherSchemes",
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n"
            "WWW-Authenticate: Basicish\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
            "secret"},
        RefusedCase{
            "NoChallenge",
            "HTTP/1.1 401 Unauthorized\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
            "secret"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpCredential, BlankPasswordLaterKeepsTheRememberedCredential) {
    ScriptedServer server;
    server.addConnection({Reply::Keep(kChallenge), Reply::Keep(kOk), Reply::Keep(kOk)});
    HttpClient client;
    client.UserName = "first";
    client.Password = "one";
    std::string body;
    FetchInto(client, server.url("/f"), body);
    client.Password = " ";
    FetchInto(client, server.url("/f"), body);
    ASSERT_TRUE(server.waitForRequests(3));
    EXPECT_EQ(RequestHeader(server.requests()[2].head, "Authorization"), "Basic Zmlyc3Q6b25l");
}

TEST(HttpCredential, CredentialAndCookiesThroughAProxyInHeaderOrder) {
    ScriptedServer proxy;
    proxy.addConnection(
        {Reply::Keep("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\nSet-Cookie: s=1\r\n"
                     "Proxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n"),
         Reply::Keep(kOkHead)});
    HttpClient client;
    client.ProxyServer = "127.0.0.1";
    client.ProxyPort = proxy.port();
    client.ProxyUser = "pu";
    client.ProxyPass = "pp";
    client.UserName = "u";
    client.Password = "p";
    client.ByteRange = "0-";
    client.Probe("http://files.example/d/f.bin");
    ASSERT_TRUE(proxy.waitForRequests(2));
    EXPECT_EQ(proxy.connectionCount(), 1);
    const std::string head = proxy.requests()[1].head;
    EXPECT_NE(head.find("\r\nRange: bytes=0-\r\nAuthorization: Basic dTpw\r\n"
                        "Proxy-Authorization: Basic cHU6cHA=\r\nCookie: s=1\r\n\r\n"),
              std::string::npos)
        << head;
}

// ---------------------------------------------------------------- cookies

// A client that talks to one scripted proxy, so that requests may name any host.
struct ProxiedClient {
    ScriptedServer proxy;
    HttpClient client;
    explicit ProxiedClient(std::vector<Reply> replies) {
        proxy.addConnection(std::move(replies));
        client.ProxyServer = "127.0.0.1";
        client.ProxyPort = proxy.port();
    }
    // The Cookie header of request `index`.
    std::string CookieOf(std::size_t index) {
        EXPECT_TRUE(proxy.waitForRequests(index + 1));
        return RequestHeader(proxy.requests().at(index).head, "Cookie");
    }
};

std::string OkSetting(const std::string& setCookies) {
    return "HTTP/1.1 200 OK\r\n" + setCookies +
           "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n";
}

TEST(HttpCookies, SetCookieIsSentBackToTheHost) {
    ProxiedClient p({Reply::Keep(OkSetting("Set-Cookie: id=7; path=/\r\n")), Reply::Keep(kOk),
                     Reply::Keep(kOkHead)});
    std::string body;
    FetchInto(p.client, "http://h.example/a/f", body);
    FetchInto(p.client, "http://h.example/other/g", body);
    p.client.Probe("http://h.example/");
    EXPECT_EQ(p.CookieOf(0), "");
    EXPECT_EQ(p.CookieOf(1), "id=7");
    EXPECT_EQ(p.CookieOf(2), "id=7");
}

TEST(HttpCookies, PathMustBeAPrefixOfTheDirectory) {
    ProxiedClient p({Reply::Keep(OkSetting("Set-Cookie: deep=1; Path=\"/a/b/\"\r\n"
                                           "Set-cookie2: shallow=2\r\n")),
                     Reply::Keep(kOk), Reply::Keep(kOk), Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://h.example/a/b/c/set", body);
    FetchInto(p.client, "http://h.example/a/b/c/d/file", body);
    FetchInto(p.client, "http://h.example/a/file?x=/a/b/c/", body);
    FetchInto(p.client, "http://h.example/file", body);
    EXPECT_EQ(p.CookieOf(1), "deep=1; shallow=2");
    EXPECT_EQ(p.CookieOf(2), "shallow=2");
    EXPECT_EQ(p.CookieOf(3), "shallow=2");
}

TEST(HttpCookies, EmptyCookiesAreKeptButNeverSentAndSecureOnesNeedHttps) {
    ProxiedClient p({Reply::Keep(OkSetting("Set-Cookie: s=1; secure\r\nSet-Cookie: e=\r\n"
                                           "Set-Cookie: plain=2\r\n")),
                     Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://h.example/f", body);
    FetchInto(p.client, "http://h.example/f", body);
    EXPECT_EQ(p.CookieOf(1), "plain=2");
    EXPECT_EQ(p.client.Cookies().All().size(), 2u); // the secure one came over http
}

TEST(HttpCookies, DomainsThatDoNotFitTheHostAreRefused) {
    ProxiedClient p({Reply::Keep(OkSetting("Set-Cookie: foreign=1; domain=other.example\r\n"
                                           "Set-Cookie: leak=1; domain=example.com\r\n"
                                           "Set-Cookie: tld=1; domain=com\r\n")),
                     Reply::Keep(kOk), Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://badexample.com/f", body); // example.com is not its parent
    FetchInto(p.client, "http://example.com/f", body);
    FetchInto(p.client, "http://other.example/f", body);
    EXPECT_EQ(p.CookieOf(1), "");
    EXPECT_EQ(p.CookieOf(2), "");
    EXPECT_TRUE(p.client.Cookies().Empty());
}

TEST(HttpCookies, ParentDomainCookiesGoToSubdomainsButNotLookalikes) {
    ProxiedClient p(
        {Reply::Keep(OkSetting("Set-Cookie: c=1\r\nSet-Cookie: d=2; domain=.A.com\r\n")),
         Reply::Keep(kOk), Reply::Keep(kOk), Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://a.com/f", body);
    FetchInto(p.client, "http://a.com.evil.net/f", body);
    FetchInto(p.client, "http://www.a.com/f", body);
    FetchInto(p.client, "http://xa.com/f", body);
    EXPECT_EQ(p.CookieOf(1), "");
    EXPECT_EQ(p.CookieOf(2), "c=1; d=2");
    EXPECT_EQ(p.CookieOf(3), "");
}

TEST(HttpCookies, AnIPv4HostOnlyMatchesItself) {
    ScriptedServer server;
    server.addConnection(
        {Reply::Keep(OkSetting("Set-Cookie: ip=1\r\nSet-Cookie: sub=2; domain=0.0.1\r\n")),
         Reply::Keep(kOk)});
    HttpClient client;
    std::string body;
    FetchInto(client, server.url("/f"), body);
    FetchInto(client, server.url("/f"), body);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(RequestHeader(server.requests()[1].head, "Cookie"), "ip=1");
}

TEST(HttpCookies, ExpiredCookiesAreRemovedBeforeTheNextRequest) {
    ProxiedClient p(
        {Reply::Keep(OkSetting("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n"
                               "Set-Cookie: d=4; max-age=3600\r\n"
                               "Set-Cookie: e=5; expires=Fri, 31 Dec 2100 23:59:59 GMT\r\n")),
         Reply::Keep(OkSetting(
             "Set-Cookie: a=1; max-age=0\r\n"
             "Set-Cookie: B=2; expires=Sun, 06 Nov 1994 08:49:37 GMT\r\n"
             "Set-Cookie: c=3; expires=Sunday, 06-Nov-94 08:49:37 GMT; max-age=3600\r\n")),
         Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://h.example/f", body);
    FetchInto(p.client, "http://h.example/f", body);
    FetchInto(p.client, "http://h.example/f", body);
    EXPECT_EQ(p.CookieOf(1), "a=1; b=2; c=3; d=4; e=5");
    EXPECT_EQ(p.CookieOf(2), "d=4; e=5");
}

TEST(HttpCookies, ReplacementKeepsThePlaceOfTheFirstArrival) {
    ProxiedClient p({Reply::Keep(OkSetting("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n")),
                     Reply::Keep(OkSetting("Set-Cookie: A=9\r\n")), Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://h.example/f", body);
    FetchInto(p.client, "http://H.Example/f", body);
    FetchInto(p.client, "http://h.example/f", body);
    EXPECT_EQ(p.CookieOf(2), "A=9; b=2");
}

TEST(HttpCookies, MostRecentlyAddedDomainComesFirst) {
    ProxiedClient p({Reply::Keep(OkSetting("Set-Cookie: a=1; domain=shop.example\r\n"
                                           "Set-Cookie: b=2\r\n")),
                     Reply::Keep(OkSetting("Set-Cookie: c=3; domain=shop.example\r\n")),
                     Reply::Keep(kOk)});
    std::string body;
    FetchInto(p.client, "http://www.shop.example/f", body);
    FetchInto(p.client, "http://www.shop.example/f", body);
    FetchInto(p.client, "http://www.shop.example/f", body);
    EXPECT_EQ(p.CookieOf(1), "b=2; a=1");
    EXPECT_EQ(p.CookieOf(2), "b=2; a=1; c=3");
}

TEST(HttpCookies, CookiesOfInterimAndRefusedAnswersAreKept) {
    ProxiedClient p(
        {Reply::Keep("HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\n"
                     "HTTP/1.1 404 Not Found\r\nSet-Cookie: late=2\r\nConnection: keep-alive\r\n"
                     "Content-Length: 0\r\n\r\n"),
         Reply::Keep(kOk)});
    std::string body;
    EXPECT_EQ(FailureKindOf([&] { FetchInto(p.client, "http://h.example/f", body); }),
              HttpFailureKind::Status);
    FetchInto(p.client, "http://h.example/f", body);
    EXPECT_EQ(p.CookieOf(1), "early=1; late=2");
}

} // namespace
