// What the shell relies on beyond the shared parsing cases: origins (including blob URLs), the
// elision of default ports, host lower-casing and IDNA, and input the fuzzer found hard.
#include "foundation/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace merrowin::url {
namespace {

struct OriginCase {
    const char* input;
    const char* origin;
};

TEST(UrlOrigin, SerialisesTupleAndOpaqueOrigins) {
    const OriginCase cases[] = {
        {"https://app.merrowin.no/ledger?x=1#y", "https://app.merrowin.no"},
        {"https://user:secret@app.merrowin.no:443/", "https://app.merrowin.no"},
        {"HTTP://APP.Merrowin.NO:8080/a", "http://app.merrowin.no:8080"},
        {"http://[::1]:47800/", "http://[::1]:47800"},
        {"wss://push.example:443/socket", "wss://push.example"},
        {"ftp://files.example:21/x", "ftp://files.example"},
        {"file:///C:/Users/ola/report.pdf", "null"},
        {"mailto:post@merrowin.no", "null"},
        {"about:blank", "null"},
        {"merrowin-shell://close", "null"},
        {"blob:https://app.merrowin.no/3f2a-11", "https://app.merrowin.no"},
        {"blob:http://127.0.0.1:47800/3f2a", "http://127.0.0.1:47800"},
        {"blob:file:///tmp/x", "null"},
        {"blob:ws://app.merrowin.no/x", "null"},
        {"blob:not a url", "null"},
    };
    for (const auto& c : cases) {
        auto url = parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
}

struct PortCase {
    const char* input;
    std::optional<std::uint16_t> port;
    const char* href;
};

TEST(UrlPort, DropsTheSchemesDefaultPortOnly) {
    const PortCase cases[] = {
        {"http://h:80/", std::nullopt, "http://h/"},   {"http://h:0080/", std::nullopt, "http://h/"},
        {"https://h:443", std::nullopt, "https://h/"}, {"https://h:80/", 80, "https://h:80/"},
        {"ws://h:443/", 443, "ws://h:443/"},           {"wss://h:443/", std::nullopt, "wss://h/"},
        {"ftp://h:21/", std::nullopt, "ftp://h/"},     {"web+app://h:80/", 80, "web+app://h:80/"},
        {"http://h:65535/", 65535, "http://h:65535/"}, {"http://h:/", std::nullopt, "http://h/"},
    };
    for (const auto& c : cases) {
        auto url = parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->port(), c.port) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
    EXPECT_FALSE(parse("http://h:65536/"));
    EXPECT_FALSE(parse("http://h:8o/"));
}

struct HostCase {
    const char* input;
    const char* host;  // nullptr: the URL does not parse
};

TEST(UrlHost, LowerCasesAndAppliesIdna) {
    const HostCase cases[] = {
        {"https://APP.Merrowin.NO/", "app.merrowin.no"},
        {"https://\uFF21PP.merrowin.no/", "app.merrowin.no"},  // fullwidth A
        {"https://B\u00FCcher.Example/", "xn--bcher-kva.example"},
        {"https://fa\u00DF.example/", "xn--fa-hia.example"},  // ß is kept (non-transitional)
        {"https://%C3%A9xample.no/", "xn--xample-9ua.no"},
        {"https://a\u3002b.no/", "a.b.no"},  // an ideographic full stop separates labels
        // Hyphens anywhere are allowed (CheckHyphens is off).
        {"https://\u00E9-.no/", "xn----9fa.no"},
        {"https://-\u00E9.no/", "xn----bga.no"},
        {"https://ab--\u00E9.no/", "xn--ab---epa.no"},
        // Without STD3 rules any ASCII that is not forbidden may sit beside non-ASCII.
        {"https://\u00E9!.no/", "xn--!-9fa.no"},
        {"https://\u00E9-_.no/", "xn---_-9ia.no"},
        {"https://\u00E9\uFF3F-.no/", "xn--_--9ia.no"},  // a fullwidth low line maps to '_' too
        {"https://\u00E9%00.no/", nullptr},              // a NUL must not end the domain early
        // Symbols UTS #46 allows although IDNA2008 does not, alone and with a deviation character.
        {"https://\u2603.net/", "xn--n3h.net"},
        {"https://\u2615\u00DF.no/", "xn--zca561q.no"},
        // ASCII domains are only lower-cased; A-labels in a non-ASCII domain must be valid.
        {"https://XN--pokxncvks.no/", "xn--pokxncvks.no"},
        {"https://\u00E9.xn--pokxncvks/", nullptr},
        {"https://\u00E9.XN--BCHER-KVA/", "xn--9ca.xn--bcher-kva"},
        {"https://a\u200Db.\u00E9/", nullptr},  // a joiner outside its context
        {"https://\u00A0.no/", nullptr},        // maps to a space
        {"https://\xC3\x28.no/", nullptr},      // ill-formed UTF-8 becomes U+FFFD
        {"https://0x7F.1/", "127.0.0.1"},
        {"https://[0:0::FFFF:7f00:1]/", "[::ffff:7f00:1]"},
    };
    for (const auto& c : cases) {
        auto url = parse(c.input);
        if (!c.host) {
            EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->host(), c.host) << c.input;
    }
}

struct HrefCase {
    const char* input;
    const char* href;
};

// Inputs that once broke an invariant the fuzzer checks, and ill-formed UTF-8.
TEST(UrlInput, HandlesHostileInput) {
    const HrefCase cases[] = {
        {"http://h/\xFF", "http://h/%EF%BF%BD"},
        {"http://h/\xC3\t\xA9", "http://h/%EF%BF%BD%EF%BF%BD"},  // a tab never joins a sequence
        {"sc:\xE2\x82", "sc:%EF%BF%BD"},
        {"web+app:/.//x", "web+app:/.//x"},
        {"web+app:/..//x", "web+app:/.//x"},
    };
    for (const auto& c : cases) {
        auto url = parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
        auto again = parse(url->href());
        ASSERT_TRUE(again) << c.input;
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(UrlComponents, AreViewsOfTheHref) {
    auto base = parse("https://app.merrowin.no/ledger/2024/?page=2#top");
    ASSERT_TRUE(base);
    auto url = parse("../invoices?id=7#line", &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://app.merrowin.no/ledger/invoices?id=7#line");
    EXPECT_EQ(url->path(), "/ledger/invoices");
    EXPECT_EQ(url->query(), "id=7");
    EXPECT_EQ(url->fragment(), "line");
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());

    auto mail = parse("mailto:post@merrowin.no?subject=Hei");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "post@merrowin.no");
    EXPECT_EQ(mail->host(), std::nullopt);
    EXPECT_EQ(parse("file:///x")->host(), "");
}

}  // namespace
}  // namespace merrowin::url
