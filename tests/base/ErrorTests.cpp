#include "base/Error.hpp"
#include "base/OutcomeSlot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tolvane;

TEST(Error, WhatReturnsDescriptionAndEqualityComparesCaseAndPayload) {
    GenericError a("StoreError", "notFound", "Record not found: 1.");
    GenericError b("StoreError", "notFound", "Record not found: 1.");
    GenericError c("StoreError", "notFound", "Record not found: 2.");
    EXPECT_STREQ(a.what(), "Record not found: 1.");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == CancellationError());
    EXPECT_EQ(CancellationError().typeName(), "CancellationError");
}

TEST(Error, DescribingGivesOurDescriptionOrWhatAndNamesAnUnknownThrow) {
    const GenericError own("StoreError", "notFound", "Record not found: 1.");
    const std::runtime_error other("disk full");
    EXPECT_EQ(describeError(own), "Record not found: 1.");
    EXPECT_EQ(describeError(other), "disk full");
    EXPECT_EQ(describeError(std::make_exception_ptr(own)), "Record not found: 1.");
    EXPECT_EQ(describeError(std::make_exception_ptr(other)), "disk full");
    EXPECT_EQ(describeError(std::make_exception_ptr(42)), "Unknown error");
    EXPECT_EQ(describeError(std::exception_ptr()), "Unknown error");
}

TEST(ErrorDeathTest, FatalAborts) {
    EXPECT_DEATH(fatal("broken invariant"), "Fatal error: broken invariant");
}

TEST(Error, ThreadsWaitingOnOneFailedOutcomeReadTheSameTextSafely) {
    // Every waiter of a failed slot is answered with the same exception
    // object, so `what()` runs on it from several threads at once.
    for (int round = 0; round < 20; ++round) {
        detail::OutcomeSlot<int> slot;
        std::vector<std::string> seen(4);
        std::vector<std::thread> waiters;
        for (auto& text : seen) {
            waiters.emplace_back([&slot, &text] {
                slot.waitSettled();
                try {
                    (void)slot.get();
                } catch (const std::exception& error) {
                    text = error.what();
                }
            });
        }
        slot.setError(std::make_exception_ptr(GenericError("StoreError", "notFound", "Record not found: 1.")));
        for (auto& waiter : waiters) waiter.join();
        for (const auto& text : seen) EXPECT_EQ(text, "Record not found: 1.");
    }
}

TEST(Error, ACopyOrAssignmentDescribesItsOwnPayload) {
    GenericError a("StoreError", "notFound", "Record not found: 1.");
    EXPECT_STREQ(a.what(), "Record not found: 1.");
    GenericError b("StoreError", "notFound", "Record not found: 2.");
    (void)b.what();
    b = a;
    EXPECT_STREQ(b.what(), "Record not found: 1.");
    const GenericError c(a);
    EXPECT_STREQ(c.what(), "Record not found: 1.");
}

TEST(Error, BridgedCodeIsOneUnlessTheErrorGivesItsOwn) {
    struct IndexedError final : Error {
        std::string description() const override { return "indexed"; }
        std::string typeName() const override { return "IndexedError"; }
        std::string caseName() const override { return "third"; }
        long bridgedCode() const override { return 2; }
    };
    EXPECT_EQ(bridgedErrorCode(GenericError("T", "c", "d")), 1);
    EXPECT_EQ(bridgedErrorCode(std::runtime_error("plain")), 1);
    EXPECT_EQ(bridgedErrorCode(IndexedError()), 2);
    EXPECT_EQ(bridgedErrorCode(std::make_exception_ptr(IndexedError())), 2);
    EXPECT_EQ(bridgedErrorCode(std::make_exception_ptr(42)), 1);
    EXPECT_EQ(bridgedErrorCode(std::exception_ptr()), 1);
}
