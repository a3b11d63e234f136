// JSON printing and pointing standard output at standard error.

#include "cli/contract/CLIJSON.hpp"
#include "cli/runner/StandardOutputRedirection.hpp"
#include "platform/net/SystemError.hpp"
#include "tests/support/OutputCapture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tolvane {
namespace {

using testing::OutputCapture;

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(CLIJSONTests, PrintsSortedPrettyJSONWithEscapedSlashesAndOneLineFeed) {
    OutputCapture out(1);
    nlohmann::json payload = nlohmann::json::object();
    payload["zeta"] = 1;
    payload["alpha"] = {{"z", "a/b"}, {"b", nlohmann::json::array()}};
    payload["at"] = cliJSONEncoder().dateValue(Date::fromMillisecondsSince1970(1'740'821'400'999));
    printJSON(payload);
    EXPECT_EQ(out.finish(),
              "{\n"
              "  \"alpha\" : {\n"
              "    \"b\" : [],\n"
              "    \"z\" : \"a\\/b\"\n"
              "  },\n"
              "  \"at\" : \"2025-03-01T09:30:00Z\",\n"
              "  \"zeta\" : 1\n"
              "}\n");
}

TEST(CLIJSONTests, EncodingFailureWritesNothing) {
    OutputCapture out(1);
    EXPECT_THROW(printJSON(nlohmann::json{{"value", std::nan("")}}), JSONEncodingError);
    EXPECT_EQ(out.finish(), "");
}

TEST(CLIJSONTests, PrintErrAndPrintOutWriteOneLineEach) {
    OutputCapture err(2);
    OutputCapture out(1);
    printErr("Progress: 50%");
    printOut("Deleted: \"a\"");
    printOut("");
    // Text keeps its own line breaks and gets one more.
    printOut("first\n  second");
    EXPECT_EQ(err.finish(), "Progress: 50%\n");
    EXPECT_EQ(out.finish(), "Deleted: \"a\"\n\nfirst\n  second\n");
}

TEST(CLIJSONTests, ScopedRedirectionSendsWorkOutputToStandardError) {
    const std::size_t descriptorsBefore = openDescriptorCount();
    OutputCapture err(2);
    OutputCapture out(1);
    std::fputs("before\n", stdout);  // buffered, not yet flushed
    const int result = withStandardOutputRedirectedToStandardError([] {
        std::fputs("during\n", stdout);
        std::fflush(stdout);
        EXPECT_EQ(std::system("echo child"), 0);  // a child program inherits descriptor 1
        return 42;
    });
    EXPECT_EQ(result, 42);
    std::fputs("after\n", stdout);
    EXPECT_EQ(out.finish(), "before\nafter\n");
    EXPECT_EQ(err.finish(), "during\nchild\n");
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(CLIJSONTests, ScopedRedirectionRestoresAndRethrowsOnFailure) {
    OutputCapture err(2);
    OutputCapture out(1);
    EXPECT_THROW(withStandardOutputRedirectedToStandardError([] {
                     std::fputs("during\n", stdout);
                     throw std::runtime_error("work failed");
                 }),
                 std::runtime_error);
    std::fputs("after\n", stdout);
    EXPECT_EQ(out.finish(), "after\n");
    EXPECT_EQ(err.finish(), "during\n");
}

TEST(CLIJSONTests, OperationErrorWinsOverARestorationFailure) {
    OutputCapture err(2);
    OutputCapture out(1);
    // The saved duplicate takes the lowest free descriptor; closing it inside
    // the operation makes the restoration fail.
    const int probe = ::dup(0);
    ::close(probe);
    try {
        withStandardOutputRedirectedToStandardError([probe] {
            ::close(probe);
            throw std::runtime_error("work failed");
        });
        FAIL() << "returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "work failed");
    }
    ::dup2(2, 1);  // descriptor 1 stayed on standard error; point it at the capture again
    const std::string errors = err.finish();
    out.finish();
    EXPECT_EQ(errors.rfind("Warning: stdout restoration failed: ", 0), 0u) << errors;
    EXPECT_EQ(errors.back(), '\n');
}

TEST(CLIJSONTests, RestorationFailureAfterSuccessIsThrown) {
    OutputCapture err(2);
    OutputCapture out(1);
    const int probe = ::dup(0);
    ::close(probe);
    EXPECT_THROW(withStandardOutputRedirectedToStandardError([probe] {
                     ::close(probe);
                     return 1;
                 }),
                 platform::SystemError);
    err.finish();
    out.finish();
}

TEST(CLIJSONTests, RedirectionObjectRestoresOnceAndNests) {
    const std::size_t descriptorsBefore = openDescriptorCount();
    OutputCapture err(2);
    OutputCapture out(1);
    {
        StandardOutputRedirection redirection(2);
        EXPECT_TRUE(redirection.isActive());
        std::fputs("object\n", stdout);
        withStandardOutputRedirectedToStandardError([] { std::fputs("nested\n", stdout); });
        std::fputs("still redirected\n", stdout);
        redirection.restore();
        EXPECT_FALSE(redirection.isActive());
        redirection.restore();  // nothing the second time
        std::fputs("restored\n", stdout);
    }
    {
        StandardOutputRedirection released(2);
        std::fputs("released\n", stdout);
    }
    std::fputs("end\n", stdout);
    EXPECT_EQ(out.finish(), "restored\nend\n");
    EXPECT_EQ(err.finish(), "object\nnested\nstill redirected\nreleased\n");
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace tolvane
