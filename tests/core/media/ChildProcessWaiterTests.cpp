#include "core/media/ChildProcessWaiter.hpp"

#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ProcessConfiguration;
using platform::ProcessOutput;
using tolvane::ChildProcessWaiter;
using tolvane::GenericError;
using Clock = std::chrono::steady_clock;
using WaitEvent = ChildProcessWaiter::WaitEvent;

ProcessConfiguration shell(const std::string& script) {
    ProcessConfiguration configuration;
    configuration.executable = "/bin/sh";
    configuration.arguments = {"-c", script};
    configuration.standardInput = platform::ProcessInput::null();
    configuration.standardOutput = ProcessOutput::null();
    configuration.standardError = ProcessOutput::null();
    return configuration;
}

const GenericError timedOut("TestError", "timedOut", "The program took too long.");

class ChildProcessWaiterTest : public ::testing::Test {
protected:
    tolvane::testing::TempState state;
};

TEST_F(ChildProcessWaiterTest, ChildIgnoringTerminateIsKilledAfterTheGracePeriod) {
    const fs::path ready = state.root() / "ready";
    ChildProcess child(shell("trap '' TERM; : > '" + ready.string() + "'; while :; do sleep 0.05; done"));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return fs::exists(ready); }));

    const auto start = Clock::now();
    EXPECT_THROW(ChildProcessWaiter::waitForExit(child, 0.2s, timedOut, {}), GenericError);
    const auto elapsed = Clock::now() - start;

    // The error comes only after the child has ended, through SIGKILL.
    EXPECT_TRUE(child.hasExited());
    EXPECT_EQ(child.terminatingSignal(), SIGKILL);
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 9s);
}

TEST_F(ChildProcessWaiterTest, EndedChildAndZeroTimeLimit) {
    ChildProcess child(shell("exit 3"));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !child.isRunning(); }));

    // A zero limit times out at once, even for a child that has ended.
    EXPECT_EQ(ChildProcessWaiter::awaitProcessEvent(child, 0s, {}, true), WaitEvent::timedOut);
    EXPECT_EQ(ChildProcessWaiter::awaitProcessEvent(child, -1s, {}, true), WaitEvent::timedOut);
    EXPECT_THROW(ChildProcessWaiter::waitForExit(child, 0s, timedOut, {}), GenericError);

    ChildProcess ended(shell("exit 3"));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !ended.isRunning(); }));
    const auto start = Clock::now();
    EXPECT_EQ(ChildProcessWaiter::awaitProcessEvent(ended, 60s, {}, true), WaitEvent::exited);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(ended.exitStatus(), 3);
    EXPECT_NO_THROW(ChildProcessWaiter::waitForExit(ended, 60s, timedOut, {}));
}

TEST_F(ChildProcessWaiterTest, CancellationStopsTheChild) {
    std::stop_source stop;
    stop.request_stop();

    // Without the flag a stop request does not end the wait.
    ChildProcess waited(shell("sleep 30"));
    EXPECT_EQ(ChildProcessWaiter::awaitProcessEvent(waited, 0.1s, stop.get_token(), false), WaitEvent::timedOut);
    EXPECT_EQ(ChildProcessWaiter::awaitProcessEvent(waited, 60s, stop.get_token(), true), WaitEvent::cancelled);

    ChildProcess child(shell("sleep 30"));
    const auto start = Clock::now();
    EXPECT_THROW(ChildProcessWaiter::waitForExit(child, 60s, timedOut, stop.get_token()), tolvane::CancellationError);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(child.hasExited());
    EXPECT_EQ(child.terminatingSignal(), SIGTERM);

    // A stop requested while the child runs.
    std::stop_source later;
    ChildProcess running(shell("sleep 30"));
    std::jthread canceller([&] {
        std::this_thread::sleep_for(100ms);
        later.request_stop();
    });
    EXPECT_THROW(ChildProcessWaiter::waitForExit(running, 60s, timedOut, later.get_token()),
                 tolvane::CancellationError);
    EXPECT_TRUE(running.hasExited());
}

TEST_F(ChildProcessWaiterTest, OutputBeyondThePipeBufferIsNotATimeOut) {
    ProcessConfiguration configuration = shell("head -c 1048576 /dev/zero | tr '\\000' x >&2");
    configuration.standardError = ProcessOutput::capture();
    ChildProcess child(configuration);
    EXPECT_NO_THROW(ChildProcessWaiter::waitForExit(child, 60s, timedOut, {}));
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(child.standardError().size(), 1048576u);
}

}  // namespace
