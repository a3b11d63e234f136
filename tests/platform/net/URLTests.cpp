#include "platform/net/URL.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(URLTest, PartsOfAbsoluteURLs) {
    struct Row {
        std::string text;
        std::string string;
        std::string scheme;
        std::string host;
        std::optional<int> port;
        std::optional<int> effectivePort;
        std::string path;
        std::optional<std::string> query;
    };
    for (const Row& row : std::vector<Row>{
             {"http://a.test", "http://a.test/", "http", "a.test", std::nullopt, 80, "/", std::nullopt},
             {"HTTPS://Hub.Test:8443/a/b?x=1&y=%20#frag", "https://Hub.Test:8443/a/b?x=1&y=%20#frag", "https",
              "Hub.Test", 8443, 8443, "/a/b", "x=1&y=%20"},
             {"https://a.test:0443/", "https://a.test:443/", "https", "a.test", 443, 443, "/", std::nullopt},
             {"http://user:secret@a.test/p", "http://user:secret@a.test/p", "http", "a.test", std::nullopt, 80, "/p",
              std::nullopt},
             {"http://[::1]:8080/p", "http://[::1]:8080/p", "http", "::1", 8080, 8080, "/p", std::nullopt},
             {"http://a.test/x/../y/./z", "http://a.test/y/z", "http", "a.test", std::nullopt, 80, "/y/z",
              std::nullopt},
             {"git+ssh://a.test/r", "git+ssh://a.test/r", "git+ssh", "a.test", std::nullopt, std::nullopt, "/r",
              std::nullopt},
         }) {
        SCOPED_TRACE(row.text);
        const auto url = URL::parse(row.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->string(), row.string);
        EXPECT_EQ(url->scheme(), row.scheme);
        EXPECT_EQ(url->host(), row.host);
        EXPECT_EQ(url->port(), row.port);
        EXPECT_EQ(url->effectivePort(), row.effectivePort);
        EXPECT_EQ(url->path(), row.path);
        EXPECT_EQ(url->query(), row.query);
    }
    EXPECT_TRUE(URL::parse("http://u:p@a.test/")->hasUserInfo());
    EXPECT_FALSE(URL::parse("http://a.test/")->hasUserInfo());
}

TEST(URLTest, TextsThatAreNoAbsoluteURL) {
    for (const std::string& text : std::vector<std::string>{"", "a.test/path", "/relative", "proxy.test:3128", "mailto:x", "http://",
                                   "http://:80/", "http://a.test:99999/", "http://a b.test/", "http://a.test/a b",
                                   "http://a.test/\n", std::string("http://a.test\0.evil.test/", 25)}) {
        EXPECT_EQ(URL::parse(text), std::nullopt) << text;
    }
    // The transport takes some characters as they are; the encoded form does not.
    EXPECT_TRUE(URL::parse("http://a.test/b{c}").has_value());
    for (const char* text : {"http://a.test/b{c}", "http://a.test/\xC3\xA9", "http://a.test/%zz", "http://a.test/%4"}) {
        EXPECT_EQ(URL::parseEncoded(text), std::nullopt) << text;
    }
    EXPECT_TRUE(URL::parseEncoded("https://u:p@a.test:1/x%2Fy?q=[1]&r=!$'()*+,;=:@#f~").has_value());
}

TEST(URLTest, OriginsTreatDefaultPortsAsWrittenOnes) {
    struct Row {
        std::string a;
        std::string b;
        bool same;
    };
    for (const Row& row : std::vector<Row>{
             {"http://a.test/x", "http://a.test:80/y?z", true},
             {"https://a.test/", "https://a.test:443/", true},
             {"https://A.Test/", "https://a.test/", true},
             {"https://user:pw@a.test/", "https://a.test/", true},
             {"http://[::1]/", "http://[::1]:80/", true},
             {"http://a.test/", "https://a.test/", false},
             {"http://a.test/", "http://a.test:8080/", false},
             {"https://a.test:80/", "http://a.test/", false},
             {"http://a.test/", "http://b.a.test/", false},
             {"http://a.test/", "http://a.test.evil/", false},
             // No default port, no origin: nothing matches it, not even itself.
             {"foo://a.test/", "foo://a.test/", false},
         }) {
        EXPECT_EQ(sameOrigin(*URL::parse(row.a), *URL::parse(row.b)), row.same) << row.a << " vs " << row.b;
        EXPECT_EQ(sameOrigin(*URL::parse(row.b), *URL::parse(row.a)), row.same) << row.b << " vs " << row.a;
    }
    EXPECT_EQ(URL::parse("HTTPS://User@Hub.Test/x")->origin(), "https://hub.test:443");
    EXPECT_EQ(URL::parse("http://[::1]:8080/")->origin(), "http://[::1]:8080");
    EXPECT_EQ(URL::parse("foo://a.test/")->origin(), std::nullopt);
}

TEST(URLTest, ReferencesResolveAgainstABase) {
    const auto base = URL::parse("https://a.test/one/two/three?q=1");
    ASSERT_TRUE(base.has_value());
    struct Row {
        std::string reference;
        std::optional<std::string> expected;
    };
    for (const Row& row : std::vector<Row>{
             {"four", "https://a.test/one/two/four"},
             {"../four", "https://a.test/one/four"},
             {"../../../../four", "https://a.test/four"},
             {"./four/./five/..", "https://a.test/one/two/four/"},
             {"/root", "https://a.test/root"},
             {"?other=2", "https://a.test/one/two/three?other=2"},
             {"//b.test/p", "https://b.test/p"},
             {"http://c.test:81/", "http://c.test:81/"},
             // Blanks of a relative reference are encoded, as redirect targets are.
             {"a b", "https://a.test/one/two/a%20b"},
             {"http://bad host/", std::nullopt},
         }) {
        const auto resolved = base->resolving(row.reference);
        EXPECT_EQ(resolved ? std::optional(resolved->string()) : std::nullopt, row.expected) << row.reference;
    }
}

TEST(URLTest, PathSegmentsArePercentEncoded) {
    EXPECT_EQ(percentEncodedPath("my folder/file #1?.bin"), "my%20folder/file%20%231%3F.bin");
    EXPECT_EQ(percentEncodedPath("a%b/\xC3\xA9"), "a%25b/%C3%A9");
    EXPECT_EQ(percentEncodedPath("keep/-._~!$&'()*+,;=:@"), "keep/-._~!$&'()*+,;=:@");
    EXPECT_EQ(percentEncodedPath(std::string("nul\0[x]", 7)), "nul%00%5Bx%5D");
    EXPECT_EQ(hostInURL("::1"), "[::1]");
    EXPECT_EQ(hostInURL("[::1]"), "[::1]");
    EXPECT_EQ(hostInURL("proxy.test"), "proxy.test");
}

TEST(URLTest, PercentDecodingRoundTripsAndRefusesBrokenEscapes) {
    const std::string raw = "my folder/\xC3\xA9 100%";
    EXPECT_EQ(percentDecoded(percentEncodedPath(raw)), raw);
    EXPECT_EQ(percentDecoded("AbC%5fdEf-123"), "AbC_dEf-123");
    EXPECT_EQ(percentDecoded("a%2"), std::nullopt);
    EXPECT_EQ(percentDecoded("a%zz"), std::nullopt);
    EXPECT_EQ(percentDecoded("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace platform
