#include "core/foundation/ANEInferenceGate.hpp"
#include "base/AsyncPermit.hpp"
#include "base/CancellationResponsiveTaskAwaiter.hpp"
#include "base/Error.hpp"
#include "base/OneShot.hpp"
#include "base/Task.hpp"

#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

using tolvane::testing::waitUntil;

TEST(AsyncPermitTest, WaitersAreServedInArrivalOrderAndCancelledOnesLeave) {
    AsyncPermit permit(1);
    permit.wait();  // A holds it

    std::mutex orderMutex;
    std::vector<char> order;
    auto waiter = [&](char name) {
        return [&, name](std::stop_token stop) {
            permit.wait(stop);
            std::lock_guard lock(orderMutex);
            order.push_back(name);
        };
    };
    Task<void> b(waiter('B'));
    ASSERT_TRUE(waitUntil([&] { return permit.waitingCount() == 1; }));
    Task<void> c(waiter('C'));
    ASSERT_TRUE(waitUntil([&] { return permit.waitingCount() == 2; }));

    b.cancel();
    EXPECT_THROW(b.wait(), CancellationError);
    EXPECT_EQ(permit.waitingCount(), 1u);

    permit.signal();  // A hands over: C, not the cancelled B
    c.wait();
    EXPECT_EQ(order, std::vector<char>{'C'});
    EXPECT_EQ(permit.availablePermits(), 0);
    permit.signal();  // C signals
    EXPECT_EQ(permit.availablePermits(), 1);
}

TEST(AsyncPermitTest, ArrivalOrderHoldsForManyWaiters) {
    AsyncPermit permit(1);
    permit.wait();
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.emplace_back([&, i](std::stop_token stop) {
            permit.wait(stop);
            {
                std::lock_guard lock(orderMutex);
                order.push_back(i);
            }
            permit.signal();
        });
        ASSERT_TRUE(waitUntil([&] { return permit.waitingCount() == static_cast<std::size_t>(i + 1); }));
    }
    permit.signal();
    for (auto& task : tasks) task.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(permit.availablePermits(), 1);
}

TEST(AsyncPermitTest, AlreadyCancelledCallerGetsNoPermitEvenWhenOneIsFree) {
    AsyncPermit permit(1);
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(permit.wait(source.get_token()), CancellationError);
    EXPECT_EQ(permit.availablePermits(), 1);
}

TEST(AsyncPermitTest, SignalWithoutWaitersRaisesTheFreeCount) {
    AsyncPermit permit(1);
    permit.signal();
    EXPECT_EQ(permit.availablePermits(), 2);
    permit.wait();
    permit.wait();
    EXPECT_EQ(permit.availablePermits(), 0);
}

TEST(AsyncPermitTest, CompactionRule) {
    auto ids = [](std::size_t count) {
        std::vector<UUID> list;
        for (std::size_t i = 0; i < count; ++i) list.emplace_back();
        return list;
    };
    struct Case {
        std::size_t total;
        std::int64_t head;
        bool compacts;
    };
    for (const Case c : {Case{129, 65, true}, Case{128, 64, false}, Case{130, 65, false}, Case{65, 65, true}}) {
        auto order = ids(c.total);
        const std::vector<UUID> tail(order.begin() + c.head, order.end());
        std::int64_t head = c.head;
        EXPECT_EQ(AsyncPermit::compactWaiterOrderIfNeeded(order, head), c.compacts) << c.total << "/" << c.head;
        if (c.compacts) {
            EXPECT_EQ(order, tail);
            EXPECT_EQ(head, 0);
        } else {
            EXPECT_EQ(order.size(), c.total);
            EXPECT_EQ(head, c.head);
        }
    }
}

