#include "platform/net/HttpHeaders.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(HttpHeadersTest, LooksUpCaseInsensitivelyAndReplacesEveryFieldOfAName) {
    HttpHeaders headers{{"Set-Cookie", "a=1"}, {"Accept", "*/*"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(headers.value("SET-COOKIE"), "a=1, b=2");
    EXPECT_EQ(headers.values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(headers.value("Cookie").has_value());

    headers.set("SET-COOKIE", "c=3");
    EXPECT_EQ(headers.fields(),
              (std::vector<HttpHeaders::Field>{{"SET-COOKIE", "c=3"}, {"Accept", "*/*"}}));

    headers.remove("accept");
    headers.add("X-A", "1");
    EXPECT_EQ(headers.fields(), (std::vector<HttpHeaders::Field>{{"SET-COOKIE", "c=3"}, {"X-A", "1"}}));
    EXPECT_TRUE(headers.contains("x-a"));
}

}  // namespace
}  // namespace platform
