#include "platform/process/InterruptSignals.hpp"

#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(InterruptSignals, TheFirstSignalStopsTheWorkAndTheHandlersGoBackAfterwards) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        {
            const platform::InterruptSignals interrupts;
            EXPECT_FALSE(interrupts.stopToken().stop_requested());
            EXPECT_EQ(interrupts.received(), std::nullopt);
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(tolvane::testing::waitUntil([&] { return interrupts.stopToken().stop_requested(); }));
            EXPECT_EQ(interrupts.received(), signal);
        }
        struct sigaction after {};
        ::sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

}  // namespace
