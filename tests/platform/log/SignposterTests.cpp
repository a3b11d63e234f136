#include "platform/log/Signposter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"

namespace platform {
namespace {

std::vector<std::string> signpostMessages(const ScopedLogCapture& log) {
    std::vector<std::string> messages;
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.level, LogLevel::debug);
        EXPECT_EQ(record.subsystem, "com.tolvane.test");
        messages.push_back(record.message);
    }
    return messages;
}

TEST(Signposter, ScopedIntervalsWriteBeginAndEnd) {
    ScopedLogCapture log;
    const Signposter signposter("com.tolvane.test", std::string(Signposter::pointsOfInterest));
    {
        const auto interval = signposter.beginInterval("KMeans Clustering");
        EXPECT_EQ(signpostMessages(log), (std::vector<std::string>{"signpost_begin name=KMeans Clustering"}));
    }
    EXPECT_EQ(signpostMessages(log), (std::vector<std::string>{"signpost_begin name=KMeans Clustering",
                                                               "signpost_end name=KMeans Clustering"}));
}

TEST(Signposter, ExplicitIntervalsCarryTheirIdAndReportASecondEnd) {
    ScopedLogCapture log;
    const Signposter signposter("com.tolvane.test", "Stages");
    const auto first = signposter.beginInterval("Decode", signposter.makeSignpostID());
    const auto second = signposter.beginInterval("Decode", signposter.makeSignpostID());
    EXPECT_NE(first.id(), second.id());
    const auto copy = first;  // copies share whether the interval ended
    signposter.endInterval("Decode", second);
    signposter.endInterval("Decode", first);
    signposter.endInterval("Decode", copy);
    const std::string a = std::to_string(first.id().rawValue);
    const std::string b = std::to_string(second.id().rawValue);
    EXPECT_EQ(signpostMessages(log), (std::vector<std::string>{
                                         "signpost_begin name=Decode id=" + a,
                                         "signpost_begin name=Decode id=" + b,
                                         "signpost_end name=Decode id=" + b,
                                         "signpost_end name=Decode id=" + a,
                                         "signpost_end name=Decode id=" + a + " message=[Error] Interval already ended",
                                     }));
}

TEST(Signposter, ASwitchedOffSignposterWritesNothing) {
    ScopedLogCapture log;
    Signposter signposter("com.tolvane.test", "Stages", false);
    EXPECT_FALSE(signposter.isEnabled());
    const auto state = signposter.beginInterval("EncodeAudio", signposter.makeSignpostID());
    signposter.endInterval("EncodeAudio", state);
    { const auto interval = signposter.beginInterval("Scoped"); }
    EXPECT_TRUE(log.records().empty());

    // Switched on later, the interval is still open: its first end is a normal one.
    signposter.setEnabled(true);
    const Signposter copy = signposter;  // a copy takes the switch as it is now
    signposter.setEnabled(false);
    EXPECT_TRUE(copy.isEnabled());
    copy.endInterval("EncodeAudio", state);
    EXPECT_EQ(signpostMessages(log),
              (std::vector<std::string>{"signpost_end name=EncodeAudio id=" + std::to_string(state.id().rawValue)}));
}

}  // namespace
}  // namespace platform
