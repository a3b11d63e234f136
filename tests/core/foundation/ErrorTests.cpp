#include "core/foundation/Error.hpp"

#include <gtest/gtest.h>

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

TEST(ErrorDeathTest, FatalAborts) {
    EXPECT_DEATH(fatal("broken invariant"), "Fatal error: broken invariant");
}
