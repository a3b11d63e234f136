#include "base/ThrowingChannel.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace tolvane {
namespace {

TEST(ThrowingChannelTests, ValuesBeforeTheErrorArriveThenTheErrorIsThrown) {
    ThrowingChannel<std::string> channel;
    const auto sender = channel.sender();
    std::thread producer([sender] {
        sender.send("a");
        sender.send("b");
        sender.fail(std::make_exception_ptr(std::runtime_error("cut")));
        EXPECT_FALSE(sender.send("after"));
    });
    producer.join();
    EXPECT_EQ(channel.next(), "a");
    EXPECT_EQ(channel.next(), "b");
    EXPECT_THROW(
        {
            try {
                (void)channel.next();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "cut");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(ThrowingChannelTests, FinishEndsWithoutErrorAndTheConsumerEndingRunsTheHook) {
    ThrowingChannel<int> finished;
    finished.sender().send(1);
    finished.sender().finish();
    finished.sender().fail(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(finished.next(), 1);
    EXPECT_EQ(finished.next(), std::nullopt);

    std::optional<ChannelTermination> seen;
    {
        ThrowingChannel<int> dropped;
        dropped.sender().onTermination([&](ChannelTermination reason) { seen = reason; });
    }
    EXPECT_EQ(seen, ChannelTermination::cancelled);
}

}  // namespace
}  // namespace tolvane
