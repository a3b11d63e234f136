#include "platform/net/SystemError.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(SystemErrorTest, URLErrorsAreNamedByCode) {
    struct Case {
        long code;
        const char* caseName;
        const char* description;
    };
    const Case cases[] = {
        {-1001, "timedOut", "The request timed out."},
        {-1003, "cannotFindHost", "A server with the specified hostname could not be found."},
        {-1004, "cannotConnectToHost", "Could not connect to the server."},
        {-1009, "notConnectedToInternet", "The Internet connection appears to be offline."},
        {-999, "cancelled", "cancelled"},
        {-1100, "code-1100", "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1100.)"},
        // Named codes outside the reported set are still reported by number.
        {-1002, "code-1002", "unsupported URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto error = SystemError::url(c.code);
        EXPECT_EQ(error.typeName(), "URLError");
        EXPECT_EQ(error.caseName(), c.caseName);
        EXPECT_EQ(error.description(), c.description);
        EXPECT_STREQ(error.what(), c.description);
    }
}

TEST(SystemErrorTest, OtherDomainsAndEquality) {
    const auto posix = SystemError::posix(ENOENT);
    EXPECT_EQ(posix.typeName(), "NSError");
    EXPECT_EQ(posix.caseName(), "NSPOSIXErrorDomain.2");
    EXPECT_EQ(posix.description(), "The operation couldn\u2019t be completed. No such file or directory");

    const auto http = SystemError::http(503);
    EXPECT_EQ(http.domain(), "HTTP");
    EXPECT_EQ(http.caseName(), "HTTP.503");
    EXPECT_EQ(http.description(), "The operation couldn\u2019t be completed. (HTTP error 503.)");

    // Equality ignores the underlying error but not the domain.
    auto underlying = std::make_shared<tolvane::GenericError>("T", "c", "detail");
    EXPECT_EQ(SystemError::url(-1001, underlying), SystemError::url(-1001));
    EXPECT_FALSE(SystemError::url(-1001) == SystemError::url(-1004));
    EXPECT_FALSE(SystemError(std::string(NSPOSIXErrorDomain), 60) == SystemError::http(60));
}

}  // namespace
}  // namespace platform
