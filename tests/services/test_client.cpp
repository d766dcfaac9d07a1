// The service client: wire form, reply reading, and posts against a local service.
#include "client.h"
#include "encoding.h"
#include "testservice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdlib.h>

using namespace pellumin::services;
using pellumin::testing::Reply;
using pellumin::testing::Scheme;
using pellumin::testing::TestService;
using namespace std::chrono_literals;

namespace {

// Gives each test its own scratch folder for certificate files and removes the whole tree
// afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        std::string t =
            (std::filesystem::temp_directory_path() / "pellumin-client-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in t's buffer in place, so t then holds the created name;
        // path stays empty when creation fails.
        path = ::mkdtemp(t.data()) ? t : std::string();
    }
    ~TempDir() {
        // The error code absorbs removal failures, so teardown never throws.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Every test sets the variables it needs; none leaks into the next.
struct CleanEnv {
    // Clearing in the constructor as well covers values already set in the shell before the tests
    // ran.
    CleanEnv() {
        ::unsetenv("PELLUMIN_CA_FILE");
        ::unsetenv("PELLUMIN_ALLOW_HTTP");
    }
    ~CleanEnv() {
        ::unsetenv("PELLUMIN_CA_FILE");
        ::unsetenv("PELLUMIN_ALLOW_HTTP");
    }
};

} // namespace

// Each case pins one encoding rule. '&', '=', '+', '%' and '~' are escaped with upper-case hex,
// while '*', '-', '.' and '_' pass through. Each byte of a multibyte letter is escaped separately.
// A space becomes '+' in names as well as values. Entries without '=' or with an empty name are
// dropped, an empty value is kept, and an empty list gives an empty body.
TEST(WireForm, EncodesFieldsExactly) {
    struct Case {
        FieldList fields;
        std::string body;
    } cases[] = {
        {{"feedback=a&b=c d"}, "feedback=a%26b%3Dc+d"},
        {{"v=1+1%"}, "v=1%2B1%25"},
        {{"v=\xC3\xA9~*-._"}, "v=%C3%A9%7E*-._"},
        {{"cmd=check", "abc", "=abc", "x=1"}, "cmd=check&x=1"},
        {{"a=", "b=line\r\nnext"}, "a=&b=line%0D%0Anext"},
        {{"n a!me=v"}, "n+a%21me=v"},
        {{}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncodeFields(c.fields), c.body);
}

// CR, LF and CRLF each end one line. A final break adds no empty line, but an empty line between
// two breaks is kept, so "a\r\r\n" counts a lone CR and then a CRLF. Empty text gives no lines at
// all.
TEST(ReplyText, SplitsAtEveryLineBreak) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"<version>1.7</version>\r\n<url></url>\r\n", {"<version>1.7</version>", "<url></url>"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\n", {"a", ""}},
        {"", {}},
        {"\n", {""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitReplyLines(c.text), c.lines) << c.text;
}

// The line must be exactly <tag>value</tag> with nothing around it. The requested tag matches
// regardless of its case, but upper-case tags in the line never match. Spaces inside the value are
// kept. A missing closing tag, an empty tag or an empty line gives "". Nested markup comes back as
// raw text.
TEST(ReplyText, TagValueTakesOnlyExactLowerCaseTags) {
    struct Case {
        std::string line, tag, value;
    } cases[] = {
        {"<version>1.7</version>", "version", "1.7"},
        {"<version>1.7</version>", "VERSION", "1.7"},
        {"<VERSION>1.7</VERSION>", "version", ""},
        {" <version>1.7</version>", "version", ""},
        {"<version>1.7</version> ", "version", ""},
        {"<version> 1.7 </version>", "version", " 1.7 "},
        {"<version></version>", "version", ""},
        {"<version>", "version", ""},
        {"<url></url>", "url", ""},
        {"<version>1.7</version>", "", ""},
        {"", "version", ""},
        {"<a><b>x</b></a>", "a", "<b>x</b>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TagValue(c.line, c.tag), c.value) << c.line << " / " << c.tag;
}

// CharsetOf lower-cases the name, drops quotes and tolerates a missing space after ';'.
// DecodeToUtf8 treats an empty charset as UTF-8 and replaces invalid bytes with U+FFFD. ASCII text
// under an unknown charset comes back unchanged rather than failing.
TEST(ReplyText, DecodesByTheNamedCharset) {
    EXPECT_EQ(CharsetOf("text/plain; charset=ISO-8859-1"), "iso-8859-1");
    EXPECT_EQ(CharsetOf("text/plain;charset=\"UTF-8\""), "utf-8");
    EXPECT_EQ(CharsetOf("text/plain"), "");
    EXPECT_EQ(DecodeToUtf8("Caf\xE9", "iso-8859-1"), "Caf\xC3\xA9");
    EXPECT_EQ(DecodeToUtf8("Caf\xC3\xA9", ""), "Caf\xC3\xA9");
    EXPECT_EQ(DecodeToUtf8("\x80", "windows-1252"), "\xE2\x82\xAC");
    // Bytes that are not UTF-8 do not pass through as they are.
    EXPECT_EQ(DecodeToUtf8("a\xFF"
                           "b",
                           "utf-8"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(DecodeToUtf8("ok", "no-such-charset"), "ok");
}

// The CA variable points the client at the service's self-signed certificate; without it the TLS
// handshake would fail, as the later certificate test shows.
TEST(Post, SendsTheFormAndTheHeadersOverTls) {
    CleanEnv env;
    TempDir dir;
    TestService svc(Scheme::Https, dir.path);
    ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
    svc.setReply("/php/check2.php", Reply{.body = "<version>1.7</version>\r\n"});
    svc.setReply("/php/feedback.php", Reply{.body = "OK"});

    // The space, the hyphen and the '=' inside a value produce the "+", "+-+" and "%3D" seen in
    // the expected body below.
    const FieldList fields{"cmd=check", "appname=BRINDLEX - Pellumin", "os=x=y"};
    EXPECT_EQ(PostCheckRequest(svc.url("/php/check2.php"), fields), "<version>1.7</version>\r\n");
    EXPECT_EQ(PostFeedbackRequest(svc.url("/php/feedback.php"), fields), "OK");

    // requests() copies the log in arrival order, so index 0 is the check post and index 1 is the
    // feedback post.
    const auto got = svc.requests();
    ASSERT_EQ(got.size(), 2u);
    for (const auto &r : got) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
        EXPECT_EQ(r.body, "cmd=check&appname=BRINDLEX+-+Pellumin&os=x%3Dy");
    }
    EXPECT_EQ(got[0].path, "/php/check2.php");
    // Only the check post asks to close the connection; the feedback post must not send that
    // header value.
    EXPECT_EQ(got[0].header("Connection"), "close");
    EXPECT_EQ(got[1].path, "/php/feedback.php");
    EXPECT_NE(got[1].header("Connection"), "close");
}

// Every case reuses the path "/r" by replacing its reply. Status 404 and 302 still return the body
// instead of throwing, a Latin-1 body is converted to UTF-8, and a gzip body arrives unpacked.
TEST(Post, ReadsRepliesOfEveryForm) {
    CleanEnv env;
    TempDir dir;
    TestService svc(Scheme::Https, dir.path);
    ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
    const std::string latin = "<important>Caf\xE9</important>\n";
    struct Case {
        const char *name;
        Reply reply;
        std::string expected;
    } cases[] = {
        {"plain utf-8", Reply{.body = "a\r\nb"}, "a\r\nb"},
        {"no charset", Reply{.body = "Caf\xC3\xA9", .contentType = "text/plain"}, "Caf\xC3\xA9"},
        {"latin-1", Reply{.body = latin, .contentType = "text/plain; charset=ISO-8859-1"},
         "<important>Caf\xC3\xA9</important>\n"},
        {"gzip", Reply{.body = "<version>1.7</version>\n", .gzip = true},
         "<version>1.7</version>\n"},
        {"404 page", Reply{.status = 404, .body = "<html>gone</html>", .contentType = "text/html"},
         "<html>gone</html>"},
        {"redirect not followed",
         Reply{.status = 302, .body = "moved", .contentType = "text/plain"}, "moved"},
    };
    for (auto &c : cases) {
        svc.setReply("/r", c.reply);
        EXPECT_EQ(PostCheckRequest(svc.url("/r"), {"a=b"}), c.expected) << c.name;
    }
    // Exactly one request per case shows there are neither retries nor a follow-up request for the
    // 302.
    EXPECT_EQ(svc.requests().size(), std::size(cases));
}

TEST(Post, BrokenOrHostileRepliesAreTransportFailures) {
    CleanEnv env;
    TempDir dir;
    TestService svc(Scheme::Https, dir.path);
    ::setenv("PELLUMIN_CA_FILE", svc.caFile().c_str(), 1);
    // 1 << 20 is 1048576, so the body is 1048577 bytes, one byte over the limit. Gzipped, the same
    // body is tiny on the wire, so the second case only fails if the limit is applied after
    // unpacking.
    const std::string big((1u << 20) + 1, 'x');
    struct Case {
        const char *name;
        Reply reply;
    } cases[] = {
        {"over 1 MiB", Reply{.body = big}},
        {"over 1 MiB once unpacked", Reply{.body = big, .gzip = true}},
        {"closed mid-reply", Reply{.body = std::string(4000, 'y'), .cutAfter = 1000}},
        {"no data for 3 s", Reply{.body = "abcdef", .stallAfter = 2, .stall = 6s}},
        {"headers only after 12 s", Reply{.body = "late", .delay = 12s}},
        {"a byte every 2 s", Reply{.body = std::string(20, 'z'), .trickle = 2s}},
    };
    // The slow cases run side by side; each stays within the 10 s bound of one attempt.
    std::vector<std::future<std::pair<bool, double>>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = "/case" + std::to_string(i);
        svc.setReply(path, cases[i].reply);
        // Each case runs on its own thread. svc is captured by reference and outlives every run
        // because each future is drained with get() below.
        runs.push_back(std::async(std::launch::async, [&svc, path] {
            const auto t0 = std::chrono::steady_clock::now();
            bool threw = false;
            try {
                PostCheckRequest(svc.url(path), {"a=b"});
            } catch (const TransportError &) {
                threw = true;
            }
            return std::make_pair(
                threw,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }));
    }
    // The cases fail in different ways. If the client waited out the 6 s stall, the rest of the
    // data would arrive and the post would succeed. The 12 s delay exceeds the bound outright.
    // Trickling 20 bytes at 2 s each takes about 38 s, so only a total time limit, not an idle
    // limit, stops it.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto [threw, seconds] = runs[i].get();
        EXPECT_TRUE(threw) << cases[i].name;
        // The 11.5 s limit leaves 1.5 s above the 10 s bound for six runs scheduled side by side.
        EXPECT_LT(seconds, 11.5) << cases[i].name;
    }
}

TEST(Post, CertificatesAreVerifiedAndPlainHttpNeedsConsent) {
    CleanEnv env;
    TempDir dir;
    TestService tls(Scheme::Https, dir.path);
    TestService plain(Scheme::Http);
    tls.setReply("/p", Reply{.body = "tls"});
    plain.setReply("/p", Reply{.body = "plain"});

    // No trust for the self-signed certificate: the attempt fails, nothing is sent.
    EXPECT_THROW(PostCheckRequest(tls.url("/p"), {"a=b"}), TransportError);
    // An empty log shows the handshake failed before any HTTP request, so the fields never left
    // the client.
    EXPECT_TRUE(tls.requests().empty());

    // A bad address or scheme is a transport failure too.
    EXPECT_THROW(PostCheckRequest("ftp://127.0.0.1/p", {"a=b"}), TransportError);
    EXPECT_THROW(PostCheckRequest("https://", {"a=b"}), TransportError);

    // PostWithFallback receives only host and path. When TLS is trusted it succeeds over HTTPS
    // whatever the HTTP flag says. Against the plain service, TLS fails and plain HTTP is tried
    // only when the flag is "1"; "0" counts as no consent. Success cases use the feedback kind and
    // failure cases the check kind, so both kinds go through the fallback.
    struct Case {
        const char *allowHttp;
        bool trustTls;
        TestService *service;
        const char *reply; // nullptr: TransportError
    } cases[] = {
        {nullptr, true, &tls, "tls"},      {"1", true, &tls, "tls"},
        {nullptr, false, &plain, nullptr}, {"0", false, &plain, nullptr},
        {"1", false, &plain, "plain"},
    };
    for (const Case &c : cases) {
        tls.clearRequests();
        plain.clearRequests();
        if (c.allowHttp)
            ::setenv("PELLUMIN_ALLOW_HTTP", c.allowHttp, 1);
        else
            ::unsetenv("PELLUMIN_ALLOW_HTTP");
        if (c.trustTls)
            ::setenv("PELLUMIN_CA_FILE", tls.caFile().c_str(), 1);
        else
            ::unsetenv("PELLUMIN_CA_FILE");
        const std::string what =
            std::string(c.allowHttp ? c.allowHttp : "unset") + (c.reply ? c.reply : " fails");
        if (c.reply) {
            EXPECT_EQ(PostWithFallback(PostKind::Feedback, c.service->host(), "/p", {"a=b"}),
                      c.reply)
                << what;
        } else {
            EXPECT_THROW(PostWithFallback(PostKind::Check, c.service->host(), "/p", {"a=b"}),
                         TransportError)
                << what;
        }
        // Plain HTTP never carries the fields unless allowed.
        const bool plainUsed = !plain.requests().empty();
        // With the TLS service as target, plain must also stay untouched: a TLS success never
        // posts a second time over HTTP.
        EXPECT_EQ(plainUsed, c.service == &plain && c.reply != nullptr) << what;
    }
}

TEST(Post, RefusedConnectionFailsFast) {
    CleanEnv env;
    int port;
    {
        // The service ends with this scope, so nothing listens on the saved port and connecting
        // there is refused.
        TestService gone(Scheme::Http);
        port = gone.port();
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(PostCheckRequest("http://127.0.0.1:" + std::to_string(port) + "/p", {"a=b"}),
                 TransportError);
    // Failing within 3.5 s shows a refusal is not retried and does not wait out a connect timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3500ms);
}