TEST(AsyncPermitTest, ManyCancelledWaitersAreSkippedAndCompacted) {
    AsyncPermit permit(1);
    permit.wait();
    std::vector<Task<void>> cancelled;
    for (int i = 0; i < 70; ++i) {
        cancelled.emplace_back([&](std::stop_token stop) { permit.wait(stop); });
    }
    ASSERT_TRUE(waitUntil([&] { return permit.waitingCount() == 70; }));
    for (auto& task : cancelled) task.cancel();
    for (auto& task : cancelled) EXPECT_THROW(task.wait(), CancellationError);
    Task<void> live([&](std::stop_token stop) { permit.wait(stop); });
    ASSERT_TRUE(waitUntil([&] { return permit.waitingCount() == 1; }));
    permit.signal();  // walks past the 70 cancelled ids to the live waiter
    live.wait();
    EXPECT_EQ(permit.availablePermits(), 0);
    permit.signal();
    EXPECT_EQ(permit.availablePermits(), 1);
}

TEST(ANEInferenceGateTest, UnserialisedGateRunsOperationsTogether) {
    EXPECT_FALSE(ANEInferenceGate::shared().serializationRequired());
    ANEInferenceGate gate(false);
    OneShot<void> bothInside;
    std::atomic<int> inside{0};
    auto operation = [&] {
        return gate.withExclusiveAccess([&] {
            if (++inside == 2) bothInside.resume();
            return bothInside.wait_for(std::chrono::seconds(10));
        });
    };
    Task<bool> first(operation);
    Task<bool> second(operation);
    EXPECT_TRUE(first.wait());
    EXPECT_TRUE(second.wait());
}

TEST(ANEInferenceGateTest, SerialisedGateRunsOneAtATimeAndReleasesAfterAThrow) {
    ANEInferenceGate gate(true);
    OneShot<void> release;
    OneShot<void> firstInside;
    std::atomic<bool> secondRan{false};
    Task<int> first([&] {
        return gate.withExclusiveAccess([&] {
            firstInside.resume();
            release.wait();
            return 1;
        });
    });
    firstInside.wait();
    Task<int> second([&] {
        return gate.withExclusiveAccess([&] {
            secondRan = true;
            return 2;
        });
    });
    EXPECT_FALSE(second.wait_for(std::chrono::milliseconds(50)));
    EXPECT_FALSE(secondRan);
    release.resume();
    EXPECT_EQ(first.wait(), 1);
    EXPECT_EQ(second.wait(), 2);

    EXPECT_THROW(gate.withExclusiveAccess([]() -> int { throw std::runtime_error("prediction failed"); }),
                 std::runtime_error);
    EXPECT_EQ(gate.withExclusiveAccess([] { return 3; }), 3);  // the permit came back

    std::stop_source stopped;
    stopped.request_stop();
    bool ran = false;
    EXPECT_THROW(gate.withExclusiveAccess([&] { ran = true; }, stopped.get_token()), CancellationError);
    EXPECT_FALSE(ran);
}

TEST(CancellationResponsiveTaskAwaiterTest, FirstOutcomeWins) {
    CancellationResponsiveTaskAwaiter early;
    EXPECT_TRUE(early.resume());
    EXPECT_FALSE(early.resume(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_NO_THROW(early.wait());

    CancellationResponsiveTaskAwaiter failed;
    failed.resume(std::make_exception_ptr(std::runtime_error("prep failed")));
    EXPECT_FALSE(failed.resume());
    EXPECT_THROW(failed.wait(), std::runtime_error);
    EXPECT_THROW(failed.wait(), std::runtime_error);
}

TEST(CancellationResponsiveTaskAwaiterTest, CancelledWaiterLeavesWhileTheSharedWorkGoesOn) {
    OneShot<void> preparationMayFinish;
    Task<int> preparation([&] {
        preparationMayFinish.wait();
        return 42;
    });
    CancellationResponsiveTaskAwaiter awaiter;
    Task<void> waiting([&](std::stop_token stop) { awaiter.wait(stop); });
    ASSERT_FALSE(waiting.wait_for(std::chrono::milliseconds(20)));
    waiting.cancel();
    EXPECT_THROW(waiting.wait(), CancellationError);

    preparationMayFinish.resume();
    EXPECT_EQ(preparation.wait(), 42);  // the shared work was not cancelled
    EXPECT_FALSE(awaiter.resume());     // the late success is ignored
    EXPECT_THROW(awaiter.wait(), CancellationError);
}

}  // namespace
}  // namespace tolvane
